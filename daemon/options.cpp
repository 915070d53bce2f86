/*
 * Fills an Options from the configuration file and the command line, and parses the endpoints and
 * private files they name. ParseOptions has ReadConfigFile read the configuration file first and
 * then walks the arguments; both hand name and value pairs to Apply, which checks a value and
 * stores it. A later pair for a single-valued setting replaces the earlier one, which is how the
 * command line overrides the file. These steps return false with a sentence in `error` on failure,
 * and what was applied before the failure stays in the Options.
 */
#include "options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

namespace dalvexd {
namespace {

// The whole text must be one decimal number: "30" passes, while "30s", " 30" and an empty text
// fail. from_chars stores the number before the range is tested, so after false `value` may be out
// of range and must not be used.
bool ParseInt(const std::string& text, long min, long max, long& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last && value >= min && value <= max;
}

// Whether `info` is of a file only this user can read: its own, and no permission for its
// group or others (mode 0600 or stricter).
bool Private(const struct stat& info) {
    // 077 masks the bits of the group and of others: 0600 & 077 is 0, while 0640 & 077 is 040 and
    // fails.
    return (info.st_mode & 077) == 0 && info.st_uid == geteuid();
}

// '\r' counts as blank, so that a file with CRLF line ends gives the same names and values as one
// with LF. A text of blanks only becomes empty.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One setting by its name (without "--"). `fromFile` allows the settings that must not appear
// on a command line (which other users can list); `privateFile` tells that the file is readable
// by this user only, as a secret in it must be.
bool Apply(const std::string& name, const std::string& value, bool fromFile, bool privateFile,
           Options& o, std::string& error) {
    long number = 0;
    const auto bad = [&] {
        error = "bad value for " + name + ": \"" + value + "\"";
        return false;
    };
    if (name == "data-dir") {
        o.dataDir = value;
    } else if (name == "listen") {
        if (!ParseEndpoint(value, o.listen)) return bad();
    } else if (name == "token-file") {
        o.tokenFile = value;
    } else if (name == "allow-origin") {
        // Appended, not replaced: origins given in the file and on the command line add up, as do
        // the host names below.
        o.allowedOrigins.push_back(value);
    } else if (name == "allow-host") {
        o.allowedHosts.push_back(value);
    } else if (name == "mqtt") {
        // Parsed into a local, so that a refused value leaves o.mqtt as it was. Port 0, which
        // ParseEndpoint accepts for listening, is no port to reach a broker on.
        Endpoint broker;
        if (!ParseEndpoint(value, broker) || broker.port == 0) return bad();
        o.mqtt = broker;
    } else if (name == "node") {
        // '/' separates the levels of an MQTT topic, and '+' and '#' are its wildcards.
        if (value.empty() || value.find_first_of("/+#") != std::string::npos) return bad();
        o.node = value;
    } else if (name == "mqtt-user") {
        o.mqttUser = value;
    } else if (name == "mqtt-password" && fromFile) {
        if (!privateFile) {
            error =
                "mqtt-password in a file that others may read: keep the password in a file of "
                "mode 0600 owned by this user, named with mqtt-password-file (or make this "
                "file so)";
            return false;
        }
        o.mqttPassword = value;
    } else if (name == "mqtt-password-file") {
        if (!ReadPrivateFirstLine(value, "the MQTT password file", o.mqttPassword, error)) {
            return false;
        }
    } else if (name == "mqtt-cafile") {
        o.mqttCaFile = value;
    } else if (name == "mqtt-certfile") {
        o.mqttCertFile = value;
    } else if (name == "mqtt-keyfile") {
        o.mqttKeyFile = value;
    } else if (name == "mqtt-price-set") {
        if (value != "true" && value != "false") return bad();
        o.mqttPriceSet = value == "true";
    } else if (name == "mqtt-heartbeat") {
        // The upper bound also keeps the cast below from losing anything: the number is a long and
        // the field an int. The same holds for the other numeric settings.
        if (!ParseInt(value, 1, 3600, number)) return bad();
        o.mqttHeartbeatSeconds = static_cast<int>(number);
    } else if (name == "audit-retention-days") {
        if (!ParseInt(value, 0, 36500, number)) return bad();
        o.auditRetentionDays = static_cast<int>(number);
    } else if (name == "audit-check-interval") {
        if (!ParseInt(value, 1, 86400, number)) return bad();
        o.auditCheckSeconds = static_cast<int>(number);
    } else if (name == "max-connections") {
        if (!ParseInt(value, 1, 100000, number)) return bad();
        o.maxConnections = static_cast<std::size_t>(number);
    } else if (name == "max-streams") {
        if (!ParseInt(value, 1, 100000, number)) return bad();
        o.maxStreams = static_cast<std::size_t>(number);
    } else if (name == "max-peer-connections") {
        if (!ParseInt(value, 1, 100000, number)) return bad();
        o.maxPeerConnections = static_cast<std::size_t>(number);
    } else if (name == "header-timeout") {
        if (!ParseInt(value, 1, 600, number)) return bad();
        o.headerTimeoutSeconds = static_cast<int>(number);
    } else if (name == "max-body") {
        // 1 << 20 is 1048576 bytes (1 MiB).
        if (!ParseInt(value, 64, 1 << 20, number)) return bad();
        o.maxBodyBytes = static_cast<std::size_t>(number);
    } else if (name == "request-timeout") {
        if (!ParseInt(value, 1, 600, number)) return bad();
        o.requestTimeoutSeconds = static_cast<int>(number);
    } else {
        // A mqtt-password from the command line ends here too: its branch asks for fromFile, so
        // without it the name is as unknown as a misspelt one.
        error = "unknown setting: " + name;
        return false;
    }
    return true;
}

}  // namespace

bool ReadPrivateFirstLine(const std::string& path, const std::string& what, std::string& line,
                          std::string& error) {
    // Not blocking: a FIFO in the file's place must not hold up the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link, so a link is
    // refused here just as a missing file is.
    if (fd < 0) {
        error = "cannot open " + what + " " + path;
        return false;
    }
    struct stat info {};
    // The checks look at the open descriptor, not at the path, so they hold for the very file that
    // is read even if the path is replaced meanwhile.
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::string text;
    if (regular && Private(info)) {
        char buffer[4096];
        // One read of at most 4096 bytes, made only once both checks have passed; a first line
        // longer than that is cut there.
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (!regular) {
        error = what + " " + path + " is not a regular file";
        return false;
    }
    if (!Private(info)) {
        error = what + " " + path + " must belong to this user with mode 0600";
        return false;
    }
    // "secret\r\n" gives "secret". With no line end find_first_of returns npos and the whole text
    // is the line.
    line = text.substr(0, text.find_first_of("\r\n"));
    return true;
}

bool ParseEndpoint(const std::string& text, Endpoint& endpoint) {
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[::1]:8420" splits into "[::1]" and "8420", and the host is stored as "::1".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        // Fewer than three characters can only be "[" or "[]", which hold no address.
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    long port = 0;
    if (!ParseInt(text.substr(colon + 1), 0, 65535, port)) return false;
    // Stored only after both parts have passed, so a false return leaves the endpoint untouched.
    endpoint.host = host;
    endpoint.port = static_cast<uint16_t>(port);
    return true;
}

bool ReadConfigFile(const std::string& path, Options& options, std::string& error) {
    std::ifstream in(path);
    struct stat info {};
    if (!in || stat(path.c_str(), &info) != 0) {
        error = "cannot read " + path;
        return false;
    }
    const bool privateFile = Private(info);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A '#' starts a comment wherever it stands in the line, so a value cannot contain one.
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected name = value";
            return false;
        }
        // Split at the first '=', so the value may contain more of them: "a = b=c" gives "a" and
        // "b=c".
        const std::string name = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        // Handled here because Apply does not know the name: on the command line it is a flag
        // without a value. Anything but "true" turns it off.
        if (name == "demo") {
            options.demo = value == "true";
        } else if (!Apply(name, value, true, privateFile, options, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    // The configuration file first, whatever its place.
    for (int i = 1; i + 1 < argc; ++i) {
        // Stopping at i + 1 < argc keeps argv[i + 1] inside the arguments. A "--config" in last
        // place is passed over here and reported by the loop below as lacking its value.
        if (std::string(argv[i]) == "--config" && !ReadConfigFile(argv[i + 1], options, error)) {
            return false;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--verify-audit") {
            options.verifyAudit = true;
        } else if (arg == "--mqtt-price-set") {
            options.mqttPriceSet = true;
        } else if (arg.rfind("--", 0) == 0) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            // The first loop has read the file already; ++i above has stepped over its name, which
            // would otherwise count as an unexpected argument.
            if (arg == "--config") continue;
            if (!Apply(arg.substr(2), value, false, false, options, error)) return false;
        } else {
            error = "unexpected argument: " + arg;
            return false;
        }
    }
    // Comes after both sources, so the host name is used only when neither gave a node. The buffer
    // is zeroed and its last byte is kept from gethostname, so the text is terminated even if the
    // name was cut.
    if (options.node.empty()) {
        char host[256] = {};
        options.node = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "dalvex";
    }
    return true;
}

std::string Usage() {
    return "usage: dalvexd [--config FILE] [--data-dir DIR] [--listen ADDR:PORT]\n"
           "               [--token-file FILE] [--allow-origin ORIGIN]... [--allow-host NAME]...\n"
           "               [--mqtt HOST:PORT] [--node NAME] [--mqtt-user USER]\n"
           "               [--mqtt-password-file FILE] [--mqtt-cafile FILE]\n"
           "               [--mqtt-certfile FILE --mqtt-keyfile FILE] [--mqtt-price-set]\n"
           "               [--mqtt-heartbeat SECONDS] [--max-connections N] [--max-streams N]\n"
           "               [--max-peer-connections N] [--max-body BYTES]\n"
           "               [--header-timeout SECONDS] [--request-timeout SECONDS]\n"
           "               [--audit-retention-days DAYS] [--audit-check-interval SECONDS]\n"
           "               [--demo]\n"
           "       dalvexd [--data-dir DIR] --verify-audit\n"
           "       dalvexd --help | --version\n"
           "\n"
           "Reads the scales configured in DIR (Sclpars<n>.sys) and serves their readings over\n"
           "HTTP and WebSocket on ADDR:PORT [127.0.0.1:8420], and over MQTT when a broker is\n"
           "given. --demo plays two simulated scales in a temporary directory.\n"
           "Sale weighings are recorded in DIR/audit.db; --verify-audit checks its chain of\n"
           "records and names the first that does not hold.\n"
           "Exit status: 0 after a clean stop, 1 when it cannot start, 2 for a bad command line\n"
           "or configuration file; with --verify-audit 0 when the chain holds, 1 when not.\n"
           "See dalvexd(8).\n";
}

}  // namespace dalvexd
