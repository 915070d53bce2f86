// dalvexd's MQTT bridge against a real Mosquitto broker started on a free loopback port, read
// and driven with mosquitto_sub and mosquitto_pub.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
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
          clientOptions_(std::move(clientOptions)) {
        std::ofstream(config_) << "listener " << port_ << " 127.0.0.1\n"
                               << settings << "persistence false\nlog_dest none\n";
        Start();
    }
    ~Broker() {
        process_.reset();
        std::remove(config_.c_str());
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
    int Port() const { return port_; }
    std::string Sub(const std::string& topic, const std::string& options) const {
        return "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " " + clientOptions_ +
               " -t '" + topic + "' " + options;
    }
    std::string Pub(const std::string& topic, const std::string& message) const {
        return "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " " + clientOptions_ +
               " -t '" + topic + "' -m '" + message + "'";
    }

  private:
    int port_;
    std::string config_;
    std::string clientOptions_;
    std::optional<ChildProcess> process_;
};

std::string Endpoint(const Broker& broker) { return "127.0.0.1:" + std::to_string(broker.Port()); }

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
    const CommandResult price =
        RunCommand("(" + broker.Sub("dalvex/till1/1/price/result", "-C 1 -W 20") + ") & sleep 1; " +
                   broker.Pub("dalvex/till1/1/price/set", "{\"price\": 7.5}") + "; wait");
    const json result = json::parse(price.output, nullptr, false);
    EXPECT_EQ(result["status"], 200) << price.output;
    EXPECT_EQ(result["sent"], true);
    const CommandResult refused =
        RunCommand("(" + broker.Sub("dalvex/till1/0/price/result", "-C 1 -W 20") + ") & sleep 1; " +
                   broker.Pub("dalvex/till1/0/price/set", "7.5") + "; wait");
    EXPECT_EQ(json::parse(refused.output, nullptr, false)["status"], 409) << refused.output;

    // A broker that restarts (and forgot everything) gets the retained values again.
    broker.Restart();
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/0/state", "-C 1 -W 30")).output, "reading\n");
    EXPECT_FALSE(RunCommand(broker.Sub("dalvex/till1/0/reading", "-C 1 -W 10")).output.empty());

    // Stopping says so.
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_EQ(RunCommand(broker.Sub("dalvex/till1/state", "-C 1 -W 10")).output, "offline\n");
}

TEST(Mqtt, PriceCommandsAreIgnoredUnlessEnabled) {
    Broker broker;
    DaemonProcess daemon(
        {"--demo", "--listen", "127.0.0.1:0", "--mqtt", Endpoint(broker), "--node", "till2"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    // The slot shows "opening" until its port is open; the retained state then says "reading".
    std::string state;
    for (int i = 0; i < 50 && state != "reading\n"; ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        state = RunCommand(broker.Sub("dalvex/till2/1/state", "-C 1 -W 20")).output;
    }
    ASSERT_EQ(state, "reading\n");
    const CommandResult silent =
        RunCommand("(" + broker.Sub("dalvex/till2/1/price/result", "-C 1 -W 4") + ") & sleep 1; " +
                   broker.Pub("dalvex/till2/1/price/set", "7.5") + "; wait");
    EXPECT_EQ(silent.output, "");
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
