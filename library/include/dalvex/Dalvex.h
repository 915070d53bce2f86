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

/* The header is valid C11 as well as C++: C clients get every C-named function and constant. */
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

// The library's version, major.minor.patch; libDalvex.so.<major> changes with the major number.
// The build writes its project version here in the installed header (include/dalvex/Dalvex.h)
// and hands the same numbers to the library's own sources.
#ifndef DALVEX_VERSION_MAJOR
// clang-format off
#define DALVEX_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define DALVEX_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define DALVEX_VERSION_PATCH @PROJECT_VERSION_PATCH@
// clang-format on
#define DALVEX_VERSION_STRING "@PROJECT_VERSION@"
#endif
// One number for comparisons, e.g. 0.1.0 is 100 and 1.2.3 is 10203.
#define DALVEX_VERSION \
    (DALVEX_VERSION_MAJOR * 10000 + DALVEX_VERSION_MINOR * 100 + DALVEX_VERSION_PATCH)

#ifdef __cplusplus
#define DALVEX_EXTERN_C extern "C"
#else
#define DALVEX_EXTERN_C
#endif

#ifdef _WIN32
// Dalvex.dll: the exports are stdcall (on x86; x64 has one convention) and listed by the
// library's .def file, undecorated. Clients link the import library (libDalvex.dll.a for
// mingw, or one made from Dalvex.def with lib /def:Dalvex.def for other toolchains), or load
// the DLL and look the names up with GetProcAddress.
#ifndef WINAPI
#define WINAPI __stdcall
#endif
#define DALVEX_EXPORT
#else
// The calling convention of the exports. It has no meaning on x86-64 Linux and stays empty.
#ifndef WINAPI
#define WINAPI
#endif
#define DALVEX_EXPORT __attribute__((visibility("default")))
#endif
// An export under its plain C name.
#define DALVEX_API DALVEX_EXTERN_C DALVEX_EXPORT
// An export under its C++ name, which encodes its parameter list. Only C++ clients can call it.
#define DALVEX_CXX_API DALVEX_EXPORT

typedef void* HANDLE;
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

// ---------------------------------------------------------------------------------------------
// Named values.

// The number of slots: scales are read in slots 0 to DALVEX_SLOT_COUNT - 1.
#define DALVEX_SLOT_COUNT 8

// The value of an information field the scale model does not supply or that could not be
// converted, and the result of a failed ObtemInformacao.
#define DALVEX_NO_VALUE (-99999.0)

// Information fields of ObtemInformacao.
enum DalvexField {
    DALVEX_FIELD_STATUS = 0,
    DALVEX_FIELD_GROSS = 1,
    DALVEX_FIELD_TARE = 2,
    DALVEX_FIELD_NET = 3,
    DALVEX_FIELD_COUNT = 4,  // piece count
    DALVEX_FIELD_PRODUCT_CODE = 5,
    DALVEX_FIELD_UNIT_PRICE = 6,
    DALVEX_FIELD_TOTAL_PRICE = 7,
    DALVEX_FIELD_DECIMALS = 8,        // decimals of the net weight
    DALVEX_FIELD_AVERAGE_WEIGHT = 9,  // average piece weight
    DALVEX_FIELD_MANUFACTURE_DATE = 10,
    DALVEX_FIELD_EXPIRY_DATE = 11,
    DALVEX_FIELD_COUNT_OF_FIELDS = 12  // the number of fields, not a field
};

// Status values (information field 0), also the result codes of the decoders.
enum DalvexStatus {
    DALVEX_STATUS_NO_READING = -1000,  // no cycle has ended yet (field 0 waits instead)
    DALVEX_STATUS_REJECTED = -1,       // a frame arrived but failed its checks
    DALVEX_STATUS_READ_ERROR = 0,      // no valid reading
    DALVEX_STATUS_IN_MOTION = 1,
    DALVEX_STATUS_STABLE = 2,
    DALVEX_STATUS_OUT_OF_RANGE = 3  // overload or load below zero
};

// Results of AttachScale.
enum DalvexAttachResult {
    DALVEX_ATTACH_OK = 0,
    DALVEX_ATTACH_NO_PORT = -2,          // "Erro abrindo porta de comunicação especificada."
    DALVEX_ATTACH_INVALID_PORT = -3,     // "Porta de comunicação inválida."
    DALVEX_ATTACH_TOO_MANY_FILES = -4,   // "Muitos arquivos abertos."
    DALVEX_ATTACH_ACCESS_DENIED = -5,    // "Acesso a porta de comunicação não permitido."
    DALVEX_ATTACH_SETTINGS_FAILED = -6,  // "Erro setando parâmetros de comunicação."
    DALVEX_ATTACH_TIMEOUTS_FAILED = -7,  // "Erro setando timeout de comunicação."
    DALVEX_ATTACH_EMPTY_FILE = -100,     // "Arquivo vazio."
    DALVEX_ATTACH_DISK_FULL = -101,      // "Disco cheio."
    DALVEX_ATTACH_INVALID_INPUT = -106   // "Input inválido."
};

// ---------------------------------------------------------------------------------------------
// Slots and reading.
//
// Up to eight scales are read at once, one per slot 0 to 7, each by a thread of its own. A
// client stores a slot's parameters (SalvaParametrosBalanca...), starts the slot, polls its
// information fields and stops it. Every function here empties the last-error text on entry
// and sets it when it fails; a slot number outside 0 to 7 fails with
// "O número da balança deve estar entre 0 e 7.".

// Starts reading `slot`: reads its stored parameters and opens its serial port or connects
// to its TCP address on the calling thread, then starts its reader. True on success. False
// when the slot is already started, its parameters are missing ("Os parâmetros da balança
// não foram configurados."), or the link cannot be opened (the port's or the connection's
// error text); the slot then stays stopped.
DALVEX_API bool WINAPI InicializaLeitura(int32_t slot);

// Starts reading `slot` without waiting for its link: makes InicializaLeitura's checks and
// reads the slot's stored parameters, then returns at once; the slot's reader opens the serial
// port or connects to the TCP address on its own thread. True when the reader was started.
// False, with the slot left stopped, when the slot is already started, its parameters are
// missing ("Os parâmetros da balança não foram configurados."), or no link could ever be opened
// with them: a TCP address or port no connection can go to ("Ocorreu o erro 10049 durante a
// conexão. ..."), a serial port number below 1 ("Porta de comunicação inválida. ...").
// Until the link has opened, ObtemLeitura gives DALVEX_LINK_OPENING; a link that cannot be
// opened yet (the port missing or held, the connection refused or unanswered) is tried again
// after 100 ms, then after twice the previous wait up to 1 s, until it opens or the slot is
// stopped, so a scale switched on later is still read. From the first failed attempt on, the
// status reads 0 and the reason is in DalvexReading.linkProblem and, after an ObtemInformacao
// of the slot, in the last-error text; EnviaPrecoHW fails at once with "Falha enviando
// preço/kg. ..." while the link is opening. FinalizaLeitura ends an attempt in progress, a
// connection waiting for its answer included, at once.
DALVEX_API bool WINAPI IniciaLeitura(int32_t slot);

// Stops reading `slot`: closes its link and lets its reader end, without waiting for it. The
// slot can be started again at once. True also when the slot was not started.
DALVEX_API bool WINAPI FinalizaLeitura(int32_t slot);

// Information field `field` of a started slot:
//   0 status (waits, dispatching the caller's Qt events, until the first reading is in):
//     0 read error, 1 weight in motion, 2 stable, 3 out of range, -1 frame rejected;
//   1 gross, 2 tare, 3 net, 4 piece count, 5 product code, 6 unit price, 7 total price,
//   8 decimals of the net weight, 9 average piece weight, 10 manufacture date,
//   11 expiry date (dates as their six-digit text read as a number, e.g. 311299).
// A value the scale model does not supply, or that could not be converted, is -99999.0.
// -99999.0 with the last-error text also for a slot that is not started, a field outside
// 0 to 11, or a slot stopped while field 0 was waiting.
DALVEX_API double WINAPI ObtemInformacao(int32_t slot, int32_t field);

// Sends a price per kilogram (0 to 9999.99) to the scale of a started slot whose model takes
// one (DALVEX_COMMAND_PRICE in its DalvexModelInfo: the HW scales of model 9) and waits,
// dispatching the caller's Qt events, for the scale's acknowledgement. True when the scale
// acknowledged. False with the last-error text when the slot is not started, its stored model
// takes no price, the price is out of range or not a number, another price is being sent to
// the slot, the slot was stopped meanwhile, or the scale did not acknowledge.
DALVEX_API bool WINAPI EnviaPrecoHW(int32_t slot, double price);

// Zero (ZeraBalanca) or tare (TaraBalanca) the scale of a started slot whose model takes the
// command (DALVEX_COMMAND_ZERO or DALVEX_COMMAND_TARE in its DalvexModelInfo). The slot's
// reader sends the command between two readings and the call waits, dispatching the caller's
// Qt events, for the scale's answer: true when the scale acknowledged it. The call returns
// within the reading in progress (the model's longest reading) plus the model's bound for the
// command, which the scale's own wait for a stable weight may use up: for the balance model
// "SICS - Comando SI" at most 4 s (three requests of 1 s and the line's time-out) plus 10 s;
// for the POS scales (models "NCI - POS ..." and "POS 8217 ...", zero only) 1 s; for the USB
// HID scale (zero only: acknowledged by a report at the centre of zero) 1 s plus 2 s. False
// with the last-error text when:
//   the slot is not started                  "Balança não esta inicializada."
//   the model takes no such command          "O modelo de balança não aceita este comando."
//   a price or another command is in flight  "Já existe um comando em andamento para esta
//                                            balança." (or the price's text)
//   the scale refused it (busy, not stable,  "A balança recusou o comando. Verifique se o peso
//   outside its zero or tare range)          está estável e dentro da faixa."
//   no answer came within the bound, or the  "A balança não respondeu ao comando. Verifique se
//   link is down or still opening            a balança esta ligada e conectada."
//   the slot was stopped meanwhile           "A leitura desta balança foi finalizada durante a
//                                            operação."
DALVEX_API bool WINAPI ZeraBalanca(int32_t slot);
DALVEX_API bool WINAPI TaraBalanca(int32_t slot);

// The state of a slot's link in a DalvexReading.
enum DalvexLinkState {
    DALVEX_LINK_STOPPED = 0,       // the slot is not started
    DALVEX_LINK_READING = 1,       // the slot is started and its reader runs
    DALVEX_LINK_RECONNECTING = 2,  // the slot is started and its link is being opened again
    DALVEX_LINK_OPENING = 3        // the slot is started and its link has not been open yet
};

// A consistent record of a slot's latest reading: the numbers, the status and the texts of
// one and the same cycle. Texts are zero-terminated and empty where the model supplies none;
// they are what the scale's decoder produced, before any conversion (weights as weight texts,
// e.g. "000012,5"; unit "kg" or "lb" where the protocol carries one).
// The record may grow at its end in later versions: a caller sets `size` to
// sizeof(DalvexReading) (or DALVEX_READING_SIZE_V1) before the call, and the library fills at
// most that many bytes and stores in `size` how many it filled.
typedef struct DalvexReading {
    uint32_t size;
    int32_t linkState;  // DalvexLinkState
    int32_t status;     // DalvexStatus; DALVEX_STATUS_NO_READING before the first cycle ends
    int32_t decimals;   // decimals of the net weight (information field 8)
    uint64_t sequence;  // grows with every new reading of the started slot; 0 before the first
    int64_t timeMs;     // when the reading was taken, milliseconds since 1970-01-01 UTC; 0 none
    // Information fields 0 to 11 as ObtemInformacao gives them (-99999.0 where none).
    double values[DALVEX_FIELD_COUNT_OF_FIELDS];
    char gross[9];
    char tare[9];
    char net[9];
    char unit[3];
    char count[6];
    char productCode[7];
    char unitPrice[7];
    char totalPrice[7];
    char averageWeight[9];
    char manufactureDate[7];
    char expiryDate[7];
    // Why the link is not reading while linkState is DALVEX_LINK_RECONNECTING (the port that
    // disappeared and where its entry leads, the connection that failed) or DALVEX_LINK_OPENING
    // after a failed attempt (why the port or the connection did not open): the text with its
    // cause as ObtemUltimoErro gives it to a slot function that meets it; empty otherwise. Cut
    // to fit, never inside a UTF-8 sequence.
    char linkProblem[256];
} DalvexReading;

// The size of the first version of DalvexReading, the least `size` ObtemLeitura accepts.
#define DALVEX_READING_SIZE_V1 464u

// Copies the latest reading of `slot` into *reading, without waiting. A started slot gives
// DALVEX_LINK_READING (DALVEX_LINK_OPENING while its link has not been open yet,
// DALVEX_LINK_RECONNECTING while it is being opened again) and its latest cycle (sequence 0 and
// status DALVEX_STATUS_NO_READING before the first); a stopped slot gives DALVEX_LINK_STOPPED,
// sequence 0, status DALVEX_STATUS_NO_READING, -99999.0 values and empty texts. Result true on
// success. False with the last-error text set, and nothing written, when the slot is outside
// 0 to 7, reading is null or reading->size is below DALVEX_READING_SIZE_V1. Unlike the other
// slot functions it neither empties nor reads the last-error text when it succeeds (it
// empties only the calling thread's record, ObtemUltimoErro), so one thread can poll it
// while another reads the text its own calls left.
DALVEX_API bool WINAPI ObtemLeitura(int32_t slot, DalvexReading* reading);

// ---------------------------------------------------------------------------------------------
// Byte trace.
//
// What went over a link, read by read and write by write, for finding out what an unknown or
// misbehaving scale sends: every byte a slot's reader (or a client's decoder call on a port of
// its own) reads from the scale or writes to it. Tracing is off until switched on, per slot or
// per port; off it costs nothing measurable. While on, the library keeps the latest
// DALVEX_TRACE_CAPACITY records of the slot or port; a record holds up to DALVEX_TRACE_DATA_SIZE
// bytes of one read or write (a longer transfer takes several records with the same time). A read
// that ends with nothing (a silent line's time-out) leaves no record.

// The most bytes one trace record holds.
#define DALVEX_TRACE_DATA_SIZE 64

// The records a slot's or a port's trace keeps: the latest ones, the oldest giving way.
#define DALVEX_TRACE_CAPACITY 1024

// Which way a record's bytes went.
enum DalvexTraceDirection {
    DALVEX_TRACE_READ = 0,  // from the scale to the library
    DALVEX_TRACE_WRITE = 1  // from the library to the scale
};

// One read or write, or a part of it.
typedef struct DalvexTraceRecord {
    uint64_t sequence;  // 1, 2, 3... per slot (per port), for as long as the library is loaded
    int64_t timeMs;     // when the transfer ended: milliseconds on the system's steady clock
                        // (CLOCK_MONOTONIC), comparable between records only
    int32_t direction;  // DalvexTraceDirection
    uint32_t length;    // bytes in data, 1 to DALVEX_TRACE_DATA_SIZE
    uint8_t data[DALVEX_TRACE_DATA_SIZE];
} DalvexTraceRecord;

// Switches the byte trace of `slot` on or off, started or not; it stays so across starts and
// stops of the slot until switched again. Switching on a trace that was off empties it (the
// sequence numbers go on growing); switching off keeps its records for ObtemRastreio. True on
// success; false with the last-error text for a slot outside 0 to 7 (or when the library
// cannot obtain the trace's memory). Empties the last-error text on entry, as the slot
// functions do.
DALVEX_API bool WINAPI AtivaRastreio(int32_t slot, bool on);

// Copies into `records` (room for `room` records) the oldest kept records of the byte trace of
// `slot` whose sequence is above `after`, in order: 0 gives everything kept, the sequence of
// the last record a previous call returned gives what came since. A first record whose
// sequence is above after + 1 means that records were lost in between (the trace keeps the
// latest DALVEX_TRACE_CAPACITY). Result the number of records copied, 0 when there are none (or the
// trace was never switched on); -1 with the last-error text set, and nothing written, for a slot
// outside 0 to 7, null records or a negative room. Like ObtemLeitura it leaves the last-error text
// alone when it succeeds, so one thread can poll it while others drive the slots.
DALVEX_API int32_t WINAPI ObtemRastreio(int32_t slot, uint64_t after, DalvexTraceRecord* records,
                                        int32_t room);

// AtivaRastreio for the serial port *handle opened with AttachScale, as used by the decoder
// exports. The trace lives as long as the port: DettachScale ends it. False with the
// last-error text when handle is null or *handle is not an open port.
DALVEX_API bool WINAPI AtivaRastreioPorta(HANDLE* handle, bool on);

// ObtemRastreio for the serial port *handle opened with AttachScale. -1 with the last-error
// text when handle is null or *handle is not an open port, or for null records or a negative
// room.
DALVEX_API int32_t WINAPI ObtemRastreioPorta(HANDLE* handle, uint64_t after,
                                             DalvexTraceRecord* records, int32_t room);

// ---------------------------------------------------------------------------------------------
// Model catalogue and last-error text.

// Copies the last-error text, cut to its first 100 bytes (never inside a UTF-8 sequence), with
// a terminating zero into `buffer` (at least 101 bytes). The text is not changed. Null: nothing.
// The text is the library's, whichever thread failed last; ObtemUltimoErro gives the calling
// thread's own failure and its cause.
DALVEX_API void WINAPI ObtemMsgErro(char* buffer);

// The catalogue numbers its scale models 0 to GetScaleRecordCount() - 1, without gaps; a
// model's number is what the stored parameters and ReadScale take.

// The number of models in the catalogue. It can grow from one version of the library to the
// next: clients ask instead of assuming a count.
DALVEX_API int32_t WINAPI GetScaleRecordCount(void);

// Writes the name of scale model `model` into `buffer` (at least 38 bytes); a number outside
// the catalogue leaves an empty text. Null buffer: nothing.
DALVEX_API void WINAPI ObtemNomeBalanca(int32_t model, char* buffer);

// How a model's scale hands out its readings (DalvexModelInfo.exchange).
enum DalvexExchange {
    DALVEX_EXCHANGE_STREAM = 0,  // the scale sends by itself; the library listens
    DALVEX_EXCHANGE_REQUEST = 1  // the scale answers a request the library sends
};

// What the port number of a model's slot names (DalvexModelInfo.link).
enum DalvexLink {
    DALVEX_LINK_SERIAL = 0,  // serial port "COMn" (AttachScale)
    DALVEX_LINK_HID = 1      // USB HID device "HIDn" (AttachHidScale)
};

// Commands a model's scale takes: bits of DalvexModelInfo.commands.
enum DalvexCommand {
    DALVEX_COMMAND_PRICE = 1,  // a price per kilogram (EnviaPrecoHW)
    DALVEX_COMMAND_ZERO = 2,   // set the zero (ZeraBalanca)
    DALVEX_COMMAND_TARE = 4    // take the load on the scale as tare (TaraBalanca)
};

// The bit of information field `field` (DalvexField) in DalvexModelInfo.fields.
#define DALVEX_FIELD_BIT(field) (1u << (field))

// What the catalogue knows of one scale model. The record may grow at its end in later
// versions: a caller sets `size` to sizeof(DalvexModelInfo) (or DALVEX_MODEL_INFO_SIZE_V1)
// before the call, and the library fills at most that many bytes and stores in `size` how many
// it filled.
typedef struct DalvexModelInfo {
    uint32_t size;
    int32_t model;
    char name[64];     // as ObtemNomeBalanca gives it
    uint8_t dataBits;  // the line settings of the model's serial line, in AttachScale's codes:
    uint8_t parity;    //   data bits 7 or 8; parity 0 none, 1 odd, 2 even;
    uint8_t stopBits;  //   stop bits 0 one, 2 two
    uint8_t exchange;  // DalvexExchange
    // DALVEX_FIELD_BIT of every information field a reading of the model can fill (the status
    // always; the decimals with the net weight). The other fields stay -99999.0.
    uint32_t fields;
    uint32_t commands;  // DalvexCommand bits; 0 for a scale that takes none
    // The exported decoder that reads the model over a port opened with AttachScale:
    // "ReadScale" (with the model number), or the model's own ("ReadHW", "ReadQMR", "ReadZQ",
    // and the C++ exports "ReadQMTContadora" and "ReadLD2052").
    char decoder[32];
    // What port n of a slot of the model names (DalvexLink): a serial line, opened with the
    // line settings above, or a USB HID device, to which they do not apply.
    uint8_t link;
    // 1 when the request the library sends to read the model's scale only asks for a reading
    // and changes nothing on the scale (no zero, tare or price), so a tool looking for an
    // unknown scale's protocol may send it; 0 for a model whose scale sends by itself.
    uint8_t harmlessRequest;
    uint8_t reserved[2];  // zero
} DalvexModelInfo;

// The size of the first version of DalvexModelInfo (up to `decoder`), the least `size`
// ObtemDescricaoModelo accepts.
#define DALVEX_MODEL_INFO_SIZE_V1 116u

// Describes scale model `model` in *info. True on success. False with the last-error text
// set, and nothing written, when the model is outside the catalogue ("O modelo da balança deve
// estar entre 0 e <GetScaleRecordCount() - 1>."), info is null ("Os parâmetros de saída não
// podem ser nulos.") or info->size is below DALVEX_MODEL_INFO_SIZE_V1 ("O tamanho da
// descrição do modelo é inválido."), all DALVEX_ERROR_INVALID_ARGUMENT. Empties the
// last-error text on entry.
DALVEX_API bool WINAPI ObtemDescricaoModelo(int32_t model, DalvexModelInfo* info);

// A native window id: on X11 what QWidget::winId() returns. 0 means no window.
#ifdef _WIN32
// The system's own window handle type (as <windows.h> declares it).
typedef struct HWND__* HWND;
#else
typedef void* HWND;
#endif

// Shows the last-error text in a modal message box: caption "Erro", the critical icon, one OK
// button. An empty text first becomes "Operação realizada com sucesso." (and stays so). When
// the text is the calling thread's own last failure, its cause (ObtemUltimoErro) follows on a
// line of its own.
//   window  the caller's window, which owns this box and the library's later windows (0 none).
// The box runs on the caller's thread when it is its Qt application's thread, else on that
// application's thread (which must be processing events), or, in a program without a Qt
// application, on a GUI thread of the library's own. Without a display the text goes to
// standard error as "Erro: <text>". Result 1 (OK) when the box was closed, or written to
// standard error; 0 when the box could not be shown or was taken down without an answer.
DALVEX_API int32_t WINAPI ExibeMsgErro(HWND window);

// Opens the configuration dialog of `slot` ("Configuração da balança <slot>"), in which the
// user picks the scale model and the serial port and baud rate or the IP address and TCP port;
// "Salvar" stores both pairs as SalvaParametrosBalancaEthernet does, "Cancelar", Esc or the
// close button leave the record as it was. The call returns when the dialog has closed.
//   window  the caller's window, which owns the dialog and its boxes (0 none).
// The dialog runs where ExibeMsgErro's box runs (the caller's Qt thread, its application's
// thread, or the library's own GUI thread for a program without Qt). Result true when the
// dialog was shown, whether the user saved or cancelled; the last-error text is then what the
// dialog's last library call left (e.g. "Balança não configurada." after cancelling the dialog
// of an unconfigured slot); the calling thread's record (ObtemUltimoErro) holds those calls'
// failures only when the dialog ran on the calling thread. False with the last-error text set when
// slot is outside 0 to 7, or when the dialog cannot be created, for example without a display
// ("Erro criando formulário de configuração da balança."; the user is told in an error box, or on
// standard error).
DALVEX_API bool WINAPI ConfiguraBalanca(int32_t slot, HWND window);

// ---------------------------------------------------------------------------------------------
// The calling thread's last failure.
//
// ObtemMsgErro's text is one for the whole library: any thread's failure, a reader's
// included, replaces it, and it holds only the fixed texts quoted in this header. Each thread
// also keeps a record of its own latest failure, which no other thread touches: a code
// (DalvexError) and the text with its cause, e.g. "Erro abrindo porta de comunicação
// especificada. (COM9 leva a /dev/ttyUSB4, que não existe)". Every function that empties and
// sets the last-error text empties the calling thread's record on entry and sets it when it
// fails. AttachScale does the same, and the decoder functions empty it on entry and set it
// when their port's device has gone (DALVEX_ERROR_PORT_GONE); they leave the last-error text
// alone. ObtemMsgErro, ObtemUltimoErro, ExibeMsgErro, ObtemNomeBalanca, GetScaleRecordCount,
// PortaJaExiste and DettachScale leave the record as it is.

// The kinds of failure, the codes of ObtemUltimoErro. The text each one leaves in the
// last-error text follows it.
enum DalvexError {
    DALVEX_ERROR_NONE = 0,  // the thread's latest call did not fail
    // "O número da balança deve estar entre 0 e 7."
    DALVEX_ERROR_SLOT_OUT_OF_RANGE = 1,
    // "A leitura desta balança já esta inicializada. Use FinalizaLeitura(n) para parar a
    // leitura."
    DALVEX_ERROR_ALREADY_STARTED = 2,
    // "Balança não foi inicializada." (ObtemInformacao), "Balança não esta inicializada."
    // (EnviaPrecoHW, ZeraBalanca, TaraBalanca)
    DALVEX_ERROR_NOT_STARTED = 3,
    // "O campo informação deve estar entre 0 e 11."
    DALVEX_ERROR_FIELD_OUT_OF_RANGE = 4,
    // "Esta operação só é válida para o modelo de balanca HW."
    DALVEX_ERROR_NOT_HW_MODEL = 5,
    // "O valor de preço/kg deve estar entre 0 e 9999,99."
    DALVEX_ERROR_PRICE_OUT_OF_RANGE = 6,
    // "Já existe um envio de preço/kg em andamento para esta balança."
    DALVEX_ERROR_PRICE_BUSY = 7,
    // "Falha enviando preço/kg. Verifique se a balança esta ligada e conectada."
    DALVEX_ERROR_PRICE_NOT_ACKNOWLEDGED = 8,
    // "A leitura desta balança foi finalizada durante a operação."
    DALVEX_ERROR_STOPPED_DURING_CALL = 9,
    // ZeraBalanca, TaraBalanca: "O modelo de balança não aceita este comando."
    DALVEX_ERROR_COMMAND_NOT_SUPPORTED = 10,
    // "Já existe um comando em andamento para esta balança."
    DALVEX_ERROR_COMMAND_BUSY = 11,
    // "A balança recusou o comando. Verifique se o peso está estável e dentro da faixa."
    DALVEX_ERROR_COMMAND_REFUSED = 12,
    // "A balança não respondeu ao comando. Verifique se a balança esta ligada e conectada."
    DALVEX_ERROR_COMMAND_NOT_ANSWERED = 13,
    // The slot has no parameter file: "Balança não configurada."; at a start "Os parâmetros
    // da balança não foram configurados.", before a price "Erro obtendo dados da balança."
    DALVEX_ERROR_NOT_CONFIGURED = 20,
    // "Os parâmetros da balança estão corrompidos." (the start's and the price's texts as
    // above, with this text as the cause)
    DALVEX_ERROR_PARAMETERS_CORRUPT = 21,
    // "Erro lendo os parâmetros da balança." (the same)
    DALVEX_ERROR_PARAMETERS_READ_FAILED = 22,
    // "Erro gravando os parâmetros da balança."
    DALVEX_ERROR_PARAMETERS_WRITE_FAILED = 23,
    // "A Porta Serial selecionada já está sendo usada em outra balança."
    DALVEX_ERROR_PORT_IN_USE = 24,
    // A null argument, a value that does not fit its field of the parameter file, a record
    // size below DALVEX_READING_SIZE_V1 or DALVEX_MODEL_INFO_SIZE_V1, a model outside the
    // catalogue (ObtemDescricaoModelo): the text names it.
    DALVEX_ERROR_INVALID_ARGUMENT = 25,
    // The serial port could not be opened, with AttachScale's result (DalvexAttachResult):
    DALVEX_ERROR_PORT_NOT_FOUND = 40,      // -2 "Erro abrindo porta de comunicação especificada."
    DALVEX_ERROR_PORT_INVALID = 41,        // -3 "Porta de comunicação inválida."
    DALVEX_ERROR_TOO_MANY_FILES = 42,      // -4 "Muitos arquivos abertos."
    DALVEX_ERROR_PORT_ACCESS_DENIED = 43,  // -5 "Acesso a porta de comunicação não permitido."
    DALVEX_ERROR_PORT_SETTINGS_FAILED = 44,  // -6 "Erro setando parâmetros de comunicação."
    DALVEX_ERROR_PORT_TIMEOUTS_FAILED = 45,  // -7 "Erro setando timeout de comunicação."
    DALVEX_ERROR_PORT_OPEN_FAILED = 46,      // any other result ("Erro Genérico.", ...)
    // The device of an open serial port has gone ("A porta de comunicação COM<n>
    // desapareceu; reabrindo." for a slot, which reopens it by itself).
    DALVEX_ERROR_PORT_GONE = 47,
    // "Ocorreu o erro <n> durante a conexão.", n a Windows Sockets error number (10061
    // refused, 10060 timed out, ...); the cause says it in words.
    DALVEX_ERROR_CONNECTION_FAILED = 48,
    // "Erro criando formulário de configuração da balança."
    DALVEX_ERROR_FORM_CREATION_FAILED = 60,
    // "Erro interno: o sistema não forneceu os recursos necessários (memória ou tarefas)."
    DALVEX_ERROR_OUT_OF_RESOURCES = 61
};

// The calling thread's last failure: result its code (DALVEX_ERROR_NONE when its latest call
// did not fail), and its text with the cause in parentheses, whole, copied with a terminating
// zero into `text` of `size` bytes; a longer text is cut to size - 1 bytes, never inside a
// UTF-8 sequence (no failure is longer than 2600 bytes). A null `text` or a `size` of 0 or
// less: only the code. The record is not changed.
DALVEX_API int32_t WINAPI ObtemUltimoErro(char* text, int32_t size);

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
// Result 0 (DALVEX_ATTACH_OK) on success. Otherwise a negative code (DalvexAttachResult) and
// *handle holds INVALID_HANDLE_VALUE, except for -106, where nothing is stored:
//   -2 the port does not exist, or its device node has no hardware behind it;
//   -3 the entry is not a serial port, or port < 1;
//   -4 too many open files; -5 access denied or the port is held by another program;
//   -6 the line settings were refused; -7 the read time-outs were refused;
//   -106 handle is null; other values are negated system error numbers.
// Reads on the port return when the requested count is in, or after 300 ms plus 1 ms per
// requested byte with whatever has arrived.
DALVEX_API int32_t WINAPI AttachScale(HANDLE* handle, int32_t port, int32_t baud, uint8_t dataBits,
                                      uint8_t stopBits, uint8_t parity);

// Opens USB HID scale port "HID<port>" for ReadScale with a model read over HID (its
// DalvexModelInfo.link is DALVEX_LINK_HID) and stores its handle in *handle, as AttachScale does
// for a serial port: `port` n is the entry "HID<n>" of the current working directory (usually a
// symlink to /dev/hidrawN or to a name an udev rule gives the scale), else /dev/hidraw<n-1>;
// only devices are accepted, for exclusive use. Results and *handle as AttachScale's (-3 also
// for port < 1); DettachScale closes it. Each read of the port hands out the newest report the
// scale sent. The Windows build reads no HID scale: -3, with a cause saying so.
DALVEX_API int32_t WINAPI AttachHidScale(HANDLE* handle, int32_t port);

// Closes the port held in *handle. Result non-zero on success, 0 when handle is null or
// *handle is not an open port (never opened, already closed, or made up). A read blocked on
// the port in another thread fails at once. The variable is left as it was.
DALVEX_API int32_t WINAPI DettachScale(HANDLE* handle);

// ---------------------------------------------------------------------------------------------
// Decoders over a port opened with AttachScale.

// Reads one reading of a scale of the given model from the port *channel.
//   gross, tare, net  buffers of at least 9 bytes, filled with weight texts; models 1 and 12
//                     also take a null gross or net (that text is then not read).
//   unit              buffer of at least 3 bytes ("kg", "lb"), or null.
// The port must have been opened with the model's line settings (ObtemDescricaoModelo gives
// them: 7 data bits, even parity and two stop bits for models 0, 2 and 3, for example).
// A model 5 scale that does not answer is asked again at other speeds: the port *channel is
// then left at the speed that answered (or the last one tried); the handle stays the same.
// Result: a decoder result code. A model read by an export of its own (the `decoder` of its
// DalvexModelInfo is not "ReadScale") and a number outside the catalogue give 0, and no buffer
// is touched.
DALVEX_API int32_t WINAPI ReadScale(HANDLE* channel, int32_t model, char* gross, char* tare,
                                    char* net, char* unit);

// ---------------------------------------------------------------------------------------------
// Stored scale parameters.
//
// Each slot (0 to 7) has one record in the file "Sclpars<slot>.sys" of the current working
// directory: one line of 28 characters and CR LF, laid out as model (2 digits), serial port
// (1 digit), baud rate (5 digits), link type (1 digit: 0 serial, 1 Ethernet), IP address
// (15 characters, e.g. "192.168.000.010") and TCP port (4 digits). A file whose first line is
// only the first 8 characters is read as a serial record with address "000.000.000.000" and
// TCP port 0. These functions (except PortaJaExiste) empty the last-error text on entry and set
// it when they fail.

// Saves the record of `slot`, replacing the file as a whole; no other slot's file is touched.
//   modelo 0 to 99, portaSerial 0 to 9 (COM<n>), baudRate 0 to 99999, ethernet 0 to 9,
//   enderecoIP exactly 15 printable ASCII characters, portaTCP 0 to 9999: the widths of the
//   file's fields. Values are not checked further (e.g. against the model catalogue).
// Result true on success. False with the last-error text set when:
//   slot is outside 0 to 7 ("O número da balança deve estar entre 0 e 7.");
//   another slot's record uses portaSerial ("A Porta Serial selecionada já está sendo usada em
//   outra balança."), whatever the link type of either record;
//   enderecoIP is null, or a value does not fit its field (a text naming the field);
//   the file cannot be written ("Erro gravando os parâmetros da balança.").
// On failure the file is left as it was.
DALVEX_API bool WINAPI SalvaParametrosBalancaEthernet(int32_t slot, int32_t modelo,
                                                      int32_t portaSerial, int32_t baudRate,
                                                      int32_t ethernet, const char* enderecoIP,
                                                      int32_t portaTCP);

// Saves a serial record: SalvaParametrosBalancaEthernet(slot, modelo, portaSerial, baudRate,
// 0, "000.000.000.000", 0).
DALVEX_API bool WINAPI SalvaParametrosBalanca(int32_t slot, int32_t modelo, int32_t portaSerial,
                                              int32_t baudRate);

// Reads the record of `slot` into the six outputs; `enderecoIP` needs 16 bytes and receives at
// most 15 characters and a zero. Result true on success. False with the last-error text set,
// and every output left as it was, when:
//   slot is outside 0 to 7 ("O número da balança deve estar entre 0 e 7.");
//   an output is null ("Os parâmetros de saída não podem ser nulos.");
//   the file does not exist ("Balança não configurada.");
//   it cannot be read ("Erro lendo os parâmetros da balança.");
//   its first line is not a record: shorter than 8 characters, 9 to 27 characters, or not
//   digits where numbers belong ("Os parâmetros da balança estão corrompidos.").
DALVEX_API bool WINAPI ObtemParametrosBalancaEthernet(int32_t slot, int32_t* modelo,
                                                      int32_t* portaSerial, int32_t* baudRate,
                                                      int32_t* ethernet, char* enderecoIP,
                                                      int32_t* portaTCP);

// Reads model, serial port and baud rate of the record of `slot`, as
// ObtemParametrosBalancaEthernet does (same results and texts).
DALVEX_API bool WINAPI ObtemParametrosBalanca(int32_t slot, int32_t* modelo, int32_t* portaSerial,
                                              int32_t* baudRate);

// True when the record of a slot other than `slot` uses serial port `portaSerial` (note the
// order: port first). Compares the port's one decimal digit with the third character of each
// other file, after leading and trailing spaces and control characters are stripped; the link
// type is not looked at, so the serial port of an Ethernet record counts too. A port outside
// 0 to 9 never matches; a `slot` outside 0 to 7 makes all eight files count. The last-error
// text is neither read nor changed.
DALVEX_API bool WINAPI PortaJaExiste(int32_t portaSerial, int32_t slot);

// ---------------------------------------------------------------------------------------------
// HW scales (model 9).
// The port must be opened with 8 data bits, no parity and one stop bit.

// Asks the scale on port *channel for one reading (ENQ) and decodes its answer.
//   net          buffer of at least 9 bytes: 6 characters, the sign ('-' or '0') and the five
//                weight characters with ',' where the scale put its decimal point, e.g.
//                "01,234".
//   unitPrice    buffer of at least 7 bytes: the price per kilogram in force, 6 characters.
//   totalPrice   buffer of at least 7 bytes: the total price, 6 characters.
//   productCode  buffer of at least 7 bytes: 4 characters, "0000" when the scale sends none.
// Any buffer may be null: that value is read and dropped, the others are filled.
// Result 2 stable; 1 in motion (the four buffers keep what they held before the call);
// 3 out of range (buffers emptied); 0 when channel is null (nothing touched), the port
// failed, no answer came within 1 second, or the answer was malformed (buffers emptied, or
// holding the fields decoded before the bad one).
DALVEX_API int32_t WINAPI ReadHW(HANDLE* channel, char* net, char* unitPrice, char* totalPrice,
                                 char* productCode);

// Sends a price per kilogram to the scale on port *channel and waits for its acknowledgement,
// up to four attempts of 1 second each.
//   priceText  six characters: the price in hundredths, four integer digits and two decimals
//              without a separator (12,50 per kilogram is "001250").
// Result 1 when the scale acknowledged; 0 when it did not, when the port failed, or when
// channel or priceText is null or priceText has fewer than six characters (nothing sent).
DALVEX_API int32_t WINAPI WriteHW(HANDLE* channel, const char* priceText);

// ---------------------------------------------------------------------------------------------
// ZQ counting indicators (model 13).
// The port must be opened with 8 data bits, no parity and one stop bit.

// Asks the indicator on port *channel for one reading (ENQ, 0xFF) and decodes its answer.
//   gross, tare, net  buffers of at least 9 bytes: weight texts of 8 characters; the gross is
//                     net plus tare (left empty when the sum does not fit 8 characters).
//   count             buffer of at least 6 bytes: the piece count, 5 characters.
//   productCode       buffer of at least 7 bytes: 6 characters.
//   averageWeight     buffer of at least 9 bytes: the average piece weight, 8 characters,
//                     with ',' where the indicator put its decimal mark, e.g. "0,010000".
//   manufactureDate, expiryDate  buffers of at least 7 bytes: 6 characters each, in the
//                     order the indicator sends them.
// Every buffer must be given. Result 2 stable; 1 in motion (the buffers keep what they held
// before the call); 3 out of range (buffers filled with '0' characters); 0 when channel or a
// buffer is null (nothing touched), when a field of the answer is malformed (buffers filled
// with '0' characters), or when the port failed or four requests got no complete answer
// within 2 seconds each (buffers emptied).
DALVEX_API int32_t WINAPI ReadZQ(HANDLE* channel, char* gross, char* tare, char* net, char* count,
                                 char* productCode, char* averageWeight, char* manufactureDate,
                                 char* expiryDate);

// ---------------------------------------------------------------------------------------------
// QMR and QMV indicators (models 10 and 11), which send their readings by themselves.
// The port must be opened with 8 data bits, no parity and one stop bit.

// Listens on port *channel for one frame (up to four times 10 seconds) and decodes it.
//   gross, tare, net  buffers of at least 9 bytes: weight texts; the gross is net + tare
//                     (empty when the sum does not fit 8 characters)
//   count             buffer of at least 6 bytes: piece count, sign and four digits
//   productCode       buffer of at least 7 bytes: '0' and the five digits sent
// A value the frame does not carry is all '0'. Result 2 stable; 1 in motion (the buffers keep
// what they held before the call); 3 out of range (all '0'); 0 when a buffer or channel is
// null (nothing touched), the port failed or no frame came (buffers emptied), or the frame
// was invalid (all '0').
DALVEX_API int32_t WINAPI ReadQMR(HANDLE* channel, char* gross, char* tare, char* net, char* count,
                                  char* productCode);

// ---------------------------------------------------------------------------------------------
// Exports under their C++ names, whose mangled form encodes the parameter list: only C++
// clients can call them. (A new one also needs its name in the C++ block of exports.map.)
// Dalvex.dll exports each of them under two names: the one this header gives a mingw-w64
// client (e.g. _Z16ReadQMTContadoraPPvPcS1_S1_S1_S1_) and the decorated name that clients
// built with the platform's own C++ compiler link against (stdcall on x86); Dalvex.def lists
// both, and the README spells them out.
#ifdef __cplusplus

// Asks the QMT counting scale (model 21) on port *channel for one reading, through
// ReadQMTContadoraSlot with no slot: gross, tare and net (9 bytes each), piece count (6 bytes)
// and average piece weight (9 bytes). Result: a decoder result code; 0 with nothing touched
// when channel or a buffer is null.
DALVEX_CXX_API int32_t WINAPI ReadQMTContadora(HANDLE* channel, char* gross, char* tare, char* net,
                                               char* count, char* averageWeight);

// Reads the Líder LD2052 indicator (model 22) on port *channel through ReadLD2052Slot with no
// slot (never a slot's network link): gross, tare and net (9 bytes each), piece count
// (6 bytes) and average piece weight (9 bytes); only the gross is required, the texts the
// scale does not send may be null. Result: a decoder result code; 0 for a null channel, and 0
// with nothing read when the gross is null.
DALVEX_CXX_API int32_t WINAPI ReadLD2052(HANDLE* channel, char* gross, char* tare, char* net,
                                         char* count, char* averageWeight);

#endif  // __cplusplus

#endif  // DALVEX_H
