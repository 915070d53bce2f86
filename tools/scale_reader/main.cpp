// dalvex-read: reads a scale through libDalvex.so and prints one line per reading, e.g.
//   status=2 (estável) gross=00013,34 tare=00001,00 net=00012,34 unit=kg
// until Ctrl-C or --count readings. How the library is driven is a backend (see
// reading_backend.h), chosen with --mode.
#include <signal.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/Dalvex.h"
#include "scale_reader/port_list.h"
#include "scale_reader/reading_backend.h"

namespace {

using dalvex::reader::ReaderOptions;
using dalvex::reader::ReadingBackend;

struct Backend {
    const char* mode;
    const char* summary;
    std::unique_ptr<ReadingBackend> (*make)(const ReaderOptions&);
};

const Backend kBackends[] = {
    {"decoder", "open the port with AttachScale and read with ReadScale",
     dalvex::reader::MakeDecoderBackend},
    {"slot", "store slot parameters, start the slot and poll ObtemInformacao",
     dalvex::reader::MakeSlotBackend},
};

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { stopRequested.store(true); }

// The first Ctrl-C asks the loop to end after the reading in progress (which may take a
// couple of seconds on a silent line); a second one ends the program at once.
void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM}) sigaction(sig, &action, nullptr);
}

const char* StatusLabel(int32_t status) {
    switch (status) {
        case DALVEX_STATUS_READ_ERROR:
            return "erro de leitura";
        case DALVEX_STATUS_IN_MOTION:
            return "oscilando";
        case DALVEX_STATUS_STABLE:
            return "estável";
        case DALVEX_STATUS_OUT_OF_RANGE:
            return "fora de faixa";
        case DALVEX_STATUS_NO_READING:
            return "sem leitura";
        default:
            return "?";
    }
}

bool ParseInt(std::string_view text, int64_t min, int64_t max, int32_t& out) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min ||
        value > max) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

void PrintUsage() {
    std::printf(
        "usage: dalvex-read (--port N | --address A --tcp-port P) --model M [--baud B]\n"
        "                   [--slot S] [--count N] [--mode MODE]\n"
        "\n"
        "Reads the scale of model M on serial port COMN (or, in slot mode, at a TCP\n"
        "address) through the Dalvex library and prints one line per reading: status,\n"
        "gross, tare, net (and unit in decoder mode; model 9: net, unit price, total price\n"
        "and product code), '-' for a value the reading does not supply. Runs until Ctrl-C\n"
        "or N readings.\n"
        "\n"
        "  --port N     COM port number (the library opens the entry COMN of the working\n"
        "               directory, else /dev/ttyS<N-1>)\n"
        "  --address A  slot mode: read a TCP scale at IPv4 address A instead of a port\n"
        "  --tcp-port P slot mode: the TCP port of that scale\n"
        "  --slot S     slot mode: the slot 0 to 7 to store and start [0]\n"
        "  --model M    scale model 0 to 26\n"
        "  --baud B     line speed, a positive integer [9600]\n"
        "  --count N    stop after N readings [until Ctrl-C]\n"
        "  --mode MODE  how the library is driven [decoder]:\n");
    for (const Backend& backend : kBackends) {
        std::printf("                 %-8s %s\n", backend.mode, backend.summary);
    }
    std::printf("  --list-ports list the serial devices, their /dev/serial/by-id names and\n"
                "               the COMn entries leading to them, then exit\n");
    std::printf("  --help       this text\n");
}

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "dalvex-read: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    ReaderOptions options;
    int32_t count = 0;  // 0: until Ctrl-C
    bool portGiven = false;
    bool modelGiven = false;
    const Backend* backend = &kBackends[0];

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::string_view value;
        bool hasValue = false;
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            PrintUsage();
            return 0;
        }
        if (name == "--list-ports") {
            dalvex::reader::PrintSerialDevices(dalvex::reader::ListSerialDevices(), stdout);
            return 0;
        }
        if (name != "--port" && name != "--model" && name != "--baud" && name != "--count" &&
            name != "--mode" && name != "--slot" && name != "--address" && name != "--tcp-port") {
            return Fail("unknown option '" + std::string(name) + "' (see --help)", 2);
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                return Fail("option " + std::string(name) + " needs a value (see --help)", 2);
            }
            value = args[++i];
        }
        const std::string shown(value);
        if (name == "--port") {
            if (!ParseInt(value, 1, INT32_MAX, options.port)) {
                return Fail("bad port '" + shown + "': expected a positive integer (n of COMn)", 2);
            }
            portGiven = true;
        } else if (name == "--slot") {
            if (!ParseInt(value, 0, 7, options.slot)) {
                return Fail("bad slot '" + shown + "': slots are 0 to 7", 2);
            }
        } else if (name == "--address") {
            options.address = shown;
            portGiven = true;
        } else if (name == "--tcp-port") {
            if (!ParseInt(value, 1, 9999, options.tcpPort)) {
                return Fail("bad TCP port '" + shown + "': expected 1 to 9999", 2);
            }
        } else if (name == "--model") {
            if (!ParseInt(value, INT32_MIN, INT32_MAX, options.model)) {
                return Fail("unknown model '" + shown + "': models are 0 to 26", 2);
            }
            modelGiven = true;
        } else if (name == "--baud") {
            if (!ParseInt(value, 1, INT32_MAX, options.baud)) {
                return Fail("bad speed '" + shown + "': expected a positive integer", 2);
            }
        } else if (name == "--count") {
            if (!ParseInt(value, 1, INT32_MAX, count)) {
                return Fail("bad count '" + shown + "': expected a positive integer", 2);
            }
        } else if (name == "--mode") {
            backend = nullptr;
            for (const Backend& candidate : kBackends) {
                if (value == candidate.mode) backend = &candidate;
            }
            if (backend == nullptr) return Fail("unknown mode '" + shown + "' (see --help)", 2);
        }
    }
    if (!portGiven || !modelGiven) {
        return Fail("--port (or --address) and --model are required (see --help)", 2);
    }
    if (!options.address.empty() && backend->make != dalvex::reader::MakeSlotBackend) {
        return Fail("--address needs --mode slot: the decoder mode opens serial ports only", 2);
    }

    std::unique_ptr<ReadingBackend> reader = backend->make(options);
    std::string error;
    if (!reader->Open(error)) return Fail(error, 1);
    InstallSignals();

    for (int32_t done = 0; (count == 0 || done < count) && !stopRequested.load(); ++done) {
        const dalvex::reader::Reading reading = reader->Next();
        std::string line =
            "status=" + std::to_string(reading.status) + " (" + StatusLabel(reading.status) + ")";
        for (const auto& field : reading.fields) {
            line += " " + field.name + "=" + (field.value.empty() ? "-" : field.value);
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
