// dalvexd's figures (a program, not a Google Benchmark: it measures a separate process):
//  1. CPU of the daemon at idle: eight scales streaming an unchanged weight, no clients;
//  2. eight scales streaming, 100 WebSocket clients subscribed to all: the time from a frame
//     with a new weight leaving the scale (written to its pseudo-terminal) to that reading at
//     each client (median, 99th percentile), with the daemon's CPU and memory meanwhile;
//  3. GET reading at a fixed 1000 requests per second on loopback: achieved rate and latency;
//  4. MQTT (with --mqtt HOST:PORT of a running broker): readings published per second while
//     every scale changes weight, and what an unchanged weight publishes (the heartbeat only);
//  5. sale weighings on all eight slots at once (rule "change", a new weight each time) while
//     100 WebSocket clients stream: the time from the daemon showing the new weight stable to
//     the weighing's answer (recorded in the audit trail, synchronous), and whether every
//     answered id is in the trail once, none missing, none twice.
// The scales send a frame every 20 ms (--frame-ms). The library's continuous decoder ends a
// read as soon as a frame is in (bench_slot_api's StreamFrameToReading measures that part);
// the second part of the first figure (from the library's reading to the client) is the
// daemon's own.
//   daemon_bench [--seconds N] [--weigh-seconds N] [--frame-ms MS] [--mqtt HOST:PORT]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScales = 8;
constexpr int kModel = 2;  // a continuous QMT frame
// Not a constant because main sets it from --frame-ms. That happens before the Scales thread
// starts, which reads it without a lock.
std::chrono::milliseconds kFrameInterval{20};

// Builds 17 bytes: STX, "40 ", six weight digits, "000100" and CR, so 200013 travels as "40
// 200013000100" between STX and CR. The modulo keeps the weight to six digits, without which the
// frame would grow longer.
std::string Frame(int weight) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06d", weight % 1000000);
    // STX is a literal of its own because a hex escape takes in all hex digits after it: joined
    // with "40 " it would read as one larger number.
    return std::string("\x02") + "40 " + digits + "000100\r";
}
// The net text the library makes of Frame(weight): code 4 is two decimals.
std::string NetText(int weight) {
    // 1000 gives "00010,00" and 200013 gives "02000,13". For the weights used here that is 8
    // characters, the length StreamClient::Seen cuts out of a message before comparing.
    char text[16];
    std::snprintf(text, sizeof text, "%05d,%02d", weight / 100, weight % 100);
    return text;
}

// The eight scales: one thread writes every scale's current frame every 20 ms and notes when a
// changed frame first left.
class Scales {
  public:
    // The starting weights are 1000 to 1007 with nothing pending, so their frames are sent but no
    // leaving time is recorded for them.
    Scales() {
        for (int i = 0; i < kScales; ++i) {
            ptys_.push_back(std::make_unique<dalvex::testing::PtyScale>(i + 1));
            weights_[i] = 1000 + i;
        }
        // Started last, since Run uses the terminals and weights filled in above.
        thread_ = std::thread([this] { Run(); });
    }
    // Run looks at the flag once per pass, so the join can take a whole pass and its sleep. It
    // must finish before the members that Run uses are destroyed.
    ~Scales() {
        stop_ = true;
        thread_.join();
    }
    // Changes scale `i` to `weight`; the time its first frame leaves is recorded.
    void Change(int i, int weight) {
        // Weight and pending flag change under one lock, so Run takes them as a pair. Two changes
        // of one scale within the same pass leave only the second: the first weight is never sent
        // and Left has no time for it.
        std::lock_guard lock(mutex_);
        weights_[i] = weight;
        pending_[i] = true;
    }
    // Returns the zero time point when that weight has not left that scale; Seen takes this as "no
    // sample". Scale and weight share one integer key, scale 3 with 200003 being 30200003, which
    // stays unambiguous while weights are below 10000000.
    Clock::time_point Left(int i, int weight) {
        std::lock_guard lock(mutex_);
        auto it = left_.find(i * 10000000 + weight);
        return it == left_.end() ? Clock::time_point{} : it->second;
    }

  private:
    void Run() {
        while (!stop_) {
            for (int i = 0; i < kScales; ++i) {
                int weight;
                bool first;
                {
                    std::lock_guard lock(mutex_);
                    weight = weights_[i];
                    first = pending_[i];
                    pending_[i] = false;
                }
                // The time is stored before the frame is written, so it is already there when a
                // client receives the reading. Send runs outside the lock, so a slow write does
                // not hold up Change or Left.
                if (first) {
                    std::lock_guard lock(mutex_);
                    left_[i * 10000000 + weight] = Clock::now();
                }
                ptys_[static_cast<std::size_t>(i)]->Send(Frame(weight));
            }
            std::this_thread::sleep_for(kFrameInterval);
        }
    }
    std::vector<std::unique_ptr<dalvex::testing::PtyScale>> ptys_;
    std::mutex mutex_;
    int weights_[kScales] = {};
    bool pending_[kScales] = {};
    std::map<int, Clock::time_point> left_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The CPU time is the total since the process started, so callers subtract two samples. The peak
// also covers the whole life of the process, not just one measurement.
struct Usage {
    double cpuSeconds = 0;
    long rssKb = 0;
    long peakKb = 0;
};

// Takes the CPU time from /proc/<pid>/stat and the memory from /proc/<pid>/status. The process
// must still exist, or not yet have been waited for.
Usage UsageOf(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one. The first field read there is number 3;
    // user and system time are numbers 14 and 15.
    const auto close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int n = 3; fields >> field; ++n) {
        if (n == 14) utime = std::stoul(field);
        if (n == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    // Both times are in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s.
    usage.cpuSeconds =
        static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) usage.rssKb = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) usage.peakKb = std::stol(line.substr(6));
    }
    return usage;
}

// Sorts its own copy, so the caller's order stays as it was. The index is rounded down without
// interpolation: of 100 values, p 0.99 gives 98.01 and so index 98, and p 1.0 gives the largest.
// No values give 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// dalvexd started on a free port in the working directory; its port from its first line.
struct Daemon {
    pid_t pid = -1;
    // Stays 0 when the pipe fails or the output holds no port; main takes that as a failed start.
    int port = 0;
    // Starts the child with its standard output on a pipe and blocks until its first line is in.
    // Port 0 in the listen address lets the system choose a free port, which is why it has to be
    // read back.
    Daemon(const std::vector<std::string>& extra) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<std::string> args = {DALVEXD_PATH,  "--data-dir",
                                             ".",           "--listen",
                                             "127.0.0.1:0", "--max-connections",
                                             "1000",        "--max-streams",
                                             "1000",        "--max-peer-connections",
                                             "2000"};
            args.insert(args.end(), extra.begin(), extra.end());
            // The pointers lead into the strings of args, so args must be complete before they are
            // collected: a later insert could move the strings.
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Leaves the child without running the parent's destructors or flushing its copied
            // output buffers. The pipe closes with it, so the parent's read ends and the port
            // stays 0.
            _exit(127);
        }
        // The parent must give up its own write end, or a child that dies early would never bring
        // end of file and the loop below would block for good.
        close(fds[1]);
        std::string out;
        char buffer[256];
        ssize_t got;
        // The line may arrive in pieces, so reading goes on until a newline, end of file or an
        // error.
        while (out.find('\n') == std::string::npos &&
               (got = read(fds[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        const auto colon = out.find(':', out.find("http://") + 7);
        if (colon != std::string::npos) port = std::atoi(out.c_str() + colon + 1);
    }
    ~Daemon() {
        // The test matters because kill with pid -1, the value left by a failed fork, would signal
        // every process the user may signal. Waiting afterwards leaves no zombie and lets the
        // daemon finish before the scales and the directory go.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A WebSocket client subscribed to all slots: notes when each awaited net text arrives.
class StreamClient : public std::enable_shared_from_this<StreamClient> {
  public:
    // Keeps references only, so the vectors, mutex, scales and awaited list must outlive the
    // running reads. The awaited list is read without a lock and must be complete before the io
    // thread runs.
    StreamClient(asio::io_context& io, std::vector<double>& latencies,
                 std::vector<double>& daemonPart, std::mutex& mutex, Scales& scales,
                 const std::vector<int>& awaited)
        : ws_(io),
          latencies_(latencies),
          daemonPart_(daemonPart),
          mutex_(mutex),
          scales_(scales),
          awaited_(awaited) {}
    // Connects and shakes hands in blocking calls, so the client is connected on return. The first
    // read is only queued and is handled once io.run() is going.
    void Start(int port) {
        tcp::resolver resolver(ws_.get_executor());
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/v1/stream");
        Read();
    }
    // Closes the TCP socket without a WebSocket closing handshake. The pending read then ends with
    // an error, and Read does not queue another.
    void Close() {
        beast::error_code ignored;
        ws_.next_layer().close(ignored);
    }

  private:
    void Read() {
        // The handler's shared pointer keeps the client alive while a read is pending. One thread
        // runs the handlers of all 100 clients, so a sample includes the wait for handlers ahead
        // of it.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            // Taken before the text is copied and searched, so this message's own parsing is not
            // counted.
            const auto now = Clock::now();
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            // Without this the next message would be appended to the old one, and Seen would find
            // the old fields first.
            self->buffer_.consume(self->buffer_.size());
            self->Seen(text, now);
            self->Read();
        });
    }
    // Adds a sample for each message whose net text is an awaited weight that its slot has sent.
    // Nothing is ticked off, so a repeated message would add another sample. With an empty awaited
    // list nothing is recorded.
    void Seen(const std::string& text, Clock::time_point now) {
        const auto slotAt = text.find("\"slot\":");
        const auto netAt = text.find("\"net\":\"");
        if (slotAt == std::string::npos || netAt == std::string::npos) return;
        const int slot = std::atoi(text.c_str() + slotAt + 7);
        const std::string net = text.substr(netAt + 7, 8);
        for (const int weight : awaited_) {
            if (NetText(weight) != net) continue;
            const auto left = scales_.Left(slot, weight);
            if (left == Clock::time_point{}) return;
            // Also the daemon's own part: from the library's reading (its time, in the
            // message) to the client.
            const auto timeAt = text.find("\"timeMs\":");
            const long long taken =
                timeAt == std::string::npos ? 0 : std::atoll(text.c_str() + timeAt + 9);
            // The message carries wall-clock milliseconds, which cannot be compared with the
            // steady clock used for the full latency, so this part needs the system clock.
            const long long wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
            std::lock_guard lock(mutex_);
            latencies_.push_back(std::chrono::duration<double, std::milli>(now - left).count());
            if (taken != 0) daemonPart_.push_back(static_cast<double>(wall - taken));
            return;
        }
    }
    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
    std::vector<double>& latencies_;
    std::vector<double>& daemonPart_;
    std::mutex& mutex_;
    Scales& scales_;
    const std::vector<int>& awaited_;
};

// One keep-alive HTTP connection to the daemon.
class HttpClient {
  public:
    HttpClient(int port) : stream_(io_), host_("127.0.0.1:" + std::to_string(port)) {
        tcp::resolver resolver(io_);
        stream_.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
    }
    // Blocking: writes one request and reads its whole answer before returning, so an object
    // serves one thread at a time. Errors are thrown.
    http::response<http::string_body> Send(http::verb verb, const std::string& target,
                                           const std::string& body = "") {
        http::request<http::string_body> request(verb, target, 11);
        request.set(http::field::host, host_);
        request.body() = body;
        // Sets Content-Length from the body, so it has to follow the body's assignment.
        request.prepare_payload();
        http::write(stream_, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream_, buffer, response);
        return response;
    }

  private:
    asio::io_context io_;
    beast::tcp_stream stream_;
    std::string host_;
};

// The integer after "name": in a JSON text, -1 when absent.
long long Member(const std::string& text, const std::string& name, std::size_t from = 0) {
    // The value starts after the name, two quotes and a colon, hence the 3. The search runs from
    // `from` to the end of the text, so it can reach a later record when this one lacks the
    // member.
    const auto at = text.find("\"" + name + "\":", from);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 3);
}

void Report(const char* what, const std::vector<double>& ms) {
    std::printf("%s: %zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ms.size(),
                Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    int weighSeconds = -1;
    std::string mqtt;
    // Options come in pairs: an unknown name is skipped together with its value, and a last word
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--weigh-seconds") == 0) weighSeconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--mqtt") == 0) mqtt = argv[i + 1];
        if (std::strcmp(argv[i], "--frame-ms") == 0) {
            kFrameInterval = std::chrono::milliseconds(std::atoi(argv[i + 1]));
        }
    }
    // Done after the loop, so --seconds counts wherever it stands on the command line.
    if (weighSeconds < 0) weighSeconds = seconds;
    // Each figure as soon as it is measured, also into a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Writing to a closed connection or pipe then returns an error instead of ending the program.
    // An ignored signal stays ignored across fork and execv, so dalvexd starts with this setting
    // too.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared before the scales and the daemon, so it is destroyed after both have stopped.
    dalvex::testing::TempWorkDir dir;
    Scales scales;
    // Slot n uses port n + 1, the numbering Scales gives its terminals. The slots are stored
    // before the daemon starts in the same directory.
    for (int slot = 0; slot < kScales; ++slot) SalvaParametrosBalanca(slot, kModel, slot + 1, 9600);

    std::vector<std::string> extra;
    if (!mqtt.empty()) extra = {"--mqtt", mqtt, "--node", "bench", "--mqtt-heartbeat", "1"};
    Daemon daemon(extra);
    if (daemon.port == 0) {
        std::fprintf(stderr, "daemon_bench: dalvexd did not start\n");
        return 1;
    }
    // Keeps the daemon's start-up work out of the idle figure.
    std::this_thread::sleep_for(2s);

    // 1. Idle.
    Usage before = UsageOf(daemon.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Usage after = UsageOf(daemon.pid);
    std::printf(
        "idle (8 scales streaming every %lld ms, unchanged, no clients): daemon CPU %.2f %% "
        "of a core, RSS %ld KiB\n",
        static_cast<long long>(kFrameInterval.count()),
        100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds, after.rssKb);

    // 2. 100 WebSocket clients; one scale changes every 50 ms, round robin.
    {
        asio::io_context io;
        std::vector<double> latencies;
        std::vector<double> daemonPart;
        std::mutex mutex;
        std::vector<int> awaited;
        // One change per 50 ms makes 20 per second: 10 s give 200 changes and, with 100 clients,
        // 20000 expected samples.
        const int changes = seconds * 20;
        for (int n = 0; n < changes; ++n) awaited.push_back(200000 + n);
        std::vector<std::shared_ptr<StreamClient>> clients;
        for (int c = 0; c < 100; ++c) {
            clients.push_back(
                std::make_shared<StreamClient>(io, latencies, daemonPart, mutex, scales, awaited));
            clients.back()->Start(daemon.port);
        }
        std::thread runner([&io] { io.run(); });
        // Sampled once all clients are connected, so their handshakes are not counted.
        before = UsageOf(daemon.pid);
        for (int n = 0; n < changes; ++n) {
            // Each scale's turn comes every 400 ms, many frames apart at the default interval, so
            // a weight is sent before the next replaces it.
            scales.Change(n % kScales, awaited[static_cast<std::size_t>(n)]);
            std::this_thread::sleep_for(50ms);
        }
        // Time for the last readings to arrive; the CPU percentage below counts it as the extra
        // 0.5 s.
        std::this_thread::sleep_for(500ms);
        after = UsageOf(daemon.pid);
        // The sockets belong to the io thread while it runs, so closing is posted there rather
        // than done here.
        asio::post(io, [&] {
            for (auto& client : clients) client->Close();
        });
        // Makes run() return although reads may be outstanding. The join must come before the
        // reports, since the io thread writes the vectors they read.
        io.stop();
        runner.join();
        Report("frame to WebSocket client (100 clients, 8 scales)", latencies);
        Report("  of which library's reading to WebSocket client (ms resolution)", daemonPart);
        std::printf(
            "  expected %d samples; daemon CPU %.1f %% of a core, RSS %ld KiB, peak %ld KiB\n",
            changes * 100, 100.0 * (after.cpuSeconds - before.cpuSeconds) / (changes * 0.05 + 0.5),
            after.rssKb, after.peakKb);
    }

    // 3. GET reading at 1000 per second over 10 keep-alive connections.
    {
        std::vector<double> latencies;
        std::mutex mutex;
        std::vector<std::thread> threads;
        const int perThread = seconds * 100;  // 10 threads x 100/s
        const auto start = Clock::now();
        for (int t = 0; t < 10; ++t) {
            threads.emplace_back([&, t] {
                asio::io_context io;
                beast::tcp_stream stream(io);
                tcp::resolver resolver(io);
                stream.connect(resolver.resolve("127.0.0.1", std::to_string(daemon.port)));
                http::request<http::empty_body> request(http::verb::get, "/v1/scales/0/reading",
                                                        11);
                request.set(http::field::host, "127.0.0.1:" + std::to_string(daemon.port));
                std::vector<double> mine;
                // Threads start 1 ms apart, so thread 3 is due at 3, 13, 23 ms and the ten
                // together make one request per millisecond.
                auto next = start + std::chrono::microseconds(t * 1000);
                for (int n = 0; n < perThread; ++n) {
                    // The schedule is absolute: after a slow answer the overdue requests follow at
                    // once, which keeps up the total. Latency counts from the actual sending, so
                    // lateness against the schedule is not in it.
                    std::this_thread::sleep_until(next);
                    const auto sent = Clock::now();
                    http::write(stream, request);
                    beast::flat_buffer buffer;
                    http::response<http::string_body> response;
                    http::read(stream, buffer, response);
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    next += 10ms;
                }
                // Samples are gathered per thread and merged once, so the lock costs nothing
                // during the measurement.
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (auto& thread : threads) thread.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("GET reading: %.0f requests/s sustained; ",
                    static_cast<double>(latencies.size()) / elapsed);
        Report("latency", latencies);
    }

    // 4. MQTT.
    if (!mqtt.empty()) {
        const std::string host = mqtt.substr(0, mqtt.rfind(':'));
        const std::string port = mqtt.substr(mqtt.rfind(':') + 1);
        // -W ends the subscription after the measured time, and the outer timeout is a backstop 5
        // s later. -R leaves out retained messages, which were published before the subscription.
        const std::string sub = "timeout " + std::to_string(seconds + 5) + " mosquitto_sub -h " +
                                host + " -p " + port + " -R -W " + std::to_string(seconds) + " -t ";
        // Every scale changes at every frame.
        std::atomic<bool> changing{true};
        std::thread changer([&] {
            for (int n = 0; changing; ++n) {
                for (int i = 0; i < kScales; ++i) scales.Change(i, 300000 + n);
                std::this_thread::sleep_for(kFrameInterval);
            }
        });
        FILE* count = popen((sub + "'dalvex/bench/+/reading' 2>/dev/null | wc -l").c_str(), "r");
        long published = 0;
        if (count != nullptr) {
            // Blocks until wc prints its count at the end of the subscription, so the weights keep
            // changing for the whole measurement.
            if (std::fscanf(count, "%ld", &published) != 1) published = 0;
            pclose(count);
        }
        changing = false;
        changer.join();
        std::printf("MQTT: %.0f readings published per second (8 scales changing every %lld ms)\n",
                    static_cast<double>(published) / seconds,
                    static_cast<long long>(kFrameInterval.count()));
        // Lets the readings of the last changes pass before the unchanged weights are counted.
        std::this_thread::sleep_for(1s);
        // -v puts the topic before each message; only that first word is kept, sorted and counted.
        FILE* quiet = popen(
            (sub + "'dalvex/bench/#' -v 2>/dev/null | cut -d' ' -f1 | sort | uniq -c").c_str(),
            "r");
        std::string text;
        char buffer[256];
        while (quiet != nullptr && std::fgets(buffer, sizeof buffer, quiet) != nullptr)
            text += buffer;
        if (quiet != nullptr) pclose(quiet);
        std::printf("MQTT, unchanged weights for %d s, messages by topic:\n%s", seconds,
                    text.empty() ? "  (none)\n" : text.c_str());
    }

    // 5. Sale weighings on the eight slots at once, 100 WebSocket clients streaming.
    {
        asio::io_context io;
        std::vector<double> unused, unusedPart;
        std::mutex mutex;
        // With nothing awaited, the clients receive and search messages as load but record no
        // samples. They hold a reference to this list, so it must live as long as they read.
        const std::vector<int> none;
        std::vector<std::shared_ptr<StreamClient>> clients;
        for (int c = 0; c < 100; ++c) {
            clients.push_back(
                std::make_shared<StreamClient>(io, unused, unusedPart, mutex, scales, none));
            clients.back()->Start(daemon.port);
        }
        std::thread runner([&io] { io.run(); });
        std::vector<double> latencies;
        std::vector<long long> answered;
        int refused = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(weighSeconds);
        std::vector<std::thread> tills;
        for (int slot = 0; slot < kScales; ++slot) {
            tills.emplace_back([&, slot] {
                HttpClient client(daemon.port);
                const std::string base = "/v1/scales/" + std::to_string(slot);
                client.Send(http::verb::put, base + "/weighing-rule", R"({"rule": "change"})");
                std::vector<double> mine;
                std::vector<long long> ids;
                int no = 0;
                // The deadline is checked only between weighings, so one begun just before it
                // still runs to its end.
                for (int n = 0; Clock::now() < deadline; ++n) {
                    // Slots start 50000 apart, slot 2 at 600000 and slot 7 at 850000. Up to 50000
                    // weighings per slot the ranges stay apart and within the six digits of a
                    // frame.
                    const int weight = 500000 + slot * 50000 + n;
                    scales.Change(slot, weight);
                    // Until the daemon shows the new weight stable (5 s at the most: a weighing
                    // then waits out the rest, or is refused and counted).
                    for (const auto shown = Clock::now() + 5s; Clock::now() < shown;) {
                        const std::string reading =
                            client.Send(http::verb::get, base + "/reading").body();
                        if (reading.find("\"net\":\"" + NetText(weight) + "\"") !=
                                std::string::npos &&
                            reading.find("\"stable\":true") != std::string::npos) {
                            break;
                        }
                        std::this_thread::sleep_for(1ms);
                    }
                    // The clock starts only after the wait for a stable weight, so that wait is
                    // not part of the latency.
                    const auto sent = Clock::now();
                    const auto answer =
                        client.Send(http::verb::post, base + "/weighings?timeout=5");
                    // Recorded before the status is looked at, so refused weighings are in the
                    // latency figures too.
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    if (answer.result_int() == 200) {
                        ids.push_back(Member(answer.body(), "id"));
                    } else {
                        ++no;
                    }
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                answered.insert(answered.end(), ids.begin(), ids.end());
                refused += no;
            });
        }
        for (auto& till : tills) till.join();
        asio::post(io, [&] {
            for (auto& client : clients) client->Close();
        });
        io.stop();
        runner.join();
        // Every record of the trail, by id.
        HttpClient client(daemon.port);
        std::map<long long, int> inTrail;
        long long since = 0;
        // Reads the trail in pages, each asking from the highest id seen so far. A page with fewer
        // than 1000 records is the last.
        for (;;) {
            const std::string page =
                client
                    .Send(http::verb::get,
                          "/v1/weighings?since=" + std::to_string(since) + "&limit=1000")
                    .body();
            std::size_t at = page.find("\"records\":[");
            int got = 0;
            // Each record is recognised by its opening {"command", and the + 1 moves past the one
            // just handled.
            while ((at = page.find("{\"command\"", at + 1)) != std::string::npos) {
                const long long id = Member(page, "id", at);
                // The outcome counts only if it stands before the next record begins; otherwise it
                // belongs to a later one. For the last record the second search gives npos, which
                // is greater than any position found.
                if (page.find("\"outcome\":\"accepted\"", at) < page.find("{\"command\"", at + 1)) {
                    ++inTrail[id];
                }
                since = std::max(since, id);
                ++got;
            }
            if (got < 1000) break;
        }
        // Sorting brings equal ids together, which adjacent_find needs to see duplicates.
        std::sort(answered.begin(), answered.end());
        const bool unique = std::adjacent_find(answered.begin(), answered.end()) == answered.end();
        int missing = 0;
        // Adds 1 for each answered id without an accepted record. An answer without an id was
        // stored as -1, so it counts here unless the trail has that id.
        for (const long long id : answered) missing += inTrail.count(id) == 0;
        std::printf(
            "weighings (8 slots for %d s, 100 WebSocket clients streaming): %zu accepted, "
            "%d refused; ids unique: %s, answered but not in the trail: %d, accepted in the "
            "trail: %zu\n",
            weighSeconds, answered.size(), refused, unique ? "yes" : "NO", missing, inTrail.size());
        Report("  answer after the weight is shown stable", latencies);
    }
    return 0;
}
