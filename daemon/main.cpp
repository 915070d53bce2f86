// dalvexd: one process owns the scales and serves their readings to every program that needs
// them, over HTTP and WebSocket on a local port and over MQTT across sites.
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "access.h"
#include "audit_store.h"
#include "audit_trail.h"
#include "dalvex/Dalvex.h"
#include "demo.h"
#include "http_server.h"
#include "json_text.h"
#include "mqtt_bridge.h"
#include "options.h"
#include "scale_board.h"

namespace {

using namespace dalvexd;
namespace asio = boost::asio;

int Fail(const std::string& message) {
    std::fprintf(stderr, "dalvexd: %s\n", message.c_str());
    return 1;
}

// Descriptors beside the connections: the slots' links, the MQTT connection, the library's,
// the log (the server keeps kSpareDescriptors of them free).
constexpr rlim_t kDescriptorReserve = 64;

// Raises the soft descriptor limit as far as the connection budgets need (the hard limit, the
// unit's LimitNOFILE, caps it), and says so when even that falls short: past it, connections
// wait in the listen queue until others close.
void FitDescriptorLimit(const Options& options) {
    const rlim_t needed =
        options.maxConnections + options.maxStreams + kMaxRefusals + kDescriptorReserve;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    if (limit.rlim_cur < needed) {
        std::fprintf(stderr,
                     "dalvexd: the descriptor limit %llu is below the %llu that --max-connections, "
                     "--max-streams and the rest need; connections past it wait\n",
                     static_cast<unsigned long long>(limit.rlim_cur),
                     static_cast<unsigned long long>(needed));
    }
}

// Tells systemd the daemon is alive at half its watchdog interval, while the io thread runs.
void KeepWatchdog(asio::steady_timer& timer, std::chrono::microseconds interval) {
    timer.expires_after(interval / 2);
    timer.async_wait([&timer, interval](const boost::system::error_code& error) {
        if (error) return;
        sd_notify(0, "WATCHDOG=1");
        KeepWatchdog(timer, interval);
    });
}

// The audit trail's file in the data directory.
std::string AuditPath(const Options& options) { return options.dataDir + "/audit.db"; }

// dalvexd --verify-audit: the whole chain, checked from its first record to its last.
int VerifyAudit(const Options& options) {
    AuditStore store;
    std::string error;
    if (!store.Open(AuditPath(options), true, error)) return Fail(error);
    const ChainCheck check = store.Verify();
    if (!check.holds) {
        std::printf("%s: does not hold: %s\n", AuditPath(options).c_str(), check.problem.c_str());
        return 1;
    }
    std::printf("%s: the chain holds: %lld records, the last %lld\n", AuditPath(options).c_str(),
                static_cast<long long>(check.records), static_cast<long long>(check.lastId));
    return 0;
}

int Run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        // A mistake on the command line or in the configuration file: exit status 2, as the
        // other programs of the package give for a usage error.
        std::fputs(Usage().c_str(), stderr);
        Fail(error);
        return 2;
    }
    if (options.help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("dalvexd %s\n", DALVEX_VERSION_STRING);
        return 0;
    }
    if (options.verifyAudit) return VerifyAudit(options);
    std::string token;
    if (!options.tokenFile.empty() && !LoadToken(options.tokenFile, token, error)) {
        return Fail(error);
    }
    if (!IsLoopbackHost(options.listen.host) && token.empty()) {
        return Fail("listening on " + options.listen.host +
                    " (not loopback) needs an access token: --token-file FILE (mode 0600)");
    }

    std::optional<Demo> demo;
    if (options.demo) {
        demo.emplace();
        if (!demo->Prepare(argv[0], options.dataDir, error)) return Fail(error);
    }
    // The library reads the slots' parameter files and COM<n> links from the working directory.
    if (chdir(options.dataDir.c_str()) != 0) {
        return Fail("cannot enter the data directory " + options.dataDir + ": " +
                    std::strerror(errno));
    }
    if (demo && !demo->Store(error)) return Fail(error);

    FitDescriptorLimit(options);
    asio::io_context io(1);
    // Declared before the board, which records in it until its own end.
    AuditTrail trail(io, {AuditPath(options), options.node, options.auditRetentionDays,
                          options.auditCheckSeconds});
    if (!trail.Open(error)) {
        // Readings are served without it; weighings are refused until it can be written.
        std::fprintf(stderr,
                     "dalvexd: the audit trail cannot be written, weighings are refused: %s\n",
                     ValidUtf8(error).c_str());
    }
    ScaleBoard board(io, options.pollIntervalMs);
    board.AttachWeighings(trail, options.node);
    AccessPolicy access(options, token);
    HttpServer server(io, board, access, options);
    if (!server.Listen(error)) return Fail(error);
    access.SetPort(server.Port());
    std::unique_ptr<MqttBridge> mqtt;
    if (options.mqtt) {
        mqtt = std::make_unique<MqttBridge>(io, board, options);
        if (!mqtt->Start(error)) return Fail(error);
    }

    const std::string url =
        "http://" +
        (options.listen.host.find(':') == std::string::npos ? options.listen.host
                                                            : "[" + options.listen.host + "]") +
        ":" + std::to_string(server.Port()) + "/";
    // What `systemctl status` shows: how many slots are read, and where the daemon serves.
    bool ready = false;
    std::string status;
    const auto tellStatus = [&] {
        const ScaleBoard::SlotCounts counts = board.Counts();
        std::string text = std::to_string(counts.reading) + " of " +
                           std::to_string(counts.configured) + " slots reading";
        if (counts.opening > 0) text += ", " + std::to_string(counts.opening) + " opening";
        if (counts.reconnecting > 0) {
            text += ", " + std::to_string(counts.reconnecting) + " reconnecting";
        }
        text += "; serving " + url;
        if (text == status) return;
        status = text;
        sd_notify(0, ("STATUS=" + text).c_str());
    };
    const uint64_t statusListener = board.Subscribe([&](int, const auto&) {
        if (ready) tellStatus();
    });

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        board.Unsubscribe(statusListener);
        sd_notify(0, "STOPPING=1\nSTATUS=stopping");
        server.Close();
        if (mqtt) mqtt->Stop();
        board.Shutdown();
        trail.Stop();
        io.stop();
    });
    asio::steady_timer watchdog(io);
    uint64_t watchdogUsec = 0;
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0) {
        KeepWatchdog(watchdog, std::chrono::microseconds(watchdogUsec));
    }
    trail.Start();
    board.Start([&] {
        std::printf("dalvexd: listening on %s (data %s)\n", url.c_str(), options.dataDir.c_str());
        std::fflush(stdout);
        ready = true;
        tellStatus();
        sd_notify(0, "READY=1");
    });
    // A handler that throws (a fault of the daemon's own) loses its one request or message,
    // never the daemon: it is logged and the io thread runs on.
    for (;;) {
        try {
            io.run();
            break;
        } catch (const std::exception& fault) {
            std::fprintf(stderr, "dalvexd: internal error, one request or message dropped: %s\n",
                         fault.what());
        }
    }
    board.Unsubscribe(statusListener);
    if (mqtt) mqtt->Stop();
    server.Close();
    board.Shutdown();
    trail.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that vanishes mid-write must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
