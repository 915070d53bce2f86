// dalvexd's settings: the command line and the configuration file, which take the same names
// ("--listen 127.0.0.1:8420" on the command line is "listen = 127.0.0.1:8420" in the file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalvexd {

struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

struct Options {
    std::string dataDir = "/var/lib/dalvex";
    Endpoint listen{"127.0.0.1", 8420};
    std::string tokenFile;
    // Origins (scheme://host[:port]) of web applications allowed to change things and open
    // the stream, beside the daemon's own page.
    std::vector<std::string> allowedOrigins;
    // Host names clients may use for the daemon beside its address and "localhost".
    std::vector<std::string> allowedHosts;
    bool demo = false;
    bool help = false;
    // Checks the audit trail's chain and exits (0 it holds, 1 it does not).
    bool verifyAudit = false;
    // The audit trail: records older than this many days are removed (0: kept for ever); the
    // running daemon checks the whole chain every auditCheckSeconds.
    int auditRetentionDays = 0;
    int auditCheckSeconds = 60;
    bool version = false;

    // MQTT: off while no broker is set.
    std::optional<Endpoint> mqtt;
    std::string node;  // default: the host name
    std::string mqttUser;
    // From mqtt-password-file, or the configuration file when only this user may read it;
    // never logged.
    std::string mqttPassword;
    std::string mqttCaFile;
    std::string mqttCertFile;
    std::string mqttKeyFile;
    bool mqttPriceSet = false;
    int mqttHeartbeatSeconds = 30;

    // Limits. Connections that read or answer requests, and WebSocket streams, have budgets
    // of their own, so that neither kind can take the other's place; one client address may
    // hold at most maxPeerConnections of both together. Past a limit a client gets 503.
    std::size_t maxConnections = 256;
    std::size_t maxStreams = 64;
    std::size_t maxPeerConnections = 32;
    std::size_t maxBodyBytes = 16 * 1024;
    // A request's header must have come within headerTimeoutSeconds (also the longest a kept
    // connection may wait idle for its next request), the whole request within
    // requestTimeoutSeconds.
    int headerTimeoutSeconds = 5;
    int requestTimeoutSeconds = 10;
    int pollIntervalMs = 5;
};

// Reads the command line (argv[1..]); a "--config FILE" among it is read first and the other
// options override it. False with `error` set on an unknown option, a missing or bad value, or
// an unreadable file.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// Reads "key = value" lines ('#' starts a comment) into `options`.
bool ReadConfigFile(const std::string& path, Options& options, std::string& error);

// The first line of a file that holds a secret (the MQTT password): a regular file owned by
// this user that nobody else may read (mode 0600 or stricter), as the access token's. False
// with `error` (naming it as `what`) otherwise.
bool ReadPrivateFirstLine(const std::string& path, const std::string& what, std::string& line,
                          std::string& error);

// "HOST:PORT" or "[V6]:PORT" with a port 0 to 65535 (0 for listening: any free port).
bool ParseEndpoint(const std::string& text, Endpoint& endpoint);

std::string Usage();

}  // namespace dalvexd
