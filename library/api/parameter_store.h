// The stored parameters of each slot: which scale model is attached and how to reach it.
//
// The record of slot n lives in the file "Sclpars<n>.sys" of the current working directory,
// one line of 28 characters followed by CR LF:
//
//   position  1-2   Modelo       two digits, zero-padded ("09")
//             3     PortaSerial  one digit
//             4-8   BaudRate     five digits, zero-padded ("09600")
//             9     Ethernet     one digit: 0 serial, 1 Ethernet
//             10-24 EnderecoIP   15 characters as given ("192.168.000.010")
//             25-28 PortaTCP     four digits, zero-padded ("1001")
//
// A first line of exactly 8 characters (model, serial port and baud rate only) is also read;
// it stands for a serial record with no address and TCP port 0.
//
// The store keeps nothing in memory: every call opens the files anew. Nothing is locked
// across processes; within the process, saves are serialised so that two of them cannot both
// claim the same serial port.
#pragma once

#include <cstdint>
#include <string>

#include "slots/slot_parameters.h"

namespace dalvex {

// The file name of the record of `slot`: "Sclpars<slot>.sys", no directory part.
std::string SlotParametersFileName(int32_t slot);

// Reads the record of `slot` (0 to 7). Empties MsgErro first; on failure sets it and returns
// false with `parametros` unchanged: slot out of range, file missing ("Balança não
// configurada."), file unreadable, or a record that does not have the layout above.
bool LoadSlotParameters(int32_t slot, SlotParameters& parametros);

// Writes the record of `slot` (0 to 7), replacing the file as a whole (a reader never sees a
// half-written record). Empties MsgErro first; on failure sets it and returns false with the
// file untouched: slot out of range, serial port used by another slot's record, a value that
// does not fit its field, or the file cannot be written.
bool SaveSlotParameters(int32_t slot, const SlotParameters& parametros);

// True when the record of a slot other than `slot` uses serial port `portaSerial`: the third
// character of that file, after stripping leading and trailing spaces and control characters,
// is the port's one decimal digit. Only the digit is compared, whatever the link type of
// either record; a port outside 0 to 9 never matches, and a `slot` outside 0 to 7 makes every
// file count. MsgErro is not touched.
bool PortUsedByOtherSlot(int32_t portaSerial, int32_t slot);

}  // namespace dalvex
