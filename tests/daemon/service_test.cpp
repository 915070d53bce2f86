// dalvexd end to end: the daemon in demo mode (two simulated scales) on a free loopback port,
// driven by real clients: curl for HTTP, a Python WebSocket client for the stream.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon_process.h"
#include "dalvex/Dalvex.h"

namespace dalvexd::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

// One daemon in demo mode for the whole suite: it takes a while to start under the sanitizers.
class Service : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        daemon_ = new DaemonProcess({"--demo", "--listen", "127.0.0.1:0", "--header-timeout", "1",
                                     "--request-timeout", "2", "--max-connections", "20",
                                     "--allow-origin", "https://pos.example"});
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(daemon_->Stop(), 0);
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(daemon_->Started()) << daemon_->Output(); }

    // Waits for slot's reading to have a stable status.
    static json StableReading(int slot) {
        for (int i = 0; i < 100; ++i) {
            const json reading = Parse(
                Curl("GET", daemon_->Url("/v1/scales/" + std::to_string(slot) + "/reading")).body);
            if (reading.is_object() && reading["status"]["name"] == "stable") return reading;
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    static DaemonProcess* daemon_;
};
DaemonProcess* Service::daemon_ = nullptr;

TEST_F(Service, ListsTheSlotsAndGivesReadingsWithTheScalesTexts) {
    // The slots start with the daemon; their links open on the library's side.
    ASSERT_TRUE(StableReading(0).is_object());
    ASSERT_TRUE(StableReading(1).is_object());
    const HttpResult list = Curl("GET", daemon_->Url("/v1/scales"));
    ASSERT_EQ(list.status, 200) << list.body;
    const json scales = Parse(list.body);
    ASSERT_TRUE(scales.is_array());
    ASSERT_EQ(scales.size(), 8u);
    EXPECT_EQ(scales[0]["model"], 0);
    EXPECT_EQ(scales[0]["state"], "reading");
    EXPECT_EQ(scales[1]["model"], 9);
    EXPECT_EQ(scales[2]["configured"], false);
    EXPECT_EQ(scales[2]["state"], "stopped");
    EXPECT_TRUE(scales[0]["modelName"].is_string());

    const json reading = StableReading(0);
    ASSERT_TRUE(reading.is_object());
    EXPECT_EQ(reading["status"]["code"], 2);
    EXPECT_EQ(reading["texts"]["net"], "00001,25");
    EXPECT_DOUBLE_EQ(reading["values"]["net"].get<double>(), 1.25);
    EXPECT_TRUE(reading["values"]["count"].is_null());
    EXPECT_TRUE(reading["texts"]["count"].is_null());
    EXPECT_TRUE(reading["time"].is_string());
    EXPECT_GE(reading["ageMs"].get<int64_t>(), 0);
    EXPECT_LT(reading["ageMs"].get<int64_t>(), 5000);

    // A stable wait answers with a newer reading; a stopped slot has nothing to wait for.
    const HttpResult waited = Curl("GET", daemon_->Url("/v1/scales/0/reading?stable=1&timeout=10"));
    ASSERT_EQ(waited.status, 200) << waited.body;
    EXPECT_GT(Parse(waited.body)["sequence"].get<uint64_t>(), reading["sequence"].get<uint64_t>());
    EXPECT_EQ(Curl("GET", daemon_->Url("/v1/scales/5/reading?stable=1")).status, 409);

    const HttpResult api = Curl("GET", daemon_->Url("/openapi.json"));
    EXPECT_EQ(api.status, 200);
    EXPECT_EQ(Parse(api.body)["openapi"], "3.0.3");
}

// Each slot's last bytes: the continuous scale's frames as they were read, the HW scale's
// requests and answers; asking after the last record gives only newer ones.
TEST_F(Service, ServesTheLastBytesOfEachSlot) {
    ASSERT_TRUE(StableReading(0).is_object());
    ASSERT_TRUE(StableReading(1).is_object());
    const json streamed = Parse(Curl("GET", daemon_->Url("/v1/scales/0/trace")).body);
    ASSERT_TRUE(streamed["records"].is_array()) << streamed;
    ASSERT_FALSE(streamed["records"].empty());
    std::string text;
    for (const json& record : streamed["records"]) {
        EXPECT_EQ(record["direction"], "read");
        text += record["text"].get<std::string>();
    }
    // Model 0's frame carries the weight as digits; the demo scale weighs 1.25.
    EXPECT_NE(text.find("00125"), std::string::npos) << text;

    const json answered = Parse(Curl("GET", daemon_->Url("/v1/scales/1/trace")).body);
    bool request = false;
    bool answer = false;
    for (const json& record : answered["records"]) {
        request = request || (record["direction"] == "write" && record["hex"] == "05");
        answer = answer || record["direction"] == "read";
    }
    EXPECT_TRUE(request && answer) << answered;

    const uint64_t last = streamed["last"].get<uint64_t>();
    const json newer =
        Parse(Curl("GET", daemon_->Url("/v1/scales/0/trace?after=" + std::to_string(last))).body);
    for (const json& record : newer["records"]) EXPECT_GT(record["sequence"].get<uint64_t>(), last);
    EXPECT_EQ(Curl("GET", daemon_->Url("/v1/scales/0/trace?after=x")).status, 400);
    EXPECT_TRUE(Parse(Curl("GET", daemon_->Url("/v1/scales/6/trace")).body)["records"].empty());
}

TEST_F(Service, SendsPricesToTheHwScaleOnly) {
    ASSERT_TRUE(StableReading(1).is_object());
    HttpResult sent = Curl("POST", daemon_->Url("/v1/scales/1/price"), R"({"price": 23.45})");
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(Parse(sent.body)["sent"], true);
    // The scale shows the new price in its next readings.
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        seen =
            Parse(Curl("GET", daemon_->Url("/v1/scales/1/reading")).body)["texts"]["unitPrice"] ==
            "002345";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(seen);

    const HttpResult refused = Curl("POST", daemon_->Url("/v1/scales/0/price"), R"({"price": 1})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(Parse(refused.body)["error"].get<std::string>().find("/v1/models"),
              std::string::npos);
}

// The daemon serves the library's catalogue as the library describes it, and takes every
// model of it and no other.
TEST_F(Service, ListsTheLibrarysModels) {
    const HttpResult list = Curl("GET", daemon_->Url("/v1/models"));
    ASSERT_EQ(list.status, 200) << list.body;
    const json models = Parse(list.body);
    ASSERT_EQ(models.size(), static_cast<std::size_t>(GetScaleRecordCount()));
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        DalvexModelInfo info{};
        info.size = sizeof info;
        ASSERT_TRUE(ObtemDescricaoModelo(model, &info));
        const json& served = models[static_cast<std::size_t>(model)];
        EXPECT_EQ(served["model"], model);
        EXPECT_EQ(served["name"], info.name);
        EXPECT_EQ(served["decoder"], info.decoder);
        EXPECT_EQ(served["line"]["dataBits"], info.dataBits);
        EXPECT_EQ(served["commands"].size(), std::popcount(info.commands)) << model;
        EXPECT_EQ(served["values"].size(), std::popcount(info.fields) - 1) << model;  // no status
    }
    EXPECT_EQ(Parse(Curl("GET", daemon_->Url("/v1/models/9")).body), models[9]);
    EXPECT_EQ(
        Curl("GET", daemon_->Url("/v1/models/" + std::to_string(GetScaleRecordCount()))).status,
        404);
    const std::string slot6 = daemon_->Url("/v1/scales/6");
    const auto configure = [&](int32_t model) {
        return Curl("PUT", slot6,
                    R"({"model": )" + std::to_string(model) +
                        R"(, "link": "serial", "port": 8, "baud": 9600, "start": false})")
            .status;
    };
    EXPECT_EQ(configure(GetScaleRecordCount()), 400);
    EXPECT_EQ(configure(GetScaleRecordCount() - 1), 200);
    EXPECT_EQ(Curl("DELETE", slot6).status, 200);
}

TEST_F(Service, RefusesBadInputAndForeignPagesWithoutChangingAnything) {
    const std::string slot5 = daemon_->Url("/v1/scales/5");
    const struct {
        const char* method;
        std::string url;
        std::string body;
        std::string extra;
        long status;
    } cases[] = {
        {"PUT", slot5, "{\"model\": 0, \"link\": ", "", 400},
        {"PUT", slot5, R"({"model": 0, "link": "serial", "port": 1, "baud": 9600, "x": 1})", "",
         400},
        {"PUT", slot5, R"({"model": 99, "link": "serial", "port": 1, "baud": 9600})", "", 400},
        // COM1 belongs to slot 0.
        {"PUT", slot5, R"({"model": 0, "link": "serial", "port": 1, "baud": 9600})", "", 409},
        {"PUT", slot5, R"({"model": 0, "link": "serial", "port": 7, "baud": 9600})",
         "-H 'Origin: http://evil.example'", 403},
        {"POST", daemon_->Url("/v1/scales/1/price"), R"({"price": 1})",
         "-H 'Origin: http://evil.example'", 403},
        {"POST", daemon_->Url("/v1/scales/1/zero"), "", "-H 'Origin: http://evil.example'", 403},
        // Neither model of the fixture takes a zero or a tare.
        {"POST", daemon_->Url("/v1/scales/0/zero"), "", "", 409},
        {"POST", daemon_->Url("/v1/scales/1/tare"), "", "", 409},
        {"GET", daemon_->Url("/v1/scales"), "", "-H 'Host: evil.example:80'", 403},
        {"PUT", slot5,
         "{\"model\": 0, \"link\": \"serial\", \"port\": 7, \"baud\": 9600, \"pad\": \"" +
             std::string(20000, 'x') + "\"}",
         "", 413},
    };
    for (const auto& c : cases) {
        const HttpResult result = Curl(c.method, c.url, c.body, c.extra);
        EXPECT_EQ(result.status, c.status) << c.method << " " << c.url << " " << c.extra;
        if (result.status >= 400 && result.status != 413) {
            EXPECT_TRUE(Parse(result.body)["error"].is_string()) << result.body;
        }
    }
    EXPECT_EQ(Parse(Curl("GET", slot5).body)["configured"], false);
}

TEST_F(Service, ConfiguresStartsStopsAndRemovesASlot) {
    const std::string slot4 = daemon_->Url("/v1/scales/4");
    // No connection can go to 0.0.0.0: stored, but it cannot start, and says why.
    HttpResult put =
        Curl("PUT", slot4, R"({"model": 0, "link": "tcp", "address": "0.0.0.0", "tcpPort": 9001})",
             "-H 'Origin: https://pos.example'");
    ASSERT_EQ(put.status, 200) << put.body;
    json slot = Parse(put.body);
    EXPECT_EQ(slot["configured"], true);
    EXPECT_EQ(slot["state"], "stopped");
    EXPECT_TRUE(slot["lastError"].is_string()) << slot;
    EXPECT_EQ(slot["link"]["tcpPort"], 9001);

    const HttpResult stop = Curl("POST", daemon_->Url("/v1/scales/0/stop"));
    ASSERT_EQ(stop.status, 200);
    EXPECT_EQ(Parse(stop.body)["state"], "stopped");
    // Started at once; its link opens on the library's side.
    const HttpResult start = Curl("POST", daemon_->Url("/v1/scales/0/start"));
    ASSERT_EQ(start.status, 200);
    const json started = Parse(start.body)["state"];
    EXPECT_TRUE(started == "opening" || started == "reading") << start.body;
    EXPECT_TRUE(StableReading(0).is_object());

    const HttpResult removed = Curl("DELETE", slot4);
    ASSERT_EQ(removed.status, 200);
    EXPECT_EQ(Parse(removed.body)["configured"], false);
}

TEST_F(Service, StreamsReadingsToWebSocketClientsOfTheAllowedOrigins) {
    const std::string ws = "ws://127.0.0.1:" + std::to_string(daemon_->Port()) + "/v1/stream";
    const std::string client =
        std::string("/usr/bin/python3 ") + DALVEXD_TEST_DIR + "/ws_client.py ";
    // The first messages are the latest reading of every slot, then changes and heartbeats.
    CommandResult run = RunCommand(client + ws + " 8");
    ASSERT_EQ(run.exitCode, 0);
    std::istringstream lines(run.output);
    std::string line;
    int readings = 0;
    while (std::getline(lines, line)) {
        const json message = Parse(line);
        ASSERT_TRUE(message.is_object()) << line;
        if (message["type"] == "reading") ++readings;
    }
    EXPECT_EQ(readings, 8);

    run = RunCommand(client + "'" + ws + "?slot=1' 1");
    EXPECT_EQ(Parse(run.output)["slot"], 1);
    const std::string ownPage = "http://127.0.0.1:" + std::to_string(daemon_->Port());
    EXPECT_EQ(Parse(RunCommand(client + ws + " 1 " + ownPage).output)["type"], "reading");
    EXPECT_EQ(RunCommand(client + ws + " 1 http://evil.example").output, "refused 403\n");
}

// A stream client changes its slots with messages; bad messages get an error and change
// nothing, and the connection stays open (unless a message is too big to be read at all).
TEST_F(Service, StreamClientsChooseTheirSlotsWithMessages) {
    const std::string ws =
        "ws://127.0.0.1:" + std::to_string(daemon_->Port()) + "/v1/stream?slot=0";
    const std::string steps =
        R"( until:reading 'send:{"subscribe": [1]}' until:subscribed until:reading)"
        R"( 'send:{"unsubscribe": "all"}' until:subscribed quiet:1)"
        R"( 'send:{"subscribe": [9]}' until:error 'sendbin:{"subscribe": [1]}' until:error)"
        R"( 'send:{"subscribe": [)" +
        std::string(2000, ' ') +
        R"(1]}' until:error)"
        R"( 'send:{"subscribe": [1]}' until:subscribed until:reading)"
        " send:" +
        std::string(70000, 'x') + " quiet:5";
    const CommandResult run = RunCommand(std::string("/usr/bin/python3 ") + DALVEXD_TEST_DIR +
                                         "/ws_client.py '" + ws + "'" + steps);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Heartbeats may come in between; the rest comes in this order.
    std::vector<json> messages;
    std::string closed;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("closed", 0) == 0) {
            closed = line;
            continue;
        }
        const json message = Parse(line);
        ASSERT_TRUE(message.is_object()) << line;
        if (message["type"] != "heartbeat") messages.push_back(message);
    }
    ASSERT_EQ(messages.size(), 9u) << run.output;
    const auto is = [&](std::size_t i, const char* type) { return messages[i]["type"] == type; };
    EXPECT_TRUE(is(0, "reading") && messages[0]["slot"] == 0) << messages[0];
    EXPECT_TRUE(is(1, "subscribed") && messages[1]["slots"] == json::array({0, 1})) << messages[1];
    EXPECT_TRUE(is(2, "reading") && messages[2]["slot"] == 1) << messages[2];
    EXPECT_TRUE(is(3, "subscribed") && messages[3]["slots"].empty()) << messages[3];
    for (std::size_t i = 4; i <= 6; ++i) {
        EXPECT_TRUE(is(i, "error") && messages[i]["error"].is_string()) << messages[i];
    }
    // The failed messages left the empty set as it was.
    EXPECT_TRUE(is(7, "subscribed") && messages[7]["slots"] == json::array({1})) << messages[7];
    EXPECT_TRUE(is(8, "reading") && messages[8]["slot"] == 1) << messages[8];
    // Closed with code 1009 (too big), or cut while the client was still sending it.
    EXPECT_TRUE(closed == "closed 1009" || closed == "closed 0") << closed;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Opens a TCP connection to the daemon from `source` (any address of 127.0.0.0/8 is this
// machine's, so that a test can play several clients); -1 when refused.
int Connect(int port, const char* source = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source, &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendText(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What the peer sends on `fd` until it closes, `until` has come, or `limit` has passed.
// One recv() on `fd` once it has something, before `deadline`; 0 or less when it closed,
// failed or the deadline passed.
ssize_t ReceiveBefore(int fd, std::chrono::steady_clock::time_point deadline, char* buffer,
                      std::size_t size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    return recv(fd, buffer, size, 0);
}

std::string Receive(int fd, std::chrono::milliseconds limit, const std::string& until = "") {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (until.empty() || text.find(until) == std::string::npos) {
        char buffer[4096];
        const ssize_t got = ReceiveBefore(fd, deadline, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// True when the peer closes `fd` within `limit`.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte;
    return recv(fd, &byte, 1, 0) <= 0;
}

std::string HostHeader(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// One request on a connection of its own, made here (no program started for it, so that it
// takes moments on a busy machine too); status 0 when no answer came.
HttpResult Request(int port, const std::string& method, const std::string& path,
                   const std::string& body = "") {
    HttpResult result;
    const int fd = Connect(port);
    if (fd < 0) return result;
    const std::string sent = method + " " + path + " HTTP/1.1\r\n" + HostHeader(port) +
                             "Connection: close\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string answer = SendText(fd, sent) ? Receive(fd, 60s) : "";
    close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return result;
    result.status = std::strtol(answer.c_str() + 9, nullptr, 10);
    const auto head = answer.find("\r\n\r\n");
    if (head != std::string::npos) result.body = answer.substr(head + 4);
    return result;
}

TEST_F(Service, RequestsSlowerThanTheirDeadlinesAreClosed) {
    // Half a header, then nothing: closed at the header deadline (1 s here).
    const int slow = Connect(daemon_->Port());
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(SendText(slow, "GET /v1/scales HTTP/1.1\r\n"));
    EXPECT_TRUE(ClosedWithin(slow, 60s));
    close(slow);
    // The header whole, the body never: closed at the request deadline (2 s here).
    const int body = Connect(daemon_->Port());
    ASSERT_GE(body, 0);
    ASSERT_TRUE(SendText(body, "PUT /v1/scales/5 HTTP/1.1\r\n" + HostHeader(daemon_->Port()) +
                                   "Content-Length: 40\r\n\r\n{\"model\""));
    EXPECT_TRUE(ClosedWithin(body, 60s));
    close(body);
}

// Two Host headers may name two hosts, and a proxy on the way may have checked the other.
TEST_F(Service, ARequestWithTwoHostHeadersIsRefused) {
    const int fd = Connect(daemon_->Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendText(fd, "GET /v1/scales HTTP/1.1\r\n" + HostHeader(daemon_->Port()) +
                                 "Host: evil.example\r\n\r\n"));
    EXPECT_EQ(Receive(fd, 10s, "\r\n").rfind("HTTP/1.1 400 ", 0), 0u);
    close(fd);
}

// A page of a configured origin on another machine asks before it sends a token or a JSON
// body; the answer says what it may send, and for how long it may keep that answer.
TEST_F(Service, AnswersAConfiguredOriginsPreflight) {
    const std::string stop = daemon_->Url("/v1/scales/0/stop");
    const std::string ask =
        "-D - -o /dev/null -H 'Access-Control-Request-Method: POST' "
        "-H 'Access-Control-Request-Headers: authorization,content-type' ";
    const CommandResult allowed =
        RunCommand("curl -s -X OPTIONS " + ask + "-H 'Origin: https://pos.example' '" + stop + "'");
    EXPECT_NE(allowed.output.find(" 204"), std::string::npos) << allowed.output;
    for (const char* header :
         {"Access-Control-Allow-Origin: https://pos.example", "Access-Control-Max-Age: 600",
          "Access-Control-Allow-Headers: Authorization, Content-Type",
          "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS"}) {
        EXPECT_NE(allowed.output.find(header), std::string::npos) << header << allowed.output;
    }
    const CommandResult foreign =
        RunCommand("curl -s -X OPTIONS " + ask + "-H 'Origin: http://evil.example' '" + stop + "'");
    EXPECT_NE(foreign.output.find(" 403"), std::string::npos) << foreign.output;
    EXPECT_EQ(foreign.output.find("Access-Control-Allow-Origin"), std::string::npos);
}

// A WebSocket handshake for /v1/stream on `fd`; the daemon's answer head.
std::string OpenStream(int fd, int port) {
    if (!SendText(fd, "GET /v1/stream HTTP/1.1\r\n" + HostHeader(port) +
                          "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n")) {
        return {};
    }
    return Receive(fd, 10s, "\r\n\r\n");
}

bool Is503(const std::string& answer, const std::string& why) {
    return answer.rfind("HTTP/1.1 503 ", 0) == 0 && answer.find(why) != std::string::npos &&
           answer.find("Retry-After: 1") != std::string::npos;
}

// Clients that hold connections without finishing a request (or hold streams idle) are
// bounded per address and per kind: the daemon goes on serving everyone else, and answers
// 503 (not a silent close) to whoever is over a limit. Long time-outs here: only the limits
// decide.
TEST(ServiceLimits, HalfSentRequestsAndIdleStreamsLockNoOneElseOut) {
    const TempDir dir("dalvexd-limits");
    ASSERT_FALSE(dir.Path().empty());
    DaemonProcess daemon({"--data-dir", dir.Path(), "--listen", "127.0.0.1:0", "--max-connections",
                          "8", "--max-streams", "2", "--max-peer-connections", "3",
                          "--header-timeout", "120", "--request-timeout", "120"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const int port = daemon.Port();
    std::vector<int> held;
    const auto halfSent = [&](const char* source) {
        const int fd = Connect(port, source);
        if (fd >= 0) {
            held.push_back(fd);
            SendText(fd, "GET /v1/scales HTTP/1.1\r\n");
        }
        return fd;
    };
    const auto status = [&] { return Curl("GET", daemon.Url("/v1/status")).status; };

    // One address: three half-sent requests, and its fourth connection is answered 503.
    for (int i = 0; i < 3; ++i) ASSERT_GE(halfSent("127.0.0.2"), 0);
    const int fourth = Connect(port, "127.0.0.2");
    ASSERT_GE(fourth, 0);
    EXPECT_TRUE(Is503(Receive(fourth, 60s), "too many connections from 127.0.0.2"));
    close(fourth);
    EXPECT_EQ(status(), 200);

    // Idle streams take their own budget: the third is refused, requests are still served.
    std::vector<int> streams;
    for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        streams.push_back(Connect(port, source));
        ASSERT_GE(streams.back(), 0);
    }
    EXPECT_EQ(OpenStream(streams[0], port).rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_EQ(OpenStream(streams[1], port).rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_TRUE(Is503(OpenStream(streams[2], port), "too many streams"));
    EXPECT_EQ(status(), 200);

    // All of the requests' budget taken, by several addresses: 503 for the next, whoever.
    for (int i = 0; i < 3; ++i) ASSERT_GE(halfSent("127.0.0.6"), 0);
    for (int i = 0; i < 2; ++i) ASSERT_GE(halfSent("127.0.0.7"), 0);
    const int over = Connect(port, "127.0.0.8");
    ASSERT_GE(over, 0);
    EXPECT_TRUE(Is503(Receive(over, 60s), "too many connections"));
    close(over);
    EXPECT_EQ(status(), 503);

    // Room again once some close.
    for (const int fd : held) close(fd);
    EXPECT_TRUE(Eventually([&] { return status() == 200; }));
    for (const int fd : streams) close(fd);
    EXPECT_EQ(daemon.Stop(), 0);
}

// CPU time (user and system) the process has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name in parentheses (which may hold spaces): utime is the
    // 12th and stime the 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) utime = std::stol(field);
        if (i == 13) stime = std::stol(field);
    }
    return utime + stime;
}

// Out of descriptors, the daemon waits for some to close instead of trying to accept again
// and again, says so once, and serves again once they are back.
TEST(ServiceLimits, OutOfDescriptorsItPausesAcceptingAndServesAgainLater) {
    const TempDir dir("dalvexd-descriptors");
    ASSERT_FALSE(dir.Path().empty());
    DaemonProcess daemon(
        {"--data-dir", dir.Path(), "--listen", "127.0.0.1:0", "--max-connections", "1000",
         "--max-peer-connections", "1000", "--header-timeout", "120", "--request-timeout", "120"},
        {}, 64);
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    EXPECT_NE(daemon.Output().find("descriptor limit 64 is below"), std::string::npos)
        << daemon.Output();
    // Connections until the daemon has no descriptor left for the next; those past it wait
    // in the listen queue.
    std::vector<int> held;
    const std::string paused = "cannot accept connections";
    while (held.size() < 200 && daemon.Output().find(paused) == std::string::npos) {
        const int fd = Connect(daemon.Port());
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        if (held.size() % 8 == 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(Eventually([&] { return daemon.Output().find(paused) != std::string::npos; }))
        << daemon.Output();
    // Over two seconds of that, the daemon uses a small part of one core (trying to accept
    // without a pause used all of it).
    const long ticks = sysconf(_SC_CLK_TCK);
    const long before = CpuTicks(daemon.Pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double cpuSeconds =
        static_cast<double>(CpuTicks(daemon.Pid()) - before) / static_cast<double>(ticks);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(cpuSeconds, 0.5 * wallSeconds) << cpuSeconds << " s of CPU in " << wallSeconds;
    EXPECT_EQ(Occurrences(daemon.Output(), paused), 1u) << daemon.Output();

    for (const int fd : held) close(fd);
    EXPECT_TRUE(Eventually([&] { return Curl("GET", daemon.Url("/v1/status")).status == 200; }));
    EXPECT_NE(daemon.Output().find("accepting connections again"), std::string::npos);
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST(ServiceAccess, OffLoopbackOnlyWithAPrivateTokenAndThenOnlyWithIt) {
    // Without a token the daemon refuses to listen beyond loopback.
    {
        DaemonProcess refused({"--demo", "--listen", "0.0.0.0:0"});
        EXPECT_FALSE(refused.Started());
        EXPECT_EQ(refused.WaitExit(30), 1);
    }
    char path[] = "/tmp/dalvexd-token-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "tok-0123456789abcdef\n", 21), 21);
    close(fd);
    ASSERT_EQ(chmod(path, 0644), 0);
    {
        DaemonProcess readable({"--demo", "--listen", "0.0.0.0:0", "--token-file", path});
        EXPECT_EQ(readable.WaitExit(30), 1);
    }
    // Nor with a token "file" that is not one: a FIFO would wait for a writer forever.
    const TempDir dir("dalvexd-token");
    const std::string fifo = dir.Path() + "/token";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const CommandResult refusedFifo =
        RunCommand("timeout 30 " + std::string(DALVEXD_PATH) + " --listen 127.0.0.1:0 --data-dir " +
                   dir.Path() + " --token-file " + fifo + " 2>&1");
    EXPECT_EQ(refusedFifo.exitCode, 1) << refusedFifo.output;
    EXPECT_NE(refusedFifo.output.find("is not a regular file"), std::string::npos)
        << refusedFifo.output;

    ASSERT_EQ(chmod(path, 0600), 0);
    // On "::" where this machine has IPv6: a client of 127.0.0.1 comes as ::ffff:127.0.0.1,
    // and is on this machine all the same.
    const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    const bool ipv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    if (probe >= 0) close(probe);
    DaemonProcess daemon(
        {"--demo", "--listen", ipv6 ? "[::]:0" : "0.0.0.0:0", "--token-file", path});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    EXPECT_EQ(Curl("GET", daemon.Url("/v1/scales")).status, 200);  // a reading from this machine
    const std::string price = daemon.Url("/v1/scales/0/stop");
    EXPECT_EQ(Curl("POST", price).status, 401);
    EXPECT_EQ(Curl("POST", price, "", "-H 'Authorization: Bearer tok-0123456789abcdeX'").status,
              401);
    EXPECT_EQ(Curl("POST", price, "", "-H 'Authorization: Bearer tok-0123456789abcdef'").status,
              200);
    EXPECT_EQ(daemon.Stop(), 0);
    unlink(path);
}

// A scale's simulator on `link`, its notes (e.g. each price frame it gets) going to `notes`.
std::unique_ptr<ChildProcess> Simulator(const std::string& link, const std::string& options,
                                        const std::string& notes = "/dev/null") {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 std::string("exec '") + DALVEX_SCALE_SIM_PATH + "' --link '" +
                                     link + "' " + options + " </dev/null >'" + notes + "'"});
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Zero and tare go to the scale through the slot's reader; a balance that acknowledges, one that
// refuses and one that stays silent each get their own answer, and a model without the commands
// is refused before anything is sent. The balance model is found in the catalogue by the
// commands it takes, not by its number.
TEST(ServiceCommands, ZeroAndTareAreAnsweredAsTheScaleAnswers) {
    const TempDir dir("dalvexd-commands");
    ASSERT_FALSE(dir.Path().empty());
    DaemonProcess daemon({"--data-dir", dir.Path(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    int balance = -1;
    for (const json& model : Parse(Curl("GET", daemon.Url("/v1/models")).body)) {
        const json& commands = model["commands"];
        if (balance < 0 && model["exchange"] == "request" &&
            std::count(commands.begin(), commands.end(), "zero") == 1 &&
            std::count(commands.begin(), commands.end(), "tare") == 1) {
            balance = model["model"].get<int>();
        }
    }
    ASSERT_GE(balance, 0) << "no model of the catalogue takes zero and tare";
    const std::string model = std::to_string(balance);
    const auto acking = Simulator(dir.Path() + "/COM1", "--model " + model + " --weight 1.5");
    const auto refusing = Simulator(dir.Path() + "/COM2",
                                    "--model " + model + " --weight 1.5 --command-reply refuse");
    const auto silent =
        Simulator(dir.Path() + "/COM3", "--model " + model + " --weight 1.5 --command-reply none");
    const auto plain = Simulator(dir.Path() + "/COM4", "--model 0 --weight 1.25");
    ASSERT_TRUE(Eventually([&] {
        for (const char* port : {"/COM1", "/COM2", "/COM3", "/COM4"}) {
            if (access((dir.Path() + port).c_str(), F_OK) != 0) return false;
        }
        return true;
    }));
    const auto slotUrl = [&](int slot, const std::string& what) {
        return daemon.Url("/v1/scales/" + std::to_string(slot) + what);
    };
    for (int slot = 0; slot < 4; ++slot) {
        const HttpResult stored =
            Curl("PUT", slotUrl(slot, ""),
                 "{\"model\": " + (slot < 3 ? model : std::string("0")) +
                     ", \"link\": \"serial\", \"port\": " + std::to_string(slot + 1) +
                     ", \"baud\": 9600}");
        ASSERT_EQ(stored.status, 200) << stored.body;
    }
    ASSERT_TRUE(Eventually([&] {
        for (int slot = 0; slot < 4; ++slot) {
            if (Parse(Curl("GET", slotUrl(slot, "/reading")).body)["status"]["name"] != "stable") {
                return false;
            }
        }
        return true;
    }));

    const struct {
        int slot;
        const char* command;
        long status;
        const char* reason;  // null: acknowledged
        int32_t code;
    } cases[] = {
        {0, "/zero", 200, nullptr, DALVEX_ERROR_NONE},
        {0, "/tare", 200, nullptr, DALVEX_ERROR_NONE},
        {1, "/zero", 502, "refused", DALVEX_ERROR_COMMAND_REFUSED},
        {1, "/tare", 502, "refused", DALVEX_ERROR_COMMAND_REFUSED},
        {2, "/zero", 504, "no_answer", DALVEX_ERROR_COMMAND_NOT_ANSWERED},
        {3, "/tare", 409, "not_supported", DALVEX_ERROR_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.slot) + c.command);
        const HttpResult result = Curl("POST", slotUrl(c.slot, c.command));
        EXPECT_EQ(result.status, c.status) << result.body;
        const json body = Parse(result.body);
        if (c.reason == nullptr) {
            EXPECT_EQ(body["acknowledged"], true) << result.body;
            EXPECT_EQ(body["command"], std::string(c.command + 1));
        } else {
            EXPECT_EQ(body["reason"], c.reason) << result.body;
            EXPECT_TRUE(body["error"].is_string()) << result.body;
            if (c.code != DALVEX_ERROR_NONE) {
                EXPECT_EQ(body["code"], c.code) << result.body;
            }
        }
    }
    // The silent balance's slot reads on after its unanswered command.
    EXPECT_TRUE(Eventually([&] {
        return Parse(Curl("GET", slotUrl(2, "/reading")).body)["status"]["name"] == "stable";
    }));
}

// A price runs on a thread of its slot's own: while a HW scale that never acknowledges holds
// its price, the other slots are configured, stopped, started, read and sent prices, and a
// stop of the slot itself (or of the daemon) ends the price at once.
TEST(ServicePrices, AScaleThatNeverAcknowledgesHoldsUpNoOtherSlot) {
    const TempDir dir("dalvexd-prices");
    ASSERT_FALSE(dir.Path().empty());
    const std::string notes = dir.Path() + "/silent-scale.txt";
    const auto silent = Simulator(dir.Path() + "/COM1", "--model 9 --weight 0.5 --no-ack", notes);
    const auto acking = Simulator(dir.Path() + "/COM2", "--model 9 --weight 0.25");
    const auto plain = Simulator(dir.Path() + "/COM3", "--model 0 --weight 1.25");
    ASSERT_TRUE(Eventually([&] {
        return access((dir.Path() + "/COM1").c_str(), F_OK) == 0 &&
               access((dir.Path() + "/COM2").c_str(), F_OK) == 0 &&
               access((dir.Path() + "/COM3").c_str(), F_OK) == 0;
    }));
    DaemonProcess daemon({"--data-dir", dir.Path(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const auto slotUrl = [&](int slot, const std::string& what = "") {
        return daemon.Url("/v1/scales/" + std::to_string(slot) + what);
    };
    const auto configure = [&](int slot, int model, int port) {
        return Curl("PUT", slotUrl(slot),
                    "{\"model\": " + std::to_string(model) + ", \"link\": \"serial\", " +
                        "\"port\": " + std::to_string(port) + ", \"baud\": 9600}")
            .status;
    };
    ASSERT_EQ(configure(0, 9, 1), 200);
    ASSERT_EQ(configure(1, 9, 2), 200);
    ASSERT_EQ(configure(2, 0, 3), 200);
    const auto stable = [&](int slot) {
        return Parse(Curl("GET", slotUrl(slot, "/reading")).body)["status"]["name"] == "stable";
    };
    ASSERT_TRUE(Eventually([&] { return stable(0) && stable(1) && stable(2); }));

    // Slot 0's scale never acknowledges: the library sends each price four times, a second
    // apart, and gives up. A sender keeps a price of slot 0 in flight, one after another.
    std::atomic<int> sent{0};
    std::atomic<bool> enough{false};
    std::vector<HttpResult> outcomes;  // the sender's; read once it has been joined
    std::thread sender([&] {
        while (!enough) {
            ++sent;
            outcomes.push_back(Curl("POST", slotUrl(0, "/price"), R"({"price": 1.5})"));
        }
    });
    ASSERT_TRUE(Eventually([&] { return FileText(notes).find("ignored") != std::string::npos; }))
        << FileText(notes);
    // COM7 leads nowhere (a dangling entry, so that the library never falls back to a real
    // /dev/ttyS6): the slot is stored and does not start.
    ASSERT_EQ(symlink((dir.Path() + "/absent").c_str(), (dir.Path() + "/COM7").c_str()), 0);
    // Each piece of the other slots' work is shown not to wait for slot 0's price: slot 0
    // refuses a second price (429) before and after it, and the sender started no price in
    // between, so one and the same price was in flight all along (work that waited would see
    // it end first). Should the sender's price end meanwhile, the piece proves nothing and
    // runs again.
    const int port = daemon.Port();
    const auto refused = [&] {
        return Request(port, "POST", "/v1/scales/0/price", R"({"price": 2})").status == 429;
    };
    const auto whileHeld = [&](const std::string& method, const std::string& path,
                               const std::string& body = "") {
        for (int round = 0; round < 20; ++round) {
            const int before = sent;
            if (!refused()) continue;
            const HttpResult result = Request(port, method, path, body);
            EXPECT_EQ(result.status, 200) << method << " " << path << ": " << result.body;
            if (refused() && sent == before) return true;
        }
        return false;
    };
    const std::string serialPort7 = R"({"model": 0, "link": "serial", "port": 7, "baud": 9600})";
    EXPECT_TRUE(whileHeld("POST", "/v1/scales/2/stop"));
    EXPECT_TRUE(whileHeld("POST", "/v1/scales/2/start"));
    EXPECT_TRUE(whileHeld("POST", "/v1/scales/1/price", R"({"price": 3.25})"));
    EXPECT_TRUE(whileHeld("PUT", "/v1/scales/3", serialPort7));
    EXPECT_TRUE(whileHeld("DELETE", "/v1/scales/3"));
    EXPECT_TRUE(whileHeld("GET", "/v1/scales/1/reading"));
    EXPECT_TRUE(Eventually([&] { return stable(2); }));
    enough = true;
    sender.join();
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes[0].status, 502) << outcomes[0].body;
    EXPECT_TRUE(Parse(outcomes[0].body)["error"].is_string());
    for (const HttpResult& outcome : outcomes) {
        // 429 when one of the test's own prices was taken between two of the sender's.
        EXPECT_TRUE(outcome.status == 502 || outcome.status == 429) << outcome.body;
    }

    // Removing the slot whose price is in flight ends the price at once, with the reason: the
    // scale gets fewer than the price's four tries (the removal comes right after the first).
    HttpResult unanswered;
    std::thread removed(
        [&] { unanswered = Curl("POST", slotUrl(0, "/price"), R"({"price": 1.75})"); });
    ASSERT_TRUE(Eventually([&] { return FileText(notes).find("1.75") != std::string::npos; }));
    const HttpResult deleted = Curl("DELETE", slotUrl(0));
    removed.join();
    EXPECT_LT(Occurrences(FileText(notes), "price 1.75 per kg"), 4u) << FileText(notes);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(Parse(deleted.body)["configured"], false);
    EXPECT_EQ(unanswered.status, 409) << unanswered.body;

    // So does stopping the daemon with a price in flight.
    ASSERT_EQ(configure(0, 9, 1), 200);
    ASSERT_TRUE(Eventually([&] { return stable(0); }));
    std::thread last(
        [&] { unanswered = Curl("POST", slotUrl(0, "/price"), R"({"price": 1.99})"); });
    ASSERT_TRUE(Eventually([&] { return FileText(notes).find("1.99") != std::string::npos; }));
    daemon.Terminate();
    EXPECT_EQ(daemon.WaitExit(60), 0) << daemon.Output();
    last.join();
    EXPECT_EQ(unanswered.status, 503) << unanswered.body;
    EXPECT_LT(Occurrences(FileText(notes), "price 1.99 per kg"), 4u) << FileText(notes);
}

// SIGTERM while a client waits for a stable reading: the client is answered 503 with the
// reason, then the connection closes. The daemon is seen holding the wait (in /v1/status)
// before it is told to stop.
TEST(ServiceStop, AStableWaitIsAnsweredWhenTheDaemonStops) {
    const TempDir dir("dalvexd-stop");
    ASSERT_FALSE(dir.Path().empty());
    // Slot 0: model 0 on COM1, which leads nowhere: started, never stable.
    ASSERT_EQ(symlink("absent", (dir.Path() + "/COM1").c_str()), 0);
    std::ofstream(dir.Path() + "/Sclpars0.sys") << "001096000000.000.000.0000000\r\n";
    DaemonProcess daemon({"--data-dir", dir.Path(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const auto waiting = [&] {
        return Parse(Curl("GET", daemon.Url("/v1/status")).body)["waiting"]["stable"];
    };
    EXPECT_EQ(waiting(), 0);
    HttpResult answer;
    std::thread client(
        [&] { answer = Curl("GET", daemon.Url("/v1/scales/0/reading?stable=1&timeout=60")); });
    const bool held = Eventually([&] { return waiting() == 1; });
    daemon.Terminate();
    client.join();
    ASSERT_TRUE(held) << daemon.Output();
    EXPECT_EQ(daemon.WaitExit(60), 0) << daemon.Output();
    EXPECT_EQ(answer.status, 503) << answer.body;
    const json body = Parse(answer.body);
    EXPECT_TRUE(body.is_object() && body["error"] == "the daemon is stopping") << answer.body;
}

// The notification socket a service manager gives a Type=notify service, played by the test.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
    }
    bool Bound() const { return fd_ >= 0; }
    using Lines = std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>>;
    // The lines ("READY=1", "WATCHDOG=1", ...) of the datagrams that come until `enough` holds
    // for them or `limit` has passed, each with when it came.
    Lines Receive(std::chrono::milliseconds limit,
                  const std::function<bool(const Lines&)>& enough = {}) const {
        Lines lines;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!enough || !enough(lines)) {
            char buffer[4096];
            const ssize_t got = ReceiveBefore(fd_, deadline, buffer, sizeof buffer);
            if (got <= 0) break;
            std::istringstream datagram(std::string(buffer, static_cast<std::size_t>(got)));
            for (std::string line; std::getline(datagram, line);) {
                lines.emplace_back(std::chrono::steady_clock::now(), line);
            }
        }
        return lines;
    }
    static std::size_t Count(const Lines& lines, const std::string& line) {
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const auto& entry) { return entry.second == line; }));
    }
    // Whether `line` comes within `limit`.
    bool ReceiveUntil(const std::string& line, std::chrono::milliseconds limit = 60s) const {
        return Count(Receive(limit, [&](const Lines& lines) { return Count(lines, line) > 0; }),
                     line) > 0;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// A TCP scale that never answers: a loopback listener that accepts nothing, its backlog full,
// so that a connection to it stays pending (no packet leaves the machine). Ports from 2000
// to 9999, the range a slot takes.
class DeadPeer {
  public:
    DeadPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int tries = 0; tries < 200 && port_ == 0; ++tries) {
            const int port = 2000 + (getpid() * 7919 + tries * 104729) % 8000;
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                port_ = port;
            }
        }
        if (port_ == 0 || listen(listener_, 0) != 0) return;
        for (int& filler : fillers_) filler = Connect();
    }
    ~DeadPeer() {
        for (int filler : fillers_) close(filler);
        close(listener_);
    }
    DeadPeer(const DeadPeer&) = delete;
    DeadPeer& operator=(const DeadPeer&) = delete;
    int Port() const { return port_; }

    // Whether a further connection stays pending (as the daemon's will).
    bool Hangs() const {
        const int probe = Connect();
        pollfd entry{probe, POLLOUT, 0};
        const bool pending = probe >= 0 && poll(&entry, 1, 300) == 0;
        close(probe);
        return pending;
    }
    // The local ends of the connections to the peer that wait for its answer (the fillers',
    // the daemon's open): a new attempt of the daemon's comes from a new local port.
    std::set<std::string> Pending() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char port[8];
        std::snprintf(port, sizeof port, ":%04X", port_);
        std::set<std::string> pending;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string number, local, remote, state;
            fields >> number >> local >> remote >> state;
            if (state == "02" && remote.ends_with(port)) pending.insert(local);  // SYN_SENT
        }
        return pending;
    }
    int PendingCount() const { return static_cast<int>(Pending().size()); }

  private:
    int Connect() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    int listener_ = -1;
    int port_ = 0;
    std::array<int, 3> fillers_{-1, -1, -1};
};

// The slot of a TCP scale that never answers (stored before the daemon starts) is started at
// once and shows "opening" while its connection waits: READY=1 does not wait for it, the other
// slots are configured, started and read meanwhile, a later change of the slot (DELETE) ends the
// connection attempt at once, and so does SIGTERM.
TEST(ServiceSlots, AScaleThatNeverAnswersIsOpeningAndHoldsUpNothing) {
    const TempDir dir("dalvexd-slots");
    ASSERT_FALSE(dir.Path().empty());
    const auto plain = Simulator(dir.Path() + "/COM1", "--model 0 --weight 1.25");
    ASSERT_TRUE(Eventually([&] { return access((dir.Path() + "/COM1").c_str(), F_OK) == 0; }));
    const DeadPeer peer;
    ASSERT_NE(peer.Port(), 0);
    ASSERT_TRUE(peer.Hangs());
    const int idle = peer.PendingCount();
    {
        // Slot 0: model 0 over TCP to the peer (its serial port 3 unused).
        std::ofstream stored(dir.Path() + "/Sclpars0.sys", std::ios::binary);
        char record[40];
        std::snprintf(record, sizeof record, "003096001127.000.000.001%04d\r\n", peer.Port());
        stored << record;
    }
    const NotifySocket manager(dir.Path() + "/notify");
    ASSERT_TRUE(manager.Bound());
    DaemonProcess daemon({"--data-dir", dir.Path(), "--listen", "127.0.0.1:0"},
                         {"NOTIFY_SOCKET=" + dir.Path() + "/notify"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const auto slotUrl = [&](int slot, const std::string& what = "") {
        return daemon.Url("/v1/scales/" + std::to_string(slot) + what);
    };
    EXPECT_TRUE(manager.ReceiveUntil("READY=1"));
    // Ready while the connection is still waiting for its answer (about 21 s).
    const json opening = Parse(Curl("GET", slotUrl(0)).body);
    EXPECT_EQ(opening["state"], "opening") << opening;
    EXPECT_TRUE(Eventually([&] { return peer.PendingCount() > idle; }));
    EXPECT_EQ(Parse(Curl("GET", daemon.Url("/v1/status")).body)["slots"]["opening"], 1);

    // Slot 1 configured, read, stopped, started and read again while one and the same
    // connection attempt of slot 0 waits all along (its local port the same before and after):
    // none of that waited for it. Should the attempt end meanwhile (a busy machine), the round
    // proves nothing and runs again.
    const auto stable = [&] {
        return Parse(Curl("GET", slotUrl(1, "/reading")).body)["status"]["name"] == "stable";
    };
    bool overlapped = false;
    for (int round = 0; round < 5 && !overlapped; ++round) {
        const std::set<std::string> pending = peer.Pending();
        const HttpResult configured =
            Curl("PUT", slotUrl(1), R"({"model": 0, "link": "serial", "port": 1, "baud": 9600})");
        EXPECT_EQ(configured.status, 200) << configured.body;
        EXPECT_TRUE(Eventually(stable));
        EXPECT_EQ(Curl("POST", slotUrl(1, "/stop")).status, 200);
        EXPECT_EQ(Curl("POST", slotUrl(1, "/start")).status, 200);
        EXPECT_TRUE(Eventually(stable));
        overlapped = static_cast<int>(pending.size()) > idle && peer.Pending() == pending;
    }
    EXPECT_TRUE(overlapped) << "slot 1's work never ran within one connection attempt of slot 0";
    EXPECT_EQ(Parse(Curl("GET", slotUrl(0)).body)["state"], "opening");

    // A later change of the slot ends its connection attempt at once.
    const HttpResult deleted = Curl("DELETE", slotUrl(0));
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(Parse(deleted.body)["configured"], false);
    EXPECT_EQ(Parse(deleted.body)["state"], "stopped");
    EXPECT_TRUE(Eventually([&] { return peer.PendingCount() == idle; }, 60s));

    // SIGTERM with a connection attempt in flight ends the daemon without waiting for it: the
    // daemon is gone before the attempt, begun after the PUT was sent, could have run out its
    // 21 s.
    const std::string deadSlot = R"({"model": 0, "link": "tcp", "address": "127.0.0.1", )"
                                 R"("tcpPort": )" +
                                 std::to_string(peer.Port()) + "}";
    const auto reopening = std::chrono::steady_clock::now();
    const HttpResult reopened = Curl("PUT", slotUrl(0), deadSlot);
    EXPECT_EQ(reopened.status, 200) << reopened.body;
    EXPECT_EQ(Parse(reopened.body)["state"], "opening") << reopened.body;
    ASSERT_TRUE(Eventually([&] { return peer.PendingCount() > idle; }));
    daemon.Terminate();
    EXPECT_EQ(daemon.WaitExit(60), 0) << daemon.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - reopening, 21s);
}

// All eight slots fail at once, each at its own port, at the daemon's start and then over and
// over: each slot's lastError names its own port, never another slot's (a start answers while
// the slot is opening, with no failure yet or its own), and a port conflict is told from other
// refusals (409, not 400) by the kind of failure whatever the other slots do.
TEST(ServiceSlots, EachSlotReportsItsOwnFailureWhileAllFailAtOnce) {
    const TempDir dir("dalvexd-errors");
    ASSERT_FALSE(dir.Path().empty());
    for (int slot = 0; slot < 8; ++slot) {
        const std::string port = std::to_string(slot + 1);
        // COM<slot + 1> leads nowhere; the slot's record: model 0, that port, 9600 baud, serial.
        ASSERT_EQ(symlink(("gone" + port).c_str(), (dir.Path() + "/COM" + port).c_str()), 0);
        std::ofstream(dir.Path() + "/Sclpars" + std::to_string(slot) + ".sys")
            << "00" << port << "096000000.000.000.0000000\r\n";
    }
    DaemonProcess daemon({"--data-dir", dir.Path(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const auto ownFailure = [](int slot) {
        const std::string port = std::to_string(slot + 1);
        return "Erro abrindo porta de comunicação especificada. (COM" + port + " leva a gone" +
               port + ", que não existe)";
    };
    ASSERT_TRUE(Eventually([&] {
        const json scales = Parse(Curl("GET", daemon.Url("/v1/scales")).body);
        return scales.is_array() && std::all_of(scales.begin(), scales.end(), [](const json& s) {
                   return s["lastError"].is_string();
               });
    })) << daemon.Output();
    const json scales = Parse(Curl("GET", daemon.Url("/v1/scales")).body);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(scales[slot]["lastError"], ownFailure(slot)) << "slot " << slot;
    }

    constexpr int kRounds = 6;
    std::vector<std::string> wrong[8];
    std::vector<std::thread> clients;
    for (int slot = 0; slot < 8; ++slot) {
        clients.emplace_back([&, slot] {
            const std::string url = daemon.Url("/v1/scales/" + std::to_string(slot));
            // The next slot's port: taken.
            const std::string taken = R"({"model": 0, "link": "serial", "baud": 9600, "port": )" +
                                      std::to_string((slot + 1) % 8 + 1) + "}";
            for (int i = 0; i < kRounds; ++i) {
                const HttpResult started = Curl("POST", url + "/start");
                const json answer = Parse(started.body);
                if (started.status != 200 || answer["state"] != "opening" ||
                    !(answer["lastError"].is_null() || answer["lastError"] == ownFailure(slot))) {
                    wrong[slot].push_back("start: " + std::to_string(started.status) + " " +
                                          started.body);
                }
                const HttpResult conflict = Curl("PUT", url, taken);
                if (conflict.status != 409 ||
                    Parse(conflict.body)["error"] !=
                        "A Porta Serial selecionada já está sendo usada em outra balança.") {
                    wrong[slot].push_back("put: " + std::to_string(conflict.status) + " " +
                                          conflict.body);
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(wrong[slot], std::vector<std::string>{}) << "slot " << slot;
    }
    // The last starts' attempts fail too, each at its own port.
    ASSERT_TRUE(Eventually([&] {
        const json again = Parse(Curl("GET", daemon.Url("/v1/scales")).body);
        return again.is_array() && std::all_of(again.begin(), again.end(), [](const json& s) {
                   return s["lastError"].is_string();
               });
    })) << daemon.Output();
    const json after = Parse(Curl("GET", daemon.Url("/v1/scales")).body);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(after[slot]["lastError"], ownFailure(slot)) << "slot " << slot;
    }
    EXPECT_EQ(daemon.Stop(), 0);
}

// A scale unplugged (its simulator ends and takes its COM entry along) is reported as
// reconnecting with the reason, the other slot reads on, and the scale is read again once it
// is back; a stream client that vanishes mid-stream harms no one.
TEST(ServiceLinks, AnUnpluggedScaleIsReportedAndReadAgainWhenItComesBack) {
    const TempDir dir("dalvexd-links");
    ASSERT_FALSE(dir.Path().empty());
    auto first = Simulator(dir.Path() + "/COM1", "--model 0 --weight 1.25");
    const auto second = Simulator(dir.Path() + "/COM2", "--model 0 --weight 2.5");
    ASSERT_TRUE(Eventually([&] {
        return access((dir.Path() + "/COM1").c_str(), F_OK) == 0 &&
               access((dir.Path() + "/COM2").c_str(), F_OK) == 0;
    }));
    DaemonProcess daemon({"--data-dir", dir.Path(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    for (int slot : {0, 1}) {
        ASSERT_EQ(Curl("PUT", daemon.Url("/v1/scales/" + std::to_string(slot)),
                       R"({"model": 0, "link": "serial", "port": )" + std::to_string(slot + 1) +
                           R"(, "baud": 9600})")
                      .status,
                  200);
    }
    const auto slot = [&](int n) {
        return Parse(Curl("GET", daemon.Url("/v1/scales/" + std::to_string(n))).body);
    };
    const auto stable = [&](int n) {
        return Parse(Curl("GET", daemon.Url("/v1/scales/" + std::to_string(n) + "/reading"))
                         .body)["status"]["name"] == "stable";
    };
    ASSERT_TRUE(Eventually([&] { return stable(0) && stable(1); }));

    // A client that vanishes in the middle of the stream.
    RunCommand("timeout -s KILL 1 /usr/bin/python3 " + std::string(DALVEXD_TEST_DIR) +
               "/ws_client.py ws://127.0.0.1:" + std::to_string(daemon.Port()) +
               "/v1/stream 100000 >/dev/null 2>&1");

    first.reset();
    json unplugged;
    EXPECT_TRUE(Eventually([&] {
        unplugged = slot(0);
        return unplugged["state"] == "reconnecting";
    })) << unplugged;
    EXPECT_TRUE(unplugged["lastError"].is_string() &&
                unplugged["lastError"].get<std::string>().find("COM1") != std::string::npos)
        << unplugged;
    EXPECT_EQ(slot(1)["state"], "reading");
    EXPECT_TRUE(stable(1));

    first = Simulator(dir.Path() + "/COM1", "--model 0 --weight 1.25");
    EXPECT_TRUE(Eventually([&] { return slot(0)["state"] == "reading" && stable(0); })) << slot(0);
    EXPECT_EQ(daemon.Stop(), 0);
}

// Run by a service manager (systemd's Type=notify and WatchdogSec): the daemon says READY=1
// once its slots are started, WATCHDOG=1 at half the interval it was given, what it is doing
// in STATUS=, and STOPPING=1 when told to stop.
TEST(ServiceNotify, TellsTheServiceManagerReadyWatchdogStatusAndStopping) {
    const TempDir dir("dalvexd-notify");
    ASSERT_FALSE(dir.Path().empty());
    const NotifySocket manager(dir.Path() + "/notify");
    ASSERT_TRUE(manager.Bound());
    const auto launched = std::chrono::steady_clock::now();
    DaemonProcess daemon({"--demo", "--listen", "127.0.0.1:0"},
                         {"NOTIFY_SOCKET=" + dir.Path() + "/notify", "WATCHDOG_USEC=1000000"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();

    constexpr std::size_t kWatchdogs = 6;
    const NotifySocket::Lines lines = manager.Receive(60s, [](const NotifySocket::Lines& got) {
        return NotifySocket::Count(got, "WATCHDOG=1") >= kWatchdogs;
    });
    EXPECT_EQ(NotifySocket::Count(lines, "READY=1"), 1u);
    // Ready means started: both simulated scales are read (their ports open within moments).
    const json scales = Parse(Curl("GET", daemon.Url("/v1/scales")).body);
    ASSERT_TRUE(scales.is_array());
    for (const int slot : {0, 1}) {
        const json state = scales[static_cast<std::size_t>(slot)]["state"];
        EXPECT_TRUE(state == "opening" || state == "reading") << scales;
    }
    // Every half second: never more often than that since the launch (a busy machine makes
    // them late, never early), and on average well within the interval of 1 s.
    const std::size_t watchdogs = NotifySocket::Count(lines, "WATCHDOG=1");
    ASSERT_EQ(watchdogs, kWatchdogs) << daemon.Output();
    const auto ready = std::find_if(lines.begin(), lines.end(),
                                    [](const auto& entry) { return entry.second == "READY=1"; });
    ASSERT_NE(ready, lines.end());
    const auto last = lines.back().first;
    EXPECT_LE(watchdogs, static_cast<std::size_t>((last - launched) / 500ms) + 1);
    EXPECT_LT(last - ready->first, kWatchdogs * 1s);
    std::string status;
    for (const auto& [when, line] : lines) {
        if (line.rfind("STATUS=", 0) == 0) status = line;
    }
    EXPECT_NE(status.find("2 of 2 slots reading"), std::string::npos) << status;
    EXPECT_NE(status.find(std::to_string(daemon.Port())), std::string::npos) << status;

    daemon.Terminate();
    EXPECT_TRUE(manager.ReceiveUntil("STOPPING=1"));
    EXPECT_EQ(daemon.WaitExit(60), 0);
}

}  // namespace
}  // namespace dalvexd::testing

// Scripts and service managers tell a usage mistake (2) from a failure to start (1).
TEST(ServiceCommandLine, AnswersHelpAndVersionAndGivesStatusTwoForUsageMistakes) {
    struct Case {
        const char* args;
        int exitCode;
        const char* output;  // expected in standard output, or "" for none checked
    };
    const std::string version = std::string("dalvexd ") + DALVEXD_TEST_VERSION + "\n";
    const Case cases[] = {
        {"--version", 0, version.c_str()},  {"--help", 0, "usage: dalvexd"},
        {"--no-such-option x", 2, ""},      {"--listen", 2, ""},
        {"--listen not-an-address", 2, ""},
    };
    for (const Case& c : cases) {
        const dalvexd::testing::CommandResult run =
            dalvexd::testing::RunCommand(std::string(DALVEXD_PATH) + " " + c.args + " 2>/dev/null");
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.args << ": " << run.output;
    }
}
