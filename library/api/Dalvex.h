// Dalvex: reads weighing indicators and scales over serial ports or TCP.
//
// This is the library's whole exported interface. Every function here is safe to call with
// bad arguments: it reports the failure through its result (false, 0, a negative code or
// -99999.0) and never lets an error escape to the caller.
//
// Conventions shared by all functions:
//  - Texts are zero-terminated UTF-8 in buffers owned by the caller. A text cut to fit a
//    buffer never splits a UTF-8 sequence.
//  - Booleans are one byte; integers are 32-bit signed.
//  - HANDLE is an opaque, pointer-sized serial port handle obtained from AttachScale. 0 means
//    "no port" and INVALID_HANDLE_VALUE is (HANDLE)-1. A handle value is never reused within a
//    process, so a stale or made-up handle makes a call fail instead of touching another port.
//  - Reading texts filled by decoders use the weight text format: 8 characters, the sign
//    ('-' or '0') first, ',' as decimal separator and '0' padding, e.g. "000012,5".
//  - Decoder result codes: 2 stable, 1 in motion, 3 out of range, 0 no valid reading.
#ifndef DALVEX_H
#define DALVEX_H

#include <stdint.h>

#ifdef __cplusplus
#define DALVEX_EXTERN_C extern "C"
#else
#define DALVEX_EXTERN_C
#endif

// The calling convention of the exports. It has no meaning on x86-64 Linux and stays empty.
#ifndef WINAPI
#define WINAPI
#endif

#define DALVEX_EXPORT __attribute__((visibility("default")))
#define DALVEX_API DALVEX_EXTERN_C DALVEX_EXPORT

typedef void* HANDLE;
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

// ---------------------------------------------------------------------------------------------
// Model catalogue and last-error text.

// Copies the last-error text, cut to its first 100 bytes (never inside a UTF-8 sequence), with
// a terminating zero into `buffer` (at least 101 bytes). The text is not changed. Null: nothing.
DALVEX_API void WINAPI ObtemMsgErro(char* buffer);

// Writes the name of scale model `model` (0 to 26) into `buffer` (at least 38 bytes); any
// other number leaves an empty text. Null buffer: nothing.
DALVEX_API void WINAPI ObtemNomeBalanca(int32_t model, char* buffer);

// The number of models in the catalogue: 27.
DALVEX_API int32_t WINAPI GetScaleRecordCount(void);

// ---------------------------------------------------------------------------------------------
// Serial port for clients that drive a decoder themselves.

// Opens serial port "COM<port>" and stores its handle in *handle.
//   handle    address of the caller's handle variable. A handle it already holds is closed
//             first, so re-attaching through the same variable replaces the earlier port.
//   port      n of "COM<n>": the entry "COM<n>" of the current working directory (usually a
//             symlink to the device), else /dev/ttyS<n-1>. Only terminals are accepted.
//   baud      any positive speed in bit/s (76800 included).
//   dataBits  5 to 8.
//   stopBits  0 one, 2 two (1, one and a half, does not exist here and is refused with -6).
//   parity    0 none, 1 odd, 2 even, 3 mark, 4 space.
// Result 0 on success; otherwise a negative code and *handle holds INVALID_HANDLE_VALUE (or
// 0 when the port could not be opened at all):
//   -2 the port does not exist; -3 the entry is not a serial port, or port < 1;
//   -4 too many open files; -5 access denied or the port is held by another program;
//   -6 the line settings were refused; -7 the read time-outs were refused;
//   -106 handle is null; other values are negated system error numbers.
// Reads on the port return when the requested count is in, or after 300 ms plus 1 ms per
// requested byte with whatever has arrived.
DALVEX_API int32_t WINAPI AttachScale(HANDLE* handle, int32_t port, int32_t baud, uint8_t dataBits,
                                      uint8_t stopBits, uint8_t parity);

// Closes the port held in *handle. Result non-zero on success, 0 when handle is null or
// *handle is not an open port (never opened, already closed, or made up). A read blocked on
// the port in another thread fails at once. The variable is left as it was.
DALVEX_API int32_t WINAPI DettachScale(HANDLE* handle);

// ---------------------------------------------------------------------------------------------
// Decoders over a port opened with AttachScale.

// Reads one reading of a scale of the given model (0 to 26) from the port *channel.
//   gross, tare, net  buffers of at least 9 bytes, filled with weight texts.
//   unit              buffer of at least 3 bytes ("kg", "lb"), or null where the model
//                     allows it.
// The port must have been opened with the model's line settings: 7 data bits, even parity
// and two stop bits for models 0, 2 and 3; 8 data bits, no parity, one stop bit otherwise.
// Result: a decoder result code. Models 9, 10, 11, 13, 21 and 22 have their own exported
// decoders, and model numbers outside 0 to 26 are unknown: for these the result is 0 and no
// buffer is touched.
DALVEX_API int32_t WINAPI ReadScale(HANDLE* channel, int32_t model, char* gross, char* tare,
                                    char* net, char* unit);

#endif  // DALVEX_H
