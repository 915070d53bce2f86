// dalvex-read: reads a scale through libDalvex.so and prints one line per reading, e.g.
//   status=2 (stable) gross=13.34 tare=1.00 net=12.34 unit=kg
// or, with --format=json, one JSON object per line, until Ctrl-C or --count readings. How the
// library is driven is a backend (see reading_backend.h), chosen with --mode. The program uses
// only the library's public header and links libDalvex.so, so it checks the library that the
// loader finds (an installed one, or one named by LD_LIBRARY_PATH).
//
// Exit status: 0 when at least one valid reading (stable, in motion or out of range) was
// printed, 1 when none was or the scale could not be opened, 2 for a bad command line.
#include <dalvex/Dalvex.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "common/trace_text.h"
#include "scale_reader/detector.h"
#include "scale_reader/port_list.h"
#include "scale_reader/reading_backend.h"

namespace {

using dalvex::reader::ReaderOptions;
using dalvex::reader::ReadingBackend;

// One way of driving the library, as a row of the --mode table. `make` does double duty: it builds
// the backend, and main compares it with MakeSlotBackend to learn whether the slot rules for
// options apply.
struct Backend {
    const char* mode;
    const char* summary;
    std::unique_ptr<ReadingBackend> (*make)(const ReaderOptions&);
};

// The first row is the default: main starts from kBackends[0]. The usage text states that default
// as a literal "[decoder]", so reordering the rows means changing the text too.
const Backend kBackends[] = {
    {"decoder", "open the port with AttachScale and read with the model's decoder",
     dalvex::reader::MakeDecoderBackend},
    {"slot", "start the slot and poll ObtemInformacao", dalvex::reader::MakeSlotBackend},
};

// Set by the signal handler and polled by main's loop between readings; nothing sets it back to
// false.
std::atomic<bool> stopRequested{false};
// A signal handler may touch an atomic only if it is lock-free: with a hidden lock, a signal
// arriving while the main thread held it would deadlock.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only stores the flag, since little else is allowed in a handler; printing and closing the scale
// stay with main. C linkage matches what sigaction expects.
extern "C" void OnStopSignal(int) { stopRequested.store(true); }

// The first Ctrl-C asks the loop to end after the reading in progress (which may take a
// couple of seconds on a silent line); a second one ends the program at once.
void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // SA_RESETHAND puts the default action back on the first delivery, which is what lets a repeat
    // end the program. The reset is per signal: a SIGTERM after one SIGINT still finds its own
    // handler and only sets the flag again.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM}) sigaction(sig, &action, nullptr);
}

// The status in words, for people (text) and for programs (JSON, one identifier).
struct StatusName {
    // `label` goes into the text line and may hold spaces; `key` is the JSON status_name, which
    // consumers may match on, so changing one breaks them.
    const char* label;
    const char* key;
};

// Maps a status to its two names. A code missing from the switch gives "unknown", and since both
// output formats also print the number, it can still be identified.
StatusName NameOf(int32_t status) {
    switch (status) {
        case DALVEX_STATUS_READ_ERROR:
            return {"read error", "read_error"};
        case DALVEX_STATUS_IN_MOTION:
            return {"in motion", "in_motion"};
        case DALVEX_STATUS_STABLE:
            return {"stable", "stable"};
        case DALVEX_STATUS_OUT_OF_RANGE:
            return {"out of range", "out_of_range"};
        case DALVEX_STATUS_REJECTED:
            return {"rejected", "rejected"};
        case DALVEX_STATUS_NO_READING:
            return {"no reading", "no_reading"};
        default:
            return {"unknown", "unknown"};
    }
}

// Decides the exit status: one reading that passes here makes the run a success. Read errors,
// rejected and absent readings are still printed but don't count.
bool Valid(int32_t status) {
    return status == DALVEX_STATUS_STABLE || status == DALVEX_STATUS_IN_MOTION ||
           status == DALVEX_STATUS_OUT_OF_RANGE;
}

// Every field a reading can have, in the order of the library's information fields; the JSON
// object names them all, with null for those the reading does not supply.
constexpr const char* kAllFields[] = {
    "gross",       "tare",           "net",
    "count",       "product_code",   "unit_price",
    "total_price", "average_weight", "manufacture_date",
    "expiry_date", "unit",
};

// The time of a reading as ISO 8601 UTC with milliseconds.
std::string Timestamp(std::chrono::system_clock::time_point when) {
    // Whole milliseconds since the epoch, split below into seconds and remainder: 5250 gives 5
    // seconds and the suffix ".250Z".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    // gmtime_r breaks the time down in UTC, as the trailing Z promises; localtime_r here would
    // make every timestamp wrong outside UTC.
    gmtime_r(&seconds, &parts);
    char text[40];
    // `n` leaves out the terminating NUL, so the snprintf below overwrites that NUL and continues
    // the same string. A four-digit year takes 19 characters, plus 5 for the suffix.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

// Prints the fields in the order the backend supplied them and skips those without a value, so
// lines can differ in length; JsonLine in contrast has a fixed set of keys.
std::string TextLine(const dalvex::reader::Reading& reading) {
    std::string line =
        "status=" + std::to_string(reading.status) + " (" + NameOf(reading.status).label + ")";
    for (const auto& field : reading.fields) {
        if (field.value) line += " " + field.name + "=" + *field.value;
    }
    return line;
}

// Builds the object by hand, walking kAllFields rather than the reading, so key order and presence
// don't depend on the backend. A field whose name is missing from kAllFields is silently left out,
// so a new field must be added there too.
std::string JsonLine(const dalvex::reader::Reading& reading,
                     std::chrono::system_clock::time_point when) {
    std::string line = "{\"time\":\"" + Timestamp(when) +
                       "\",\"status\":" + std::to_string(reading.status) + ",\"status_name\":\"" +
                       NameOf(reading.status).key + "\"";
    for (const char* name : kAllFields) {
        line += ",\"" + std::string(name) + "\":";
        const dalvex::reader::Field* found = nullptr;
        for (const auto& field : reading.fields) {
            // Compares contents, as field.name is a std::string. Without a break, the last of
            // several fields with one name would win.
            if (field.name == name) found = &field;
        }
        // Two cases end as null: the backend has no such field at all, or it lists the field
        // without a value.
        if (found == nullptr || !found->value) {
            line += "null";
        } else if (found->text) {
            // The unit: two letters from the scale; anything that would need escaping is
            // left out rather than passed on.
            line += '"';
            for (const char c : *found->value) {
                // Bytes from 0x80 up fail one of the two range tests whether char is signed (they
                // are negative) or unsigned (they exceed 0x7f), so plain printable ASCII remains.
                if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') line += c;
            }
            line += '"';
        } else {
            // Copied without quotes, so the backend must deliver a valid JSON number. Padding such
            // as "001250" or a decimal comma would break the line; NumberForm turns these into
            // "1250" and a point.
            line += *found->value;
        }
    }
    return line + "}";
}

// Milliseconds on the clock of the library's trace records.
int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Prints the trace records that came since the last call, one line each, with their time
// since the trace began; a gap in the numbering (the library keeps the latest records only)
// is said in a comment line.
class TracePrinter {
  public:
    TracePrinter() : startMs_(MonotonicMs()) {}

    void PrintNew(ReadingBackend& reader) {
        DalvexTraceRecord records[128];
        for (;;) {
            const int32_t n = reader.Trace(last_, records, 128);
            for (int32_t i = 0; i < n; ++i) {
                const DalvexTraceRecord& r = records[i];
                if (r.sequence > last_ + 1 && last_ != 0) {
                    std::printf("# trace: %llu records lost\n",
                                static_cast<unsigned long long>(r.sequence - last_ - 1));
                }
                last_ = r.sequence;
                const std::string line = dalvex::tools::FormatTraceLine(
                    r.timeMs - startMs_, r.direction == DALVEX_TRACE_WRITE, r.data, r.length);
                std::printf("%s\n", line.c_str());
            }
            if (n < 128) break;
        }
    }

  private:
    const int64_t startMs_;
    uint64_t last_ = 0;
};

void PrintUsage() {
    std::printf(
        "usage: dalvex-read (--port N | --address A --tcp-port P) --model M [--baud B]\n"
        "                   [--count N] [--format text|json] [--trace] [--mode decoder]\n"
        "       dalvex-read --mode slot [--slot S] [(--port N | --address A --tcp-port P)\n"
        "                   --model M [--baud B] [--save]] [--count N] [--format text|json]\n"
        "                   [--trace]\n"
        "       dalvex-read --detect (--port N [--baud B] | --tcp A:P) [--format text|json]\n"
        "\n"
        "Reads a scale through the Dalvex library and prints one line per reading: the\n"
        "status and every value the reading supplies, as numbers with a decimal point.\n"
        "Runs until Ctrl-C or N readings.\n"
        "\n"
        "  --port N       COM port number (the library opens the entry COMN of the working\n"
        "                 directory, else /dev/ttyS<N-1>; for a USB HID scale the entry\n"
        "                 HIDN, else /dev/hidraw<N-1>)\n"
        "  --address A    slot mode: a TCP scale at IPv4 address A instead of a port\n"
        "  --tcp-port P   slot mode: the TCP port of that scale\n"
        "  --slot S       slot mode: the slot 0 to 7 to start [0]\n"
        "  --model M      scale model (0 to %d)\n"
        "  --baud B       line speed, a positive integer [9600]\n"
        "  --count N      stop after N readings [until Ctrl-C]\n"
        "  --format F     text, or json: one object per reading with the time, the status\n"
        "                 and its name, and every field (null when not supplied) [text]\n"
        "  --trace        print every read from and write to the scale before the reading\n"
        "                 it led to: \"trace +MS ms read|write HEX  |TEXT|\", MS since the\n"
        "                 start, TEXT the printable bytes ('.' for others); text format\n"
        "                 only. dalvex-scale-sim --replay plays such a capture back\n"
        "  --save         slot mode: store the given parameters in the slot's file\n"
        "                 Sclpars<S>.sys first; without it the stored parameters are used,\n"
        "                 and given ones must match them\n"
        "  --mode MODE    how the library is driven [decoder]:\n",
        GetScaleRecordCount() - 1);
    for (const Backend& backend : kBackends) {
        std::printf("                   %-8s %s\n", backend.mode, backend.summary);
    }
    std::printf(
        "  --detect       find the model of an unknown scale: listen at each line setting\n"
        "                 the models use with each model's decoder, then, when nothing\n"
        "                 sending by itself was found, send each model's reading request\n"
        "                 (only requests that merely ask for a reading: never a zero, tare\n"
        "                 or price), with a quiet second after each. Prints each model\n"
        "                 whose frames parsed: its line settings, the frames and the last\n"
        "                 reading (json: one object). Standard error states how long the\n"
        "                 scan may take before it starts; it ends by itself\n"
        "  --tcp A:P      with --detect: a scale (or serial converter) at IPv4 address A,\n"
        "                 TCP port P\n"
        "  --list-models  list the library's scale models with their line settings, how\n"
        "                 they are read and what they supply, then exit\n"
        "  --list-ports   list the serial devices, their /dev/serial/by-id names and\n"
        "                 the COMn entries leading to them, then exit\n"
        "  --help         this text\n"
        "  --version      the version of the library in use\n"
        "\n"
        "Exit status: 0 when at least one valid reading (stable, in motion or out of range)\n"
        "was obtained, 1 when none was or the scale could not be opened, 2 for a bad\n"
        "command line.\n");
}

// One line per model of the library's catalogue, e.g.
//   9  Zantor - TAVRO C ou SELVO  8N1 request ReadHW price  net unit_price total_price ...
void PrintModels() {
    static constexpr const char* kFieldNames[DALVEX_FIELD_COUNT_OF_FIELDS] = {
        "status",           "gross",      "tare",        "net",      "count",
        "product_code",     "unit_price", "total_price", "decimals", "average_weight",
        "manufacture_date", "expiry_date"};
    static constexpr char kParity[] = "NOEMS";
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        DalvexModelInfo info{};
        info.size = sizeof info;
        if (!ObtemDescricaoModelo(model, &info)) continue;
        std::string values;
        for (int field = DALVEX_FIELD_GROSS; field < DALVEX_FIELD_COUNT_OF_FIELDS; ++field) {
            if (info.fields & DALVEX_FIELD_BIT(field))
                values += std::string(" ") + kFieldNames[field];
        }
        std::string commands;
        for (const auto& [bit, command] :
             {std::pair{DALVEX_COMMAND_PRICE, "price"}, std::pair{DALVEX_COMMAND_ZERO, "zero"},
              std::pair{DALVEX_COMMAND_TARE, "tare"}}) {
            if (info.commands & static_cast<uint32_t>(bit)) {
                commands += (commands.empty() ? "" : ",") + std::string(command);
            }
        }
        // A USB HID scale has no line settings.
        std::string line = "HID";
        if (info.link != DALVEX_LINK_HID) {
            line = std::to_string(info.dataBits) +
                   (info.parity < sizeof kParity - 1 ? kParity[info.parity] : '?') +
                   (info.stopBits == 2 ? "2" : "1");
        }
        std::printf("%2d  %-38s %-3s %-8s %-17s %-6s%s\n", model, info.name, line.c_str(),
                    info.exchange == DALVEX_EXCHANGE_REQUEST ? "request" : "stream", info.decoder,
                    commands.empty() ? "-" : commands.c_str(), values.c_str());
    }
}

// Adds the program name and hands back a value for main to return, so an error exit is a single
// statement.
int Fail(const std::string& message, int code) {
    return dalvex::tools::Fail("dalvex-read", message, code);
}

// A text as a JSON string: quotes and backslashes escaped, control bytes as \u00XX, the rest
// (the catalogue's UTF-8 names included) as it is.
std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// --detect: tries every model of the catalogue and prints those whose frames parsed.
int RunDetection(const dalvex::reader::DetectOptions& options, bool json) {
    using dalvex::reader::DetectPlan;
    using dalvex::reader::DetectResult;
    using dalvex::reader::Finding;
    const dalvex::reader::ProbeBudgets budgets;
    const DetectPlan plan = dalvex::reader::PlanDetection(options, budgets);
    const std::string link =
        options.address.empty()
            ? "COM" + std::to_string(options.port) + " at " + std::to_string(options.baud) + " baud"
            : options.address + ":" + std::to_string(options.tcpPort);
    std::fprintf(stderr,
                 "dalvex-read: looking for the scale on %s: listening for %d models at %d "
                 "line settings, then asking %d; this ends within %d s\n",
                 link.c_str(), plan.streamModels, plan.framings, plan.requestModels,
                 plan.boundSeconds);
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    const auto started = std::chrono::steady_clock::now();
    const DetectResult result =
        dalvex::reader::Detect(options, budgets, [showProgress](const DalvexModelInfo& info) {
            if (showProgress)
                std::fprintf(stderr, "  trying model %d, %s\n", info.model, info.name);
        });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result.error.empty()) return Fail(result.error, 1);

    const auto exchange = [](const Finding& f) {
        return f.info.exchange == DALVEX_EXCHANGE_REQUEST ? "request" : "stream";
    };
    if (json) {
        std::string out = "{\"link\":" + JsonString(link) +
                          ",\"bound_seconds\":" + std::to_string(plan.boundSeconds) +
                          ",\"asked\":" + (result.asked ? "true" : "false") + ",\"models\":[";
        const auto when = std::chrono::system_clock::now();
        for (std::size_t i = 0; i < result.found.size(); ++i) {
            const Finding& f = result.found[i];
            out += (i == 0 ? "" : ",");
            out += "{\"model\":" + std::to_string(f.info.model) +
                   ",\"name\":" + JsonString(f.info.name) +
                   ",\"line_settings\":" + JsonString(dalvex::reader::FramingText(f.info)) +
                   ",\"data_bits\":" + std::to_string(f.info.dataBits) +
                   ",\"parity\":" + std::to_string(f.info.parity) +
                   ",\"stop_bits\":" + std::to_string(f.info.stopBits == 2 ? 2 : 1) +
                   ",\"exchange\":\"" + exchange(f) + "\",\"frames\":" + std::to_string(f.frames) +
                   ",\"stable\":" + std::to_string(f.stable) +
                   ",\"reading\":" + JsonLine(f.reading, when) + "}";
        }
        std::printf("%s]}\n", out.c_str());
    } else {
        // Models that never read stable come last, as "weak": a scale at rest reads stable in
        // its own protocol.
        for (const Finding& f : result.found) {
            std::printf("%smodel %d  %s  %s %s  frames %d  %s\n", f.stable > 0 ? "" : "weak ",
                        f.info.model, f.info.name, dalvex::reader::FramingText(f.info).c_str(),
                        exchange(f), f.frames, TextLine(f.reading).c_str());
        }
    }
    std::fflush(stdout);
    std::fprintf(
        stderr, "dalvex-read: scan took %.1f s%s\n", seconds,
        result.asked ? "" : "; a scale sending by itself was heard, so no request was sent");
    if (result.found.empty()) return Fail("no model's frames parsed on " + link, 1);
    return 0;
}

// "A.B.C.D:PORT" of --tcp.
bool ParseTcpTarget(std::string_view value, std::string& address, int32_t& port) {
    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return false;
    address = std::string(value.substr(0, colon));
    std::string stored;
    return dalvex::reader::StoredAddress(address, stored) &&
           dalvex::tools::ParseInteger(value.substr(colon + 1), 1, 9999, port);
}

}  // namespace

int main(int argc, char** argv) {
    ReaderOptions options;
    int32_t count = 0;  // 0: until Ctrl-C
    bool json = false;
    bool detect = false;
    bool backendChosen = false;
    dalvex::reader::DetectOptions detectOptions;
    const Backend* backend = &kBackends[0];

    dalvex::tools::Options args(argc, argv);
    while (args.Next()) {
        const std::string_view name = args.Name();
        std::string error;
        if (dalvex::tools::IsHelp(name)) {
            PrintUsage();
            return 0;
        }
        if (name == "--list-models") {
            PrintModels();
            return 0;
        }
        if (name == "--list-ports") {
            dalvex::reader::PrintSerialDevices(dalvex::reader::ListSerialDevices(), stdout);
            return 0;
        }
        if (dalvex::tools::IsVersion(name)) {
            // The library's own version: the one this program runs against.
            dalvex::tools::PrintVersion("dalvex-read", DALVEX_VERSION_STRING);
            return 0;
        }
        if (name == "--save") {
            if (!args.NoValue(error)) return Fail(error, 2);
            options.save = true;
            continue;
        }
        if (name == "--detect") {
            if (!args.NoValue(error)) return Fail(error, 2);
            detect = true;
            continue;
        }
        if (name == "--trace") {
            if (!args.NoValue(error)) return Fail(error, 2);
            options.trace = true;
            continue;
        }
        if (name != "--port" && name != "--model" && name != "--baud" && name != "--count" &&
            name != "--mode" && name != "--slot" && name != "--address" && name != "--tcp-port" &&
            name != "--format" && name != "--tcp") {
            return Fail(dalvex::tools::UnknownOption(name), 2);
        }
        std::string_view value;
        if (!args.Value(value, error)) return Fail(error, 2);
        const std::string shown(value);
        if (name == "--port") {
            if (!dalvex::tools::ParseInteger(value, 1, INT32_MAX, options.port)) {
                return Fail("bad port '" + shown + "': expected a positive integer (n of COMn)", 2);
            }
        } else if (name == "--slot") {
            if (!dalvex::tools::ParseSlot(value, options.slot)) {
                return Fail("bad slot '" + shown + "': slots are 0 to 7", 2);
            }
        } else if (name == "--address") {
            if (value.empty()) return Fail("bad address '': expected an IPv4 address", 2);
            options.address = shown;
        } else if (name == "--tcp-port") {
            if (!dalvex::tools::ParseInteger(value, 1, 9999, options.tcpPort)) {
                return Fail("bad TCP port '" + shown + "': expected 1 to 9999", 2);
            }
        } else if (name == "--model") {
            if (!dalvex::tools::ParseModel(value, options.model) ||
                options.model >= GetScaleRecordCount()) {
                return Fail("unknown model " + shown + ": " + dalvex::reader::ModelRange(), 2);
            }
        } else if (name == "--baud") {
            if (!dalvex::tools::ParseSpeed(value, options.baud)) {
                return Fail("bad speed '" + shown + "': expected a positive integer", 2);
            }
        } else if (name == "--count") {
            if (!dalvex::tools::ParseInteger(value, 1, INT32_MAX, count)) {
                return Fail("bad count '" + shown + "': expected a positive integer", 2);
            }
        } else if (name == "--format") {
            if (value != "text" && value != "json") {
                return Fail("unknown format '" + shown + "': text or json", 2);
            }
            json = value == "json";
        } else if (name == "--tcp") {
            if (!ParseTcpTarget(value, detectOptions.address, detectOptions.tcpPort)) {
                return Fail("bad TCP scale '" + shown +
                                "': expected an IPv4 address and a port 1 to 9999, "
                                "e.g. 192.168.0.10:4001",
                            2);
            }
        } else if (name == "--mode") {
            backendChosen = true;
            backend = nullptr;
            for (const Backend& candidate : kBackends) {
                if (value == candidate.mode) backend = &candidate;
            }
            if (backend == nullptr) return Fail("unknown mode '" + shown + "' (see --help)", 2);
        }
    }
    if (detect) {
        if (options.model >= 0 || count != 0 || backendChosen || options.save || options.trace ||
            !options.address.empty() || options.tcpPort != 0) {
            return Fail(
                "--detect takes --port N or --tcp A:P, --baud and --format only (see --help)", 2);
        }
        if ((options.port > 0) == !detectOptions.address.empty()) {
            return Fail("--detect needs one of --port N or --tcp A:P", 2);
        }
        detectOptions.port = options.port;
        detectOptions.baud = options.baud;
        return RunDetection(detectOptions, json);
    }
    if (!detectOptions.address.empty()) {
        return Fail(
            "--tcp goes with --detect; reading a TCP scale is --mode slot --address A "
            "--tcp-port P",
            2);
    }
    const bool slotMode = backend->make == dalvex::reader::MakeSlotBackend;
    const bool linkGiven = options.port > 0 || !options.address.empty();
    if (options.port > 0 && !options.address.empty()) {
        return Fail("--port and --address exclude each other", 2);
    }
    if (!slotMode && (!linkGiven || options.model < 0)) {
        return Fail("--port and --model are required (see --help)", 2);
    }
    if (!slotMode && !options.address.empty()) {
        return Fail("--address needs --mode slot: the decoder mode opens serial ports only", 2);
    }
    if (!slotMode && options.save) {
        return Fail("--save needs --mode slot: the decoder mode stores nothing", 2);
    }
    if (slotMode && linkGiven != (options.model >= 0)) {
        return Fail("--port (or --address) and --model go together (see --help)", 2);
    }
    if (options.save && !linkGiven) {
        return Fail("--save needs the parameters to store: --port (or --address) and --model", 2);
    }

    if (options.trace && json) {
        return Fail("--trace prints text lines: use it with --format text", 2);
    }

    TracePrinter tracePrinter;
    std::unique_ptr<ReadingBackend> reader = backend->make(options);
    std::string error;
    switch (reader->Open(error)) {
        case dalvex::reader::OpenFailure::kNone:
            break;
        case dalvex::reader::OpenFailure::kUsage:
            return Fail(error, 2);
        case dalvex::reader::OpenFailure::kRuntime:
            return Fail(error, 1);
    }
    InstallSignals();

    bool anyValid = false;
    for (int32_t done = 0; (count == 0 || done < count) && !stopRequested.load(); ++done) {
        const dalvex::reader::Reading reading = reader->Next();
        const auto when = std::chrono::system_clock::now();
        anyValid = anyValid || Valid(reading.status);
        if (options.trace) tracePrinter.PrintNew(*reader);
        const std::string line = json ? JsonLine(reading, when) : TextLine(reading);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    if (!anyValid) return Fail("no valid reading was obtained", 1);
    return 0;
}
