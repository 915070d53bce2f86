// dalvex-scale-sim: plays a weighing scale on a pseudo-terminal or a TCP port, for trying the
// library and its tools without hardware. One thread: a poll() loop over the signal pipe,
// standard input (line commands) and the transport, with a tick for continuous models.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "dalvex/Dalvex.h"
#include "scale_simulator/frames.h"
#include "scale_simulator/replay.h"
#include "scale_simulator/settings.h"
#include "scale_simulator/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using dalvex::sim::Protocol;
using dalvex::sim::SimConfig;
using dalvex::sim::Transport;

// How often a request/answer model looks for a reader that came or went.
constexpr std::chrono::milliseconds kHousekeeping{50};

// SIGINT, SIGTERM and SIGHUP are turned into a byte on this pipe, which the loop watches.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A SIGINT or SIGHUP ignored by whoever started us stays ignored, as a shell wants
        // for a background job: Ctrl-C then reaches the foreground program only.
        struct sigaction inherited {};
        if (sig != SIGTERM && sigaction(sig, nullptr, &inherited) == 0 &&
            inherited.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(sig, &action, nullptr) != 0) return false;
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void Say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    if (!line.empty() && line.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Simulator {
  public:
    Simulator(SimConfig config, std::unique_ptr<Transport> transport)
        : config_(std::move(config)),
          transport_(std::move(transport)),
          protocol_(config_.model->MakeProtocol()),
          session_(transport_->Session()) {}

    // Runs until a stop signal or the quit command.
    void Run() {
        auto nextTick = Clock::now() + config_.interval;
        bool stdinOpen = true;
        for (;;) {
            NoticePeer();
            pollfd fds[3] = {{signalPipe[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
            if (stdinOpen) fds[1].fd = STDIN_FILENO;
            fds[2].fd = transport_->WaitFd();

            auto wait = config_.model->continuous
                            ? std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now())
                            : kHousekeeping;
            if (wait > kHousekeeping) wait = kHousekeeping;
            if (wait.count() < 0) wait = std::chrono::milliseconds(0);
            if (poll(fds, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
                Say(std::string("poll failed: ") + std::strerror(errno));
                return;
            }
            if (fds[0].revents != 0) {
                Say("stop requested");
                return;
            }
            if (fds[1].revents != 0 && !ReadCommands(stdinOpen)) return;
            if (fds[2].fd >= 0 && fds[2].revents != 0) {
                const std::string bytes = transport_->OnReadable();
                NoticePeer();
                if (!bytes.empty() && !HeardAtThisSpeed()) {
                    // A scale set to another speed hears only noise.
                } else if (!bytes.empty()) {
                    const dalvex::sim::Reply reply = protocol_->Receive(bytes, config_.state);
                    transport_->Send(reply.bytes);
                    if (!reply.note.empty()) Say(reply.note);
                }
            }
            const auto now = Clock::now();
            if (now >= nextTick) {
                // A request/answer model may hold bytes for later (a late or split answer).
                if (transport_->HasPeer()) transport_->Send(protocol_->Tick(config_.state));
                nextTick += config_.interval;
                if (nextTick < now) nextTick = now + config_.interval;
            }
        }
    }

  private:
    // False, with a note, when the scale listens at one speed and the reader's line runs at
    // another.
    bool HeardAtThisSpeed() {
        const int32_t speed = transport_->LineSpeed();
        if (!config_.strictBaud || speed == 0 || speed == config_.baud) return true;
        Say("request at " + std::to_string(speed) + " baud not heard (the scale runs at " +
            std::to_string(config_.baud) + ")");
        return false;
    }

    // A new reader starts a new conversation: no half-received request carries over.
    void NoticePeer() {
        transport_->Refresh();
        if (transport_->Session() != session_) {
            session_ = transport_->Session();
            protocol_ = config_.model->MakeProtocol();
            Say("reader connected");
        } else if (hadPeer_ && !transport_->HasPeer()) {
            Say("reader gone");
        }
        hadPeer_ = transport_->HasPeer();
    }

    // Reads what standard input has and applies each complete line. False on quit. The end
    // of standard input only stops the commands: the scale goes on (e.g. under </dev/null).
    bool ReadCommands(bool& stdinOpen) {
        char chunk[512];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) stdinOpen = false;
            return true;
        }
        input_.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = input_.find('\n')) != std::string::npos;) {
            std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto result = dalvex::sim::ApplyCommand(line, *config_.model, config_.state);
            if (!result.text.empty()) Say(result.text);
            if (result.quit) return false;
        }
        return true;
    }

    SimConfig config_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<Protocol> protocol_;
    uint64_t session_;
    bool hadPeer_ = false;
    std::string input_;
};

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kProgram = "dalvex-scale-sim";
    SimConfig config;
    std::string error;
    if (!dalvex::sim::ParseOptions(argc, argv, config, error)) {
        return dalvex::tools::Fail(kProgram, error);
    }
    if (config.help) {
        std::fputs(dalvex::sim::Usage().c_str(), stdout);
        return 0;
    }
    if (config.version) {
        dalvex::tools::PrintVersion(kProgram, DALVEX_VERSION_STRING);
        return 0;
    }
    if (!InstallSignals()) {
        return dalvex::tools::Fail(
            kProgram, std::string("cannot install signal handlers: ") + std::strerror(errno), 1);
    }
    std::vector<dalvex::tools::TraceLine> replay;
    if (!config.replay.empty() && !dalvex::sim::LoadTrace(config.replay, replay, error)) {
        return dalvex::tools::Fail(kProgram, error, 1);
    }
    std::unique_ptr<Transport> transport =
        config.link.empty() ? dalvex::sim::OpenTcpTransport(config.tcpPort, error)
                            : dalvex::sim::OpenPtyTransport(config.link, config.force, error);
    if (transport == nullptr) return dalvex::tools::Fail(kProgram, error, 1);
    if (!replay.empty()) {
        Say("ready: " + transport->Describe() + " replaying " + config.replay + " (" +
            std::to_string(replay.size()) + " records)");
        dalvex::sim::RunReplay(replay, config.loop, *transport, signalPipe[0], Say);
        transport.reset();
        close(signalPipe[0]);
        close(signalPipe[1]);
        Say("stopped");
        return 0;
    }
    Say("ready: " + transport->Describe() + " model " + std::to_string(config.model->model) + " (" +
        config.model->description + "), " + std::to_string(config.baud) + " baud");
    Say(dalvex::sim::DescribeState(*config.model, config.state));
    {
        Simulator simulator(std::move(config), std::move(transport));
        simulator.Run();
    }
    close(signalPipe[0]);
    close(signalPipe[1]);
    Say("stopped");
    return 0;
}
