// The parameter store: the record of each slot in its "Sclpars<n>.sys" file, and the exported
// functions that save it, read it and check a serial port against the other slots.
//
// Damaged files. A record is taken only when its line has the layout of the store: at least
// 8 characters with digits where the model, serial port and baud rate belong; when the line is
// longer than 8 characters, a digit for the link type and four digits for the TCP port at
// positions 25 to 28 as well. A line of 9 to 27 characters is a record cut short (its TCP
// port, or part of its address, is missing), so it is refused like any other damaged record
// rather than half read. Characters after position 28 are ignored.
//
// Saving refuses a value that does not fit its field (a model above 99, a serial port above 9,
// a negative number, an address that is not 15 characters, ...): written as it is, it would
// push the following fields out of their positions and the record would read back wrong.
#include "api/parameter_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "api/export_guard.h"
#include "api/last_error.h"
#include "api/slot_number.h"
#include "common/file_io.h"
#include "common/thread_annotations.h"
#include "dalvex/Dalvex.h"

namespace dalvex {
namespace {

constexpr std::size_t kShortLineLength = 8;
constexpr std::size_t kLineLength = 28;
// Enough of the file to hold the longest line the store reads, and to tell it is longer.
constexpr std::size_t kHeadBytes = 64;

constexpr char kMsgPortInUse[] = "A Porta Serial selecionada já está sendo usada em outra balança.";
constexpr char kMsgNotConfigured[] = "Balança não configurada.";
constexpr char kMsgCorrupt[] = "Os parâmetros da balança estão corrompidos.";
constexpr char kMsgReadError[] = "Erro lendo os parâmetros da balança.";
constexpr char kMsgWriteError[] = "Erro gravando os parâmetros da balança.";
constexpr char kMsgNullOutput[] = "Os parâmetros de saída não podem ser nulos.";
constexpr char kMsgNoAddress[] = "O endereço IP não foi informado.";
constexpr char kMsgAddressLength[] =
    "O endereço IP deve ter 15 caracteres, por exemplo 192.168.000.010.";
constexpr char kMsgAddressChars[] = "O endereço IP contém caracteres inválidos.";

// Serialises saves within the process, so that the port check and the write of one save are
// not interleaved with those of another.
Mutex g_saveMutex;

// Reads up to `size` bytes; fewer only at the end of the file. -1 on a read error.
long ReadUpTo(int fd, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const long n = ReadFromFile(fd, buffer + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<long>(total);
}

bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The value of a field already checked by AllDigits (at most five digits, so no overflow).
int32_t DigitsValue(std::string_view text) {
    int32_t value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value;
}

// Decodes the first line of a parameter file (without its line end).
bool ParseLine(std::string_view line, SlotParameters& record) {
    if (line.size() < kShortLineLength) return false;
    if (line.size() > kShortLineLength && line.size() < kLineLength) return false;
    const std::string_view modelo = line.substr(0, 2);
    const std::string_view porta = line.substr(2, 1);
    const std::string_view baud = line.substr(3, 5);
    if (!AllDigits(modelo) || !AllDigits(porta) || !AllDigits(baud)) return false;
    SlotParameters parsed;
    parsed.model = DigitsValue(modelo);
    parsed.serialPort = DigitsValue(porta);
    parsed.baudRate = DigitsValue(baud);
    if (line.size() > kShortLineLength) {
        const std::string_view ethernet = line.substr(8, 1);
        const std::string_view tcp = line.substr(24, 4);
        if (!AllDigits(ethernet) || !AllDigits(tcp)) return false;
        parsed.ethernet = DigitsValue(ethernet);
        parsed.ipAddress = std::string(line.substr(9, kIpAddressLength));
        parsed.tcpPort = DigitsValue(tcp);
    }
    record = std::move(parsed);
    return true;
}

// Reads the record of a valid slot; sets MsgErro on failure and leaves `record` unchanged.
bool ReadRecord(int32_t slot, SlotParameters& record) {
    const int fd = OpenRegularFile(SlotParametersFileName(slot));
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            SetError(DALVEX_ERROR_NOT_CONFIGURED, kMsgNotConfigured);
        } else {
            SetError(DALVEX_ERROR_PARAMETERS_READ_FAILED, kMsgReadError);
        }
        return false;
    }
    char head[kHeadBytes];
    const long got = ReadUpTo(fd, head, sizeof head);
    CloseFile(fd);
    if (got < 0) {
        SetError(DALVEX_ERROR_PARAMETERS_READ_FAILED, kMsgReadError);
        return false;
    }
    std::string_view text(head, static_cast<std::size_t>(got));
    text = text.substr(0, text.find_first_of("\r\n"));
    if (!ParseLine(text, record)) {
        SetError(DALVEX_ERROR_PARAMETERS_CORRUPT, kMsgCorrupt);
        return false;
    }
    return true;
}

// A number written into a field of `width` digits with leading zeros (or, for width 1, as
// is): it must be 0 or more and have at most `width` digits.
struct NumericField {
    int32_t value;
    int32_t max;
    const char* message;
};

// Builds the 28-character line of `record`, or sets MsgErro and returns false when a value
// does not fit its field.
bool FormatLine(const SlotParameters& record, std::string& line) {
    const NumericField fields[] = {
        {record.model, 99, "O modelo da balança deve estar entre 0 e 99."},
        {record.serialPort, 9, "A porta serial deve estar entre 0 e 9."},
        {record.baudRate, 99999, "A velocidade da porta serial deve estar entre 0 e 99999."},
        {record.ethernet, 9, "O tipo de conexão deve estar entre 0 e 9."},
        {record.tcpPort, 9999, "A porta TCP deve estar entre 0 e 9999."},
    };
    for (const NumericField& field : fields) {
        if (field.value < 0 || field.value > field.max) {
            SetError(DALVEX_ERROR_INVALID_ARGUMENT, field.message);
            return false;
        }
    }
    if (record.ipAddress.size() != static_cast<std::size_t>(kIpAddressLength)) {
        SetError(DALVEX_ERROR_INVALID_ARGUMENT, kMsgAddressLength);
        return false;
    }
    // Printable ASCII only: a line end or other control character would break the line.
    for (const char c : record.ipAddress) {
        if (c < ' ' || c > '~') {
            SetError(DALVEX_ERROR_INVALID_ARGUMENT, kMsgAddressChars);
            return false;
        }
    }
    char buffer[kLineLength + 3];
    const int written = std::snprintf(buffer, sizeof buffer, "%02d%d%05d%d%s%04d\r\n", record.model,
                                      record.serialPort, record.baudRate, record.ethernet,
                                      record.ipAddress.c_str(), record.tcpPort);
    if (written != static_cast<int>(kLineLength + 2)) {
        SetError(DALVEX_ERROR_PARAMETERS_WRITE_FAILED, kMsgWriteError);
        return false;
    }
    line.assign(buffer, static_cast<std::size_t>(written));
    return true;
}

// The third character of the text read from `fd` once leading and trailing spaces and control
// characters are stripped, or -1 when the stripped text is shorter than three characters (or
// cannot be read). Reads only as far as needed.
int ThirdCharAfterTrim(int fd) {
    char buffer[512];
    std::size_t index = 0;
    bool started = false;  // a character above ' ' has been seen at index `start`
    std::size_t start = 0;
    int third = -1;
    for (;;) {
        const long n = ReadFromFile(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        for (long i = 0; i < n; ++i, ++index) {
            const auto c = static_cast<unsigned char>(buffer[i]);
            const bool blank = c <= ' ';
            if (!started) {
                if (!blank) {
                    started = true;
                    start = index;
                }
            } else if (index == start + 2) {
                third = c;
                if (!blank) return third;
            } else if (index > start + 2 && !blank) {
                // Something after the third character survives the strip, so it is inside.
                return third;
            }
        }
    }
}

// Copies up to 15 characters of `address` (fewer when it holds a zero byte) and a zero.
void CopyAddress(const std::string& address, char* out) {
    std::size_t i = 0;
    for (; i < address.size() && i < static_cast<std::size_t>(kIpAddressLength); ++i) {
        if (address[i] == '\0') break;
        out[i] = address[i];
    }
    out[i] = '\0';
}

}  // namespace

std::string SlotParametersFileName(int32_t slot) {
    return "Sclpars" + std::to_string(slot) + ".sys";
}

bool LoadSlotParameters(int32_t slot, SlotParameters& parametros) {
    ClearErrorText();
    if (!CheckSlotNumber(slot)) return false;
    return ReadRecord(slot, parametros);
}

bool SaveSlotParameters(int32_t slot, const SlotParameters& parametros) {
    ClearErrorText();
    if (!CheckSlotNumber(slot)) return false;
    MutexLock lock(g_saveMutex);
    if (PortUsedByOtherSlot(parametros.serialPort, slot)) {
        SetError(DALVEX_ERROR_PORT_IN_USE, kMsgPortInUse);
        return false;
    }
    std::string line;
    if (!FormatLine(parametros, line)) return false;
    if (!ReplaceFileContent(SlotParametersFileName(slot), line)) {
        SetError(DALVEX_ERROR_PARAMETERS_WRITE_FAILED, kMsgWriteError);
        return false;
    }
    return true;
}

bool PortUsedByOtherSlot(int32_t portaSerial, int32_t slot) {
    // The port's decimal text must be one character to equal a file's third character.
    if (portaSerial < 0 || portaSerial > 9) return false;
    const int digit = '0' + portaSerial;
    for (int32_t other = 0; other < kSlotCount; ++other) {
        if (other == slot) continue;
        const int fd = OpenRegularFile(SlotParametersFileName(other));
        if (fd < 0) continue;
        const int third = ThirdCharAfterTrim(fd);
        CloseFile(fd);
        if (third == digit) return true;
    }
    return false;
}

}  // namespace dalvex

DALVEX_API bool WINAPI SalvaParametrosBalancaEthernet(int32_t slot, int32_t modelo,
                                                      int32_t portaSerial, int32_t baudRate,
                                                      int32_t ethernet, const char* enderecoIP,
                                                      int32_t portaTCP) {
    return dalvex::GuardExport(false, [&] {
        dalvex::ClearErrorText();
        if (!dalvex::CheckSlotNumber(slot)) return false;
        if (enderecoIP == nullptr) {
            dalvex::SetError(DALVEX_ERROR_INVALID_ARGUMENT, dalvex::kMsgNoAddress);
            return false;
        }
        dalvex::SlotParameters record;
        record.model = modelo;
        record.serialPort = portaSerial;
        record.baudRate = baudRate;
        record.ethernet = ethernet;
        record.ipAddress = enderecoIP;
        record.tcpPort = portaTCP;
        return dalvex::SaveSlotParameters(slot, record);
    });
}

DALVEX_API bool WINAPI SalvaParametrosBalanca(int32_t slot, int32_t modelo, int32_t portaSerial,
                                              int32_t baudRate) {
    return SalvaParametrosBalancaEthernet(slot, modelo, portaSerial, baudRate, 0,
                                          dalvex::kNoIpAddress, 0);
}

DALVEX_API bool WINAPI ObtemParametrosBalancaEthernet(int32_t slot, int32_t* modelo,
                                                      int32_t* portaSerial, int32_t* baudRate,
                                                      int32_t* ethernet, char* enderecoIP,
                                                      int32_t* portaTCP) {
    return dalvex::GuardExport(false, [&] {
        dalvex::ClearErrorText();
        if (!dalvex::CheckSlotNumber(slot)) return false;
        if (modelo == nullptr || portaSerial == nullptr || baudRate == nullptr ||
            ethernet == nullptr || enderecoIP == nullptr || portaTCP == nullptr) {
            dalvex::SetError(DALVEX_ERROR_INVALID_ARGUMENT, dalvex::kMsgNullOutput);
            return false;
        }
        dalvex::SlotParameters record;
        if (!dalvex::ReadRecord(slot, record)) return false;
        *modelo = record.model;
        *portaSerial = record.serialPort;
        *baudRate = record.baudRate;
        *ethernet = record.ethernet;
        dalvex::CopyAddress(record.ipAddress, enderecoIP);
        *portaTCP = record.tcpPort;
        return true;
    });
}

DALVEX_API bool WINAPI ObtemParametrosBalanca(int32_t slot, int32_t* modelo, int32_t* portaSerial,
                                              int32_t* baudRate) {
    int32_t ethernet = 0;
    char enderecoIP[dalvex::kIpAddressLength + 1];
    int32_t portaTCP = 0;
    return ObtemParametrosBalancaEthernet(slot, modelo, portaSerial, baudRate, &ethernet,
                                          enderecoIP, &portaTCP);
}

DALVEX_API bool WINAPI PortaJaExiste(int32_t portaSerial, int32_t slot) {
    return dalvex::GuardExport(
        false, [&] { return dalvex::PortUsedByOtherSlot(portaSerial, slot); },
        /*setsLastError=*/false);
}
