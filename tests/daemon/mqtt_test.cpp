// dalvexd's MQTT bridge against a real Mosquitto broker started on a free loopback port, read
// and driven with mosquitto_sub and mosquitto_pub.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unistd.h>

#include "daemon/daemon_process.h"

namespace dalvexd::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Broker {
public:
    Broker() : port_(FreePort()), config_("/tmp/dalvexd-broker-" + std::to_string(port_) + ".conf") {
        std::ofstream(config_) << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\n"
                               << "persistence false\nlog_dest none\n";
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
        return "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" + topic + "' " +
               options;
    }
    std::string Pub(const std::string& topic, const std::string& message) const {
        return "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" + topic +
               "' -m '" + message + "'";
    }

private:
    int port_;
    std::string config_;
    std::optional<ChildProcess> process_;
};

std::string Endpoint(const Broker& broker) { return "127.0.0.1:" + std::to_string(broker.Port()); }

TEST(Mqtt, PublishesRetainedReadingsAndStatesAndTakesPricesWhenAllowed) {
    Broker broker;
    DaemonProcess daemon({"--demo", "--listen", "127.0.0.1:0", "--mqtt", Endpoint(broker),
                          "--node", "till1", "--mqtt-price-set", "--mqtt-heartbeat", "1"});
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
    const CommandResult price = RunCommand(
        "(" + broker.Sub("dalvex/till1/1/price/result", "-C 1 -W 20") + ") & sleep 1; " +
        broker.Pub("dalvex/till1/1/price/set", "{\"price\": 7.5}") + "; wait");
    const json result = json::parse(price.output, nullptr, false);
    EXPECT_EQ(result["status"], 200) << price.output;
    EXPECT_EQ(result["sent"], true);
    const CommandResult refused = RunCommand(
        "(" + broker.Sub("dalvex/till1/0/price/result", "-C 1 -W 20") + ") & sleep 1; " +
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
    DaemonProcess daemon({"--demo", "--listen", "127.0.0.1:0", "--mqtt", Endpoint(broker),
                          "--node", "till2"});
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    ASSERT_EQ(RunCommand(broker.Sub("dalvex/till2/1/state", "-C 1 -W 20")).output, "reading\n");
    const CommandResult silent = RunCommand(
        "(" + broker.Sub("dalvex/till2/1/price/result", "-C 1 -W 4") + ") & sleep 1; " +
        broker.Pub("dalvex/till2/1/price/set", "7.5") + "; wait");
    EXPECT_EQ(silent.output, "");
}

}  // namespace
}  // namespace dalvexd::testing
