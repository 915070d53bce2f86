// The frame formats of the catalogue's rows (model_catalog.cpp), each defined beside its
// decoder in the source file named here, in the order of the first model that speaks each.
// A new format declares its descriptor here; a header of its own is needed only for what
// else of the decoder others call by name.
#pragma once

#include "decoders/frame_format.h"

namespace dalvex {

// qmt_continuous.cpp: the 17-byte continuous frame, 7 data bits, even parity, two stop bits.
extern const FrameFormat kQmtContinuousFormat;

// iqplus810.cpp: the 13-byte frame the indicator streams, 8 data bits, no parity, one stop bit.
extern const FrameFormat kIqPlus810Format;

// qmt_demand.cpp: the answer to ENQ, 8 data bits, no parity, one stop bit; reached by ReadScale.
extern const FrameFormat kQmtDemandFormat;

// tavro_p.cpp: the answer to ENQ, 8 data bits, no parity, one stop bit; reached through ReadScale
// with gross, tare, net and unit.
extern const FrameFormat kTavroPFormat;

// kv.cpp: the answer to ENQ ETX, 8 data bits, no parity, one stop bit; reached through ReadScale
// with gross, tare, net and unit.
extern const FrameFormat kKvFormat;

// qmc.cpp: printed lines, listened to, 8 data bits, no parity, one stop bit; reached through
// ReadScale with gross, tare, net and unit.
extern const FrameFormat kQmcFormat;

// hw.cpp: the answer to ENQ, 8 data bits, no parity, one stop bit; an own entry filling net, unit
// price, total price and product code.
extern const FrameFormat kHwFormat;

// qmr.cpp: the listened frame, 8 data bits, no parity, one stop bit; an own entry.
extern const FrameFormat kQmrFormat;

// sr2000.cpp: "{RW}" and its bracketed answer, 8 data bits, no parity, one stop bit.
extern const FrameFormat kSr2000Format;

// zq.cpp: the answer to ENQ 0xFF, 8 data bits, no parity, one stop bit; an own entry filling gross,
// tare, net, piece count, product code, average piece weight and both dates.
extern const FrameFormat kZqFormat;

// micheletti.cpp: SOH and the 14-byte answer, 8 data bits, no parity, one stop bit: values in
// thousandths (Comercial) or whole (Industrial).
extern const FrameFormat kMichelettiComercialFormat;
extern const FrameFormat kMichelettiIndustrialFormat;

// alfa3102c.cpp: the 14-byte frame the indicator streams, 8 data bits, no parity, one stop bit.
extern const FrameFormat kAlfa3102CFormat;

// saturno.cpp: the 12-byte frame between CR and LF, 8 data bits, no parity, one stop bit.
extern const FrameFormat kSaturnoFormat;

// wt300.cpp: the 18-byte frame ending in CR LF, 8 data bits, no parity, one stop bit.
extern const FrameFormat kWt300Format;

// flexar_lr22.cpp: the 13-byte frame the indicator streams, 8 data bits, no parity, one stop bit.
extern const FrameFormat kFlexarLR22Format;

// alfa3101c.cpp: the text lines the indicator streams, 8 data bits, no parity, one stop bit.
extern const FrameFormat kAlfa3101CFormat;

// qmt_contadora.cpp: the answer to ENQ + NUL, 8 data bits, no parity, one stop bit; an own entry.
extern const FrameFormat kQmtContadoraFormat;

// ld2052.cpp: the 11-byte frame between SOH and STX, 8 data bits, no parity, one stop bit.
extern const FrameFormat kLd2052Format;

// lexus_matrix.cpp: '=' and the value, 8 data bits, no parity, one stop bit.
extern const FrameFormat kLexusMatrixFormat;

// epm.cpp: the 30-byte frames after four spaces, 8 data bits, no parity, one stop bit.
extern const FrameFormat kSP2400Format;
extern const FrameFormat kSP4000Format;

// digitron.cpp: the 8-byte frame after CR, 8 data bits, no parity, one stop bit.
extern const FrameFormat kDigitronFormat;

// nci_pos.cpp: the NCI answer to 'W' CR, LF to ETX, 7 data bits, even parity, one stop bit;
// reached through ReadScale with gross, tare, net and unit.
extern const FrameFormat kNciPosFormat;

// pos8217.cpp: the 8217-style answer to 'W', STX to CR, 7 data bits, even parity, one stop bit;
// reached through ReadScale with gross, tare, net and unit.
extern const FrameFormat kPos8217Format;

// sics.cpp: the balance command set's weight answers, 8 data bits, no parity, one stop bit;
// reached through ReadScale with net and unit: the answer to SI (zero and tare as commands),
// and the lines a balance sends by itself.
extern const FrameFormat kSicsRequestFormat;
extern const FrameFormat kSicsStreamFormat;

// header_comma.cpp: the "ST,GS,+0001.234kg" lines of generic indicators, listened to, 8 data
// bits, no parity, one stop bit (a row of its own for 7 data bits, even parity).
extern const FrameFormat kHeaderCommaFormat;

// ecr.cpp: ENQ, ACK, DC1 and the weight block with its check byte, 8 data bits, no parity,
// one stop bit.
extern const FrameFormat kEcrFormat;

// hid_pos.cpp: the input report of a USB HID point-of-sale scale, over the HID link; reached
// through ReadScale with net and unit.
extern const FrameFormat kHidPosFormat;

}  // namespace dalvex
