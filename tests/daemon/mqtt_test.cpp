// dalvexd's MQTT bridge against a real Mosquitto broker started on a free loopback port, read
// and driven with mosquitto_sub and mosquitto_pub.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "daemon/daemon_process.h"

namespace dalvexd::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Broker {
  public:
    // `settings` replace anonymous access (e.g. a password file, TLS files); `clientOptions`
    // go to every mosquitto_sub and mosquitto_pub (e.g. the login, the CA file).
    explicit Broker(const std::string& settings = "allow_anonymous true\n",
                    std::string clientOptions = "")
        : port_(FreePort()),
          config_("/tmp/dalvexd-broker-" + std::to_string(port_) + ".conf"),
          log_("/tmp/dalvexd-broker-" + std::to_string(port_) + ".log"),
          clientOptions_(std::move(clientOptions)) {
        // The log tells every packet the broker got, in the order it got them.
        std::ofstream(config_) << "listener " << port_ << " 127.0.0.1\n"
                               << settings << "persistence false\nlog_dest file " << log_
                               << "\nlog_type all\n";
        Start();
    }
    ~Broker() {
        process_.reset();
        std::remove(config_.c_str());
        std::remove(log_.c_str());
    }
    void Start() {
        // Debian puts the broker in /usr/sbin, which a user's PATH may lack.
        const std::string program =
            access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
        process_.emplace(std::vector<std::string>{program, "-c", config_});
        // Ready when a client can connect.
        for (int i = 0; i < 50; ++i) {
            if (RunCommand(Sub("probe", "-C 1 -W 1 -R") + " >/dev/null 2>&1; echo $?").output !=
                "1\n") {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    void Restart() {
        process_.reset();
        Start();
    }
    void Stop() { process_.reset(); }
    // The broker's log from `offset` (a length it had before) on.
    std::string Log(std::size_t offset = 0) const {
        std::ifstream in(log_);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        return offset < text.size() ? text.substr(offset) : std::string();
    }
    int Port() const { return port_; }
    std::string Sub(const std::string& topic, const std::string& options) const {
        return "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " " + clientOptions_ +
               " -t '" + topic + "' " + options;
    }
    std::string Pub(const std::string& topic, const std::string& message) const {
        return "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " " + clientOptions_ +
               " -t '" + topic + "' -m '" + message + "'";
    }
    // Publishes `message` on `topic` once a subscriber of `answerTopic` (with `options`) is
    // subscribed, as the broker's log tells; what that subscriber got (its output).
    CommandResult Ask(const std::string& topic, const std::string& message,
                      const std::string& answerTopic, const std::string& options) {
        const std::string id =
            "dalvexd-test-" + std::to_string(port_) + "-" + std::to_string(++asked_);
        return RunCommand("(" + Sub(answerTopic, options + " -i " + id) +
                          ") & for i in $(seq 600); do grep -q 'Sending SUBACK to " + id + "' '" +
                          log_ + "' && break; sleep 0.05; done; " + Pub(topic, message) + "; wait");
    }

  private:
    int port_;
    std::string config_;
    std::string log_;
    std::string clientOptions_;
    std::optional<ChildProcess> process_;
    int asked_ = 0;
};

std::string Endpoint(const Broker& broker) { return "127.0.0.1:" + std::to_string(broker.Port()); }

json Status(DaemonProcess& daemon) {
    return json::parse(Curl("GET", daemon.Url("/v1/status")).body, nullptr, false);
}

bool EventuallyTrue(const std::function<bool()>& condition, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The daemon's MQTT state once it reports a failure (or as it stands after 20 s).
json MqttFailure(DaemonProcess& daemon) {
    json status;
    EventuallyTrue(
        [&] {
            status = Status(daemon);
            return status["mqtt"]["error"].is_string();
        },
        20);
    return status["mqtt"];
}

// A slot's retained state once its port is open: it shows "opening" until then.
std::string RetainedStateOnceOpen(const Broker& broker, const std::string& topic) {
    std::string state;
    for (int i = 0; i < 50 && (state.empty() || state == "opening\n"); ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        state = RunCommand(broker.Sub(topic, "-C 1 -W 20")).output;
    }
    return state;
}

TEST(Mqtt, PublishesRetainedReadingsAndStatesAndTakesPricesWhenAllowed) {
    Broker broker;
    DaemonProcess daemon({"--demo", "--listen", "127.0.0.1:0", "--mqtt", Endpoint(broker), "--node",
                          "till1", "--mqtt-price-set", "--mqtt-heartbeat", "1"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();

    // Retained: a client that comes later gets the latest at once.
    json reading;
    for (int i = 0; i < 50 && reading["texts"]["net"] != "00001,25"; ++i) {
        reading = json::parse(RunCommand(broker.Sub("dalvex/till1/0/reading", "-C 1 -W 10")).output,
                              nullptr, false);
        if (reading["status"]["name"] != "stable") std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(reading["texts"]["net"], "00001,25");
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/0/state", "-C 1 -W 10")).output, "reading\n");
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/state", "-C 1 -W 10")).output, "online\n");

    // An unchanged weight publishes nothing new, while the heartbeat goes on.
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/0/reading", "-R -W 3")).output, "");
    EXPECT_FALSE(RunCommand(broker.Sub("dalvex/till1/heartbeat", "-C 1 -W 5")).output.empty());

    // A price command, answered on price/result; the HW scale's readings show it.
    const CommandResult price = broker.Ask("dalvex/till1/1/price/set", "{\"price\": 7.5}",
                                           "dalvex/till1/1/price/result", "-C 1 -W 20");
    const json result = json::parse(price.output, nullptr, false);
    EXPECT_EQ(result["status"], 200) << price.output;
    EXPECT_EQ(result["sent"], true);
    const CommandResult refused =
        broker.Ask("dalvex/till1/0/price/set", "7.5", "dalvex/till1/0/price/result", "-C 1 -W 20");
    EXPECT_EQ(json::parse(refused.output, nullptr, false)["status"], 409) << refused.output;

    // A broker that restarts (and forgot everything) gets the retained values again.
    broker.Restart();
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/0/state", "-C 1 -W 30")).output, "reading\n");
    EXPECT_FALSE(RunCommand(broker.Sub("dalvex/till1/0/reading", "-C 1 -W 10")).output.empty());

    // Stopping says so, for the daemon and for each of its slots, whose retained readings are
    // then the last ones read.
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/state", "-C 1 -W 10")).output, "offline\n");
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/+/state", "-C 2 -W 10")).output,
              "stopped\nstopped\n");
}

TEST(Mqtt, PriceCommandsAreIgnoredUnlessEnabled) {
    Broker broker;
    DaemonProcess daemon(
        {"--demo", "--listen", "127.0.0.1:0", "--mqtt", Endpoint(broker), "--node", "till2"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    ASSERT_EQ(RetainedStateOnceOpen(broker, "dalvex/till2/1/state"), "reading\n");
    const CommandResult silent =
        broker.Ask("dalvex/till2/1/price/set", "7.5", "dalvex/till2/1/price/result", "-C 1 -W 4");
    EXPECT_EQ(silent.output, "");
}

// A price command that is not UTF-8 (one byte 0xFF) is answered 400 and the daemon lives on,
// also when a retained copy waits for it at every start.
TEST(Mqtt, APriceCommandThatIsNotUtf8IsAnswered400AndTheDaemonLivesOn) {
    Broker broker;
    ASSERT_EQ(RunCommand(broker.Pub("dalvex/till6/1/price/set", "\xFF") + " -r; echo $?").output,
              "0\n");
    DaemonProcess daemon({"--demo", "--listen", "127.0.0.1:0", "--mqtt", Endpoint(broker), "--node",
                          "till6", "--mqtt-price-set"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    ASSERT_EQ(RetainedStateOnceOpen(broker, "dalvex/till6/1/state"), "reading\n")
        << daemon.Output();
    const CommandResult refused =
        broker.Ask("dalvex/till6/1/price/set", "\xFF", "dalvex/till6/1/price/result", "-C 1 -W 20");
    const json result = json::parse(refused.output, nullptr, false);
    ASSERT_TRUE(result.is_object()) << refused.output << daemon.Output();
    EXPECT_EQ(result["status"], 400) << refused.output;
    EXPECT_TRUE(result["error"].is_string()) << refused.output;
    EXPECT_EQ(Curl("GET", daemon.Url("/v1/status")).status, 200);
    EXPECT_EQ(daemon.Stop(), 0) << daemon.Output();
}

// A scale that sends bytes that are not UTF-8 (a unit printed in Latin-1: "\xB5g"), over a
// serial line (model 7) and over TCP (model 18): the texts leave as valid UTF-8 over HTTP,
// the WebSocket stream and MQTT, with U+FFFD for the stray byte, and the daemon lives on,
// also when it starts again with those slots stored.
TEST(Mqtt, ScaleTextsThatAreNotUtf8LeaveAsValidUtf8AndTheDaemonLivesOn) {
    const TempDir dir("dalvexd-bytes");
    ASSERT_FALSE(dir.Path().empty());
    const std::string helper =
        std::string("exec /usr/bin/python3 ") + DALVEXD_TEST_DIR + "/byte_scale.py ";
    const auto hex = [](const std::string& bytes) {
        std::string out;
        char two[3];
        for (const unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    const ChildProcess qmc({"/bin/sh", "-c",
                            helper + "--link '" + dir.Path() + "/COM1' " +
                                hex("PB:  0012,250 TARA:0000,000 PL:  0012,250 \xB5g\r\n")});
    const ChildProcess wt300(
        {"/bin/sh", "-c",
         helper + "--tcp '" + dir.Path() + "/port' " + hex("ST,GS,+0012.25\xB5g\r\n")});
    std::string port;
    ASSERT_TRUE(EventuallyTrue(
        [&] {
            std::ifstream in(dir.Path() + "/port");
            return access((dir.Path() + "/COM1").c_str(), F_OK) == 0 &&
                   static_cast<bool>(in >> port);
        },
        20));
    Broker broker;
    const std::vector<std::string> args = {"--data-dir",  dir.Path(), "--listen",
                                           "127.0.0.1:0", "--mqtt",   Endpoint(broker),
                                           "--node",      "till5"};
    std::optional<DaemonProcess> daemon(std::in_place, args);
    ASSERT_TRUE(daemon->Started()) << daemon->Output();
    const auto slotUrl = [&](int slot, const std::string& what = "") {
        return daemon->Url("/v1/scales/" + std::to_string(slot) + what);
    };
    EXPECT_EQ(Curl("PUT", slotUrl(0), R"({"model": 7, "link": "serial", "port": 1, "baud": 9600})")
                  .status,
              200);
    EXPECT_EQ(
        Curl("PUT", slotUrl(1),
             R"({"model": 18, "link": "tcp", "address": "127.0.0.1", "tcpPort": )" + port + "}")
            .status,
        200);
    const std::string unit = "\xEF\xBF\xBDg";
    const auto showsUnit = [&](int slot) {
        // Parsed strictly: a text that is not UTF-8 throws.
        try {
            return json::parse(Curl("GET", slotUrl(slot, "/reading")).body)["texts"]["unit"] ==
                   unit;
        } catch (const json::exception&) {
            return false;
        }
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(EventuallyTrue([&] { return showsUnit(0) && showsUnit(1); }, 30))
            << daemon->Output();
        // Parsed strictly, until a reading with the unit comes (a cycle that read nothing has
        // no texts): the retained one over MQTT, the latest over the stream, whose client
        // decodes each message as UTF-8 and fails on anything else.
        for (const char* slot : {"0", "1"}) {
            std::string mqtt;
            EXPECT_TRUE(EventuallyTrue(
                [&] {
                    mqtt = RunCommand(broker.Sub(std::string("dalvex/till5/") + slot + "/reading",
                                                 "-C 1 -W 10"))
                               .output;
                    return json::parse(mqtt)["texts"]["unit"] == unit;
                },
                20))
                << slot << ": " << mqtt;
        }
        CommandResult stream;
        EXPECT_TRUE(EventuallyTrue(
            [&] {
                stream =
                    RunCommand(std::string("/usr/bin/python3 ") + DALVEXD_TEST_DIR +
                               "/ws_client.py 'ws://127.0.0.1:" + std::to_string(daemon->Port()) +
                               "/v1/stream?slot=1' 1");
                return stream.exitCode == 0 && json::parse(stream.output)["texts"]["unit"] == unit;
            },
            20))
            << stream.output;
        EXPECT_EQ(json::parse(Curl("GET", daemon->Url("/v1/scales")).body)[1]["configured"], true);
        // Started again with the slots stored (as a service manager restarts it).
        EXPECT_EQ(daemon->Stop(), 0) << daemon->Output();
        daemon.emplace(args);
        ASSERT_TRUE(daemon->Started()) << daemon->Output();
    }
}

// While the broker is away nothing is queued: when it comes back it gets the current state of
// each topic once, and no heartbeat or change of the time it was away.
TEST(Mqtt, ABrokerThatComesBackGetsTheCurrentStateOnceAndNoBacklog) {
    Broker broker;
    DaemonProcess daemon({"--demo", "--listen", "127.0.0.1:0", "--mqtt", Endpoint(broker), "--node",
                          "till7", "--mqtt-heartbeat", "1"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const auto connected = [&] { return Status(daemon)["mqtt"]["connected"] == true; };
    ASSERT_TRUE(EventuallyTrue(connected, 20)) << daemon.Output();
    ASSERT_EQ(RetainedStateOnceOpen(broker, "dalvex/till7/1/state"), "reading\n");

    broker.Stop();
    ASSERT_TRUE(EventuallyTrue([&] { return !connected(); }, 20));
    // Meanwhile slot 1 is stopped and started again three times, and heartbeats fall due.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Curl("POST", daemon.Url("/v1/scales/1/stop")).status, 200);
        EXPECT_EQ(Curl("POST", daemon.Url("/v1/scales/1/start")).status, 200);
    }
    std::this_thread::sleep_for(3s);

    const std::size_t before = broker.Log().size();
    broker.Start();
    // The daemon's publications up to the last of its current state, slot 1's reading.
    std::string log;
    ASSERT_TRUE(EventuallyTrue(
        [&] {
            log = broker.Log(before);
            return log.find("'dalvex/till7/1/reading'") != std::string::npos;
        },
        60))
        << daemon.Output();
    log = log.substr(0, log.find("'dalvex/till7/1/reading'"));
    std::map<std::string, int> published;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto from = line.find("Received PUBLISH from dalvexd-till7");
        if (from == std::string::npos) continue;
        const auto open = line.find('\'', from);
        ++published[line.substr(open + 1, line.find('\'', open + 1) - open - 1)];
    }
    EXPECT_EQ(published.count("dalvex/till7/heartbeat"), 0u) << log;
    for (const char* topic : {"dalvex/till7/state", "dalvex/till7/0/state",
                              "dalvex/till7/0/reading", "dalvex/till7/1/state"}) {
        EXPECT_EQ(published[topic], 1) << topic << "\n" << log;
    }
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till7/1/state", "-C 1 -W 10")).output, "reading\n");
    EXPECT_EQ(daemon.Stop(), 0);
}

// Two daemons given the same node name knock each other off the broker (which keeps one
// connection per client id): both say so (log and status), and the one knocked off waits long
// before it tries again, instead of taking the other's place at once, over and over.
TEST(Mqtt, TwoDaemonsWithOneNodeNameAreToldAndDoNotKnockEachOtherOffAtFullSpeed) {
    Broker broker;
    const std::vector<std::string> args = {"--demo",         "--listen", "127.0.0.1:0", "--mqtt",
                                           Endpoint(broker), "--node",   "till8"};
    DaemonProcess first(args);
    ASSERT_TRUE(first.Started()) << first.Output();
    ASSERT_TRUE(EventuallyTrue([&] { return Status(first)["mqtt"]["connected"] == true; }, 20));
    DaemonProcess second(args);
    ASSERT_TRUE(second.Started()) << second.Output();
    const std::string told = "is a second dalvexd running with --node till8?";
    ASSERT_TRUE(EventuallyTrue(
        [&] {
            return first.Output().find(told) != std::string::npos &&
                   second.Output().find(told) != std::string::npos;
        },
        30))
        << first.Output() << second.Output();
    const json conflict = Status(first)["mqtt"]["conflict"];
    ASSERT_TRUE(conflict.is_string()) << Status(first);
    EXPECT_NE(conflict.get<std::string>().find(told), std::string::npos) << conflict;

    // Then one holds the node and the other stays away: no new connection with the id.
    const std::size_t before = broker.Log().size();
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(broker.Log(before).find("as dalvexd-till8"), std::string::npos) << broker.Log(before);
    EXPECT_NE(Status(first)["mqtt"]["connected"], Status(second)["mqtt"]["connected"]);
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_EQ(second.Stop(), 0);
}

// Files for a broker that wants a login (and TLS), in a temporary directory the broker can
// read (run as root, it reads them as its own user).
class BrokerFiles {
  public:
    BrokerFiles() : dir_("dalvexd-mqtt") { chmod(dir_.Path().c_str(), 0755); }
    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
    // A password file holding `user` with `password`.
    bool AddUser(const std::string& user, const std::string& password) const {
        const std::string file = Path("passwd");
        const std::string create = access(file.c_str(), F_OK) != 0 ? "-c " : "";
        const bool made = RunCommand("mosquitto_passwd -b " + create + "'" + file + "' '" + user +
                                     "' '" + password + "' >/dev/null 2>&1; echo $?")
                              .output == "0\n";
        return made && chmod(file.c_str(), 0644) == 0;
    }
    // A throw-away certificate authority `name`.crt, and with `server` a certificate for
    // 127.0.0.1 it signed (server.crt, server.key).
    bool MakeCa(const std::string& name, bool server) const {
        const std::string d = "'" + dir_.Path() + "'/";
        std::string script = "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt " +
                             "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + name +
                             "' -keyout " + name + ".key -out " + name + ".crt";
        if (server) {
            script +=
                " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-subj /CN=127.0.0.1 -keyout server.key -out server.csr"
                " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > san.ext"
                " && openssl x509 -req -in server.csr -CA " +
                name + ".crt -CAkey " + name +
                ".key -CAcreateserial -days 2 -extfile san.ext -out server.crt";
        }
        script += " && chmod 0644 *.key >/dev/null 2>&1; echo $?";
        return RunCommand("(" + script + ") 2>/dev/null").output == "0\n";
    }
    // A daemon configuration file with these settings (which may hold the password).
    std::string Config(const std::string& name, const std::string& settings) const {
        const std::string file = Path(name);
        std::ofstream(file) << settings;
        chmod(file.c_str(), 0600);
        return file;
    }

  private:
    TempDir dir_;
};

// A broker that wants a login: a wrong password is reported (state and log, never the
// password) and tried again, while the daemon serves on; once the broker takes it, it connects.
TEST(Mqtt, LogsInAndReportsARefusedLoginWithoutThePasswordAndTriesAgain) {
    const BrokerFiles files;
    ASSERT_TRUE(files.AddUser("monitor", "m0nitor-pw"));
    Broker broker("allow_anonymous false\npassword_file " + files.Path("passwd") + "\n",
                  "-u monitor -P m0nitor-pw");
    const std::string wrong = "Wr0ng-s3cret";
    const std::string config = files.Config(
        "dalvexd.conf", "mqtt = " + Endpoint(broker) + "\nnode = till3\nmqtt-user = till3\n" +
                            "mqtt-password = " + wrong + "\n");
    DaemonProcess daemon({"--demo", "--listen", "127.0.0.1:0", "--config", config});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();

    const json mqtt = MqttFailure(daemon);
    ASSERT_TRUE(mqtt["error"].is_string()) << mqtt;
    EXPECT_EQ(mqtt["connected"], false);
    EXPECT_NE(mqtt["error"].get<std::string>().find("not authorised"), std::string::npos) << mqtt;
    EXPECT_EQ(mqtt["broker"], Endpoint(broker));
    EXPECT_EQ(Curl("GET", daemon.Url("/v1/scales/0/reading")).status, 200);
    EXPECT_NE(daemon.Output().find("not authorised"), std::string::npos) << daemon.Output();

    // The broker learns the daemon's password; the next attempt gets in.
    ASSERT_TRUE(files.AddUser("till3", wrong));
    broker.Restart();
    EXPECT_TRUE(EventuallyTrue([&] { return Status(daemon)["mqtt"]["connected"] == true; }, 40))
        << Status(daemon);
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till3/0/state", "-C 1 -W 20")).output, "reading\n");
    EXPECT_EQ(Status(daemon)["mqtt"]["error"], nullptr);

    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_EQ(daemon.Output().find(wrong), std::string::npos) << daemon.Output();
}

// A TLS listener with a throw-away CA: the daemon given that CA connects (with its login);
// given another CA it reports the certificate it cannot verify, and keeps serving.
TEST(Mqtt, ConnectsOverTlsWithTheConfiguredCaAndReportsACertificateItCannotTrust) {
    const BrokerFiles files;
    ASSERT_TRUE(files.MakeCa("test-ca", true));
    ASSERT_TRUE(files.MakeCa("other-ca", false));
    ASSERT_TRUE(files.AddUser("till4", "t1ll4-pw"));
    Broker broker("allow_anonymous false\npassword_file " + files.Path("passwd") + "\ncafile " +
                      files.Path("test-ca.crt") + "\ncertfile " + files.Path("server.crt") +
                      "\nkeyfile " + files.Path("server.key") + "\n",
                  "--cafile '" + files.Path("test-ca.crt") + "' -u till4 -P t1ll4-pw");
    const std::string login = "mqtt = " + Endpoint(broker) +
                              "\nnode = till4\nmqtt-user = till4\nmqtt-password = t1ll4-pw\n";

    DaemonProcess trusted(
        {"--demo", "--listen", "127.0.0.1:0", "--config",
         files.Config("trusted.conf", login + "mqtt-cafile = " + files.Path("test-ca.crt"))});
    ASSERT_TRUE(trusted.Started()) << trusted.Output();
    EXPECT_TRUE(EventuallyTrue([&] { return Status(trusted)["mqtt"]["connected"] == true; }, 20))
        << Status(trusted) << trusted.Output();
    const json reading = json::parse(
        RunCommand(broker.Sub("dalvex/till4/0/reading", "-C 1 -W 20")).output, nullptr, false);
    EXPECT_EQ(reading["slot"], 0);
    EXPECT_EQ(trusted.Stop(), 0);

    DaemonProcess wrongCa(
        {"--demo", "--listen", "127.0.0.1:0", "--config",
         files.Config("wrong-ca.conf", login + "mqtt-cafile = " + files.Path("other-ca.crt"))});
    ASSERT_TRUE(wrongCa.Started()) << wrongCa.Output();
    const json mqtt = MqttFailure(wrongCa);
    ASSERT_TRUE(mqtt["error"].is_string()) << mqtt;
    EXPECT_EQ(mqtt["connected"], false);
    EXPECT_NE(mqtt["error"].get<std::string>().find("certificate"), std::string::npos) << mqtt;
    EXPECT_EQ(Curl("GET", wrongCa.Url("/v1/scales/0/reading")).status, 200);
    EXPECT_EQ(wrongCa.Stop(), 0);
    EXPECT_EQ(wrongCa.Output().find("t1ll4-pw"), std::string::npos) << wrongCa.Output();
}

}  // namespace
}  // namespace dalvexd::testing

namespace dalvexd::testing {
namespace {

// The broker's PUBLISH lines of `topic` from the daemon of `node`, in the order received.
int Publications(const Broker& broker, const std::string& node, const std::string& topic) {
    int count = 0;
    std::istringstream lines(broker.Log());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Received PUBLISH from dalvexd-" + node) != std::string::npos &&
            line.find("'" + topic + "'") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// Accepted weighings are not current state but records: each goes to the broker once, the ones
// made while it was away (the daemon stopped meanwhile) from the trail when it is back; refused
// weighings are not published.
TEST(MqttWeighings, EachAcceptedWeighingIsPublishedOnceAlsoWhenMadeWhileTheBrokerWasAway) {
    const TempDir dir("dalvexd-mqtt-weighings");
    ASSERT_FALSE(dir.Path().empty());
    std::vector<std::unique_ptr<ChildProcess>> scales;
    for (const char* link : {"COM1", "COM2"}) {
        scales.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{DALVEX_SCALE_SIM_PATH, "--link", dir.Path() + "/" + link,
                                     "--model", "0", "--weight", link[3] == '1' ? "1.25" : "0.5"}));
    }
    ASSERT_TRUE(EventuallyTrue(
        [&] {
            return access((dir.Path() + "/COM1").c_str(), F_OK) == 0 &&
                   access((dir.Path() + "/COM2").c_str(), F_OK) == 0;
        },
        20));
    Broker broker;
    const std::vector<std::string> args{"--data-dir", dir.Path(),       "--listen", "127.0.0.1:0",
                                        "--mqtt",     Endpoint(broker), "--node",   "tillw"};
    const auto stable = [](DaemonProcess& daemon, int slot) {
        return EventuallyTrue(
            [&] {
                const json r = json::parse(
                    Curl("GET", daemon.Url("/v1/scales/" + std::to_string(slot) + "/reading")).body,
                    nullptr, false);
                return r.is_object() && r["status"]["name"] == "stable";
            },
            30);
    };
    const auto weigh = [](DaemonProcess& daemon, int slot) {
        return Curl("POST", daemon.Url("/v1/scales/" + std::to_string(slot) + "/weighings"));
    };
    {
        DaemonProcess daemon(args);
        ASSERT_TRUE(daemon.Started()) << daemon.Output();
        for (int slot = 0; slot < 2; ++slot) {
            ASSERT_EQ(Curl("PUT", daemon.Url("/v1/scales/" + std::to_string(slot)),
                           R"({"model": 0, "link": "serial", "port": )" + std::to_string(slot + 1) +
                               R"(, "baud": 9600})")
                          .status,
                      200);
            ASSERT_TRUE(stable(daemon, slot));
        }
        ASSERT_TRUE(
            EventuallyTrue([&] { return Status(daemon)["mqtt"]["connected"] == true; }, 20));
        ASSERT_TRUE(EventuallyTrue(
            [&] {
                return broker.Log().find("Sending CONNACK to dalvexd-tillw") != std::string::npos;
            },
            20));
        std::string message;
        std::thread subscriber([&] {
            message = RunCommand(broker.Sub("dalvex/tillw/+/weighing", "-C 1 -W 30 -v")).output;
        });
        ASSERT_TRUE(EventuallyTrue(
            [&] { return broker.Log().find("dalvex/tillw/+/weighing") != std::string::npos; }, 20));
        const HttpResult first = weigh(daemon, 0);
        subscriber.join();
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_EQ(message.rfind("dalvex/tillw/0/weighing ", 0), 0u) << message;
        const json published = json::parse(message.substr(message.find(' ') + 1), nullptr, false);
        EXPECT_EQ(published["id"], json::parse(first.body)["id"]);
        EXPECT_EQ(published["values"]["net"], 1.25);
        EXPECT_EQ(published["hash"], json::parse(first.body)["hash"]);

        broker.Stop();
        ASSERT_TRUE(
            EventuallyTrue([&] { return Status(daemon)["mqtt"]["connected"] == false; }, 20));
        EXPECT_EQ(weigh(daemon, 1).status, 200);
        EXPECT_EQ(weigh(daemon, 0).status, 409);  // the same weight: refused, not published
        EXPECT_EQ(daemon.Stop(), 0);
    }
    broker.Start();
    DaemonProcess daemon(args);
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    EXPECT_TRUE(EventuallyTrue(
        [&] { return Publications(broker, "tillw", "dalvex/tillw/1/weighing") == 1; }, 30))
        << broker.Log();
    // One more, to see that the backlog has gone through and is not sent again behind it.
    ASSERT_TRUE(stable(daemon, 1));
    ASSERT_EQ(Curl("PUT", daemon.Url("/v1/scales/1/weighing-rule"), R"({"rule": "change"})").status,
              200);
    scales[1].reset();
    scales[1] = std::make_unique<ChildProcess>(std::vector<std::string>{
        DALVEX_SCALE_SIM_PATH, "--link", dir.Path() + "/COM2", "--model", "0", "--weight", "0.75"});
    EXPECT_TRUE(EventuallyTrue([&] { return weigh(daemon, 1).status == 200; }, 30));
    EXPECT_TRUE(EventuallyTrue(
        [&] { return Publications(broker, "tillw", "dalvex/tillw/1/weighing") == 2; }, 30));
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_EQ(Publications(broker, "tillw", "dalvex/tillw/0/weighing"), 1) << broker.Log();
    EXPECT_EQ(Publications(broker, "tillw", "dalvex/tillw/1/weighing"), 2) << broker.Log();
}

}  // namespace
}  // namespace dalvexd::testing
