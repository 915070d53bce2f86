// dalvex-read --detect against the simulator of every model of the catalogue, as a technician
// runs it: the simulator on a pseudo-terminal linked as COM1 (or on a loopback TCP port) in a
// temporary working directory, the scan through libDalvex.so.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/temp_dir.h"
#include "tools/child_process.h"

namespace dalvex::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSimulator = DALVEX_SIM_PATH;
const std::string kReader = DALVEX_READ_PATH;

constexpr auto kStartTimeout = 10s;

// The models whose frames other models of the catalogue also read as stable: the same format
// under other names (0, 2 and 3; 6 and 8; 10 and 11; 14 and 15, which differ in the unit only),
// or frames that fit another format's checks (an IQPLUS 810 line is a Flexar LR-22 line; an
// Alfa 3102C line passes the QMC checks; an SP4000 line holds an SP2400 frame; the answers to
// ENQ of a QMT, a TAVRO P or a TAVRO C scale pass the checks of another ENQ format). No scan
// can tell these apart from the frames alone; the scan must name all of them and no other
// model (models reading only motion or overload, printed as "weak", are not counted). A model
// not listed (every model added to the catalogue) must be named alone.
const std::map<int32_t, std::set<int32_t>> kAlsoNamed = {
    {0, {0, 2, 3}}, {2, {0, 2, 3}}, {3, {0, 2, 3}}, {1, {1, 19}},  {4, {4, 6, 8}},
    {5, {5, 6, 8}}, {6, {6, 8}},    {8, {6, 8}},    {9, {5, 9}},   {10, {10, 11}},
    {11, {10, 11}}, {14, {14, 15}}, {15, {14, 15}}, {16, {7, 16}}, {25, {24, 25}},
};

// The same for the models added to the catalogue later, by name: the model, and the models
// its simulator's frames are read as. One format at two line settings, which a pseudo-terminal
// does not tell apart; a WT300 line is a header-comma line.
const std::vector<std::pair<std::string, std::set<std::string>>> kAlsoNamedByName = {
    {"ASCII ST,GS - Continuo", {"ASCII ST,GS - Continuo", "ASCII ST,GS - Continuo 7E1"}},
    {"ASCII ST,GS - Continuo 7E1", {"ASCII ST,GS - Continuo", "ASCII ST,GS - Continuo 7E1"}},
    {"MIC300 / WT300", {"MIC300 / WT300", "ASCII ST,GS - Continuo", "ASCII ST,GS - Continuo 7E1"}},
    // A balance's streamed weight line passes the SP2400 checks.
    {"SICS - Envio continuo", {"SICS - Envio continuo", "EPM - SP2400 (Lepeso)"}},
};

std::string NameOf(int32_t model) {
    char name[64] = {};
    ObtemNomeBalanca(model, name);
    return name;
}

std::set<int32_t> Expected(int32_t model) {
    const auto found = kAlsoNamed.find(model);
    if (found != kAlsoNamed.end()) return found->second;
    std::set<int32_t> models = {model};
    for (const auto& [name, group] : kAlsoNamedByName) {
        if (name != NameOf(model)) continue;
        for (int32_t other = 0; other < GetScaleRecordCount(); ++other) {
            if (group.count(NameOf(other)) != 0) models.insert(other);
        }
    }
    return models;
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::unique_ptr<ChildProcess> StartSimulator(const std::vector<std::string>& args) {
    auto sim = std::make_unique<ChildProcess>(With({kSimulator}, args));
    EXPECT_TRUE(sim->WaitForLine("ready: ", kStartTimeout)) << sim->Errors();
    return sim;
}

// The bound the scan states before it starts, in seconds.
int StatedBound(const std::string& errors) {
    std::smatch match;
    if (!std::regex_search(errors, match, std::regex("ends within ([0-9]+) s"))) return -1;
    return std::stoi(match[1]);
}

struct Scan {
    std::optional<int> code;
    std::set<int32_t> named;
    std::string output, errors;
};

// Runs the scan to its end, which must come within the bound it states (with room for the
// sanitizers' start-up and the program's exit).
Scan RunScan(const std::vector<std::string>& args) {
    ChildProcess reader(With({kReader, "--detect"}, args));
    // Every scan of this catalogue states its bound first; waited for with a generous limit.
    const auto started = std::chrono::steady_clock::now();
    Scan scan;
    scan.code = reader.Wait(600s);
    const auto took = std::chrono::steady_clock::now() - started;
    scan.output = reader.Output();
    scan.errors = reader.Errors();
    const int bound = StatedBound(scan.errors);
    EXPECT_GT(bound, 0) << scan.errors;
    EXPECT_LT(took, std::chrono::seconds(bound) + 30s) << "the scan outlasted its stated bound";
    const std::regex line("^model ([0-9]+)  ");
    std::size_t from = 0;
    for (std::size_t end; (end = scan.output.find('\n', from)) != std::string::npos;
         from = end + 1) {
        const std::string text = scan.output.substr(from, end - from);
        std::smatch match;
        if (std::regex_search(text, match, line)) scan.named.insert(std::stoi(match[1]));
    }
    return scan;
}

std::string Listed(const std::set<int32_t>& models) {
    std::string text;
    for (const int32_t m : models) text += std::to_string(m) + " ";
    return text;
}

class DetectEachModel : public ::testing::TestWithParam<int32_t> {
  protected:
    TempWorkDir dir_;
};

// The scan names the simulated model, and of the others only those that read the same frames.
TEST_P(DetectEachModel, NamesTheModelOnAPort) {
    const int32_t model = GetParam();
    auto sim = StartSimulator({"--model", std::to_string(model), "--link", "COM1", "--interval",
                               "50", "--weight", "1.5"});
    const Scan scan = RunScan({"--port", "1"});
    EXPECT_EQ(scan.code, 0) << scan.errors;
    EXPECT_EQ(Listed(scan.named), Listed(Expected(model))) << scan.output << scan.errors;
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(30s), 0) << sim->Errors();
}

// Every model read over a serial line or TCP; a USB HID scale never speaks on one.
std::vector<int32_t> LineModels() {
    std::vector<int32_t> models;
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        DalvexModelInfo info{};
        info.size = sizeof info;
        if (ObtemDescricaoModelo(model, &info) && info.link == DALVEX_LINK_SERIAL) {
            models.push_back(model);
        }
    }
    return models;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, DetectEachModel, ::testing::ValuesIn(LineModels()));

class DetectTest : public ::testing::Test {
  protected:
    TempWorkDir dir_;
};

// A simulator on a free TCP port that a slot's parameter file can hold (four digits); the
// port it listens on in `port`.
std::unique_ptr<ChildProcess> StartTcpSimulator(int32_t model, int& port) {
    std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 50; ++attempt) {
        port = 2000 + static_cast<int>(random() % 8000);
        auto sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSimulator, "--model", std::to_string(model), "--tcp",
                                     std::to_string(port), "--interval", "50", "--weight", "2"});
        // A port in use makes the simulator end before it is ready.
        if (sim->WaitForLine("ready: ", kStartTimeout)) return sim;
    }
    ADD_FAILURE() << "no free TCP port below 10000";
    return nullptr;
}

TEST_F(DetectTest, TcpScalesAreFoundWithoutTouchingTheWorkingDirectory) {
    for (const int32_t model : {12, 22}) {
        SCOPED_TRACE(model);
        int port = 0;
        auto sim = StartTcpSimulator(model, port);
        ASSERT_NE(sim, nullptr);
        const Scan scan = RunScan({"--tcp", "127.0.0.1:" + std::to_string(port)});
        EXPECT_EQ(scan.code, 0) << scan.errors;
        EXPECT_EQ(Listed(scan.named), Listed(Expected(model))) << scan.output << scan.errors;
        struct stat info;
        EXPECT_NE(stat("Sclpars0.sys", &info), 0) << "the scan wrote the user's slot file";
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(30s), 0) << sim->Errors();
    }
}

TEST_F(DetectTest, JsonNamesEachModelWithItsLineSettingsAndReading) {
    auto sim = StartSimulator({"--model", "13", "--link", "COM1", "--interval", "50", "--weight",
                               "1.5", "--tare", "0.5"});
    const Scan scan = RunScan({"--port", "1", "--format=json"});
    EXPECT_EQ(scan.code, 0) << scan.errors;
    EXPECT_NE(scan.output.find("\"models\":[{\"model\":13,\"name\":\"Tordesa - ZQ\","
                               "\"line_settings\":\"8N1\",\"data_bits\":8,\"parity\":0,"
                               "\"stop_bits\":1,\"exchange\":\"request\",\"frames\":2,"),
              std::string::npos)
        << scan.output;
    EXPECT_NE(scan.output.find("\"net\":1.50,"), std::string::npos) << scan.output;
    EXPECT_NE(scan.output.find("\"asked\":true"), std::string::npos) << scan.output;
    EXPECT_EQ(std::count(scan.output.begin(), scan.output.end(), '\n'), 1) << scan.output;
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(30s), 0) << sim->Errors();
}

TEST_F(DetectTest, SilentOrMissingLinesEndWithAFailure) {
    // A line on which nothing answers: a pseudo-terminal of the test's own. Every probe runs to
    // its budget, so this is the longest scan there is.
    int controller = -1, device = -1;
    char name[128];
    ASSERT_EQ(openpty(&controller, &device, name, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(name, "COM3"), 0);
    const Scan silent = RunScan({"--port", "3"});
    EXPECT_EQ(silent.code, 1);
    EXPECT_NE(silent.errors.find("no model's frames parsed on COM3"), std::string::npos)
        << silent.errors;
    EXPECT_TRUE(silent.named.empty()) << silent.output;
    close(device);
    close(controller);

    ASSERT_EQ(symlink("/nonexistent/dalvex-no-such-device", "COM2"), 0);
    const Scan missing = RunScan({"--port", "2"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.errors.find("cannot open COM2"), std::string::npos) << missing.errors;
    EXPECT_TRUE(missing.named.empty());
}

TEST_F(DetectTest, BadCommandLinesAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "--detect needs one of --port N or --tcp A:P"},
        {{"--port", "1", "--tcp", "127.0.0.1:4001"}, "--detect needs one of"},
        {{"--port", "1", "--model", "0"}, "--detect takes --port N or --tcp A:P"},
        {{"--port", "1", "--count", "2"}, "--detect takes"},
        {{"--tcp", "localhost:4001"}, "bad TCP scale 'localhost:4001'"},
        {{"--tcp", "127.0.0.1:0"}, "bad TCP scale"},
        {{"--tcp", "127.0.0.1"}, "bad TCP scale"},
        {{"--detect=1", "--port", "1"}, "--detect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ChildProcess reader(With({kReader, "--detect"}, c.args));
        EXPECT_EQ(reader.Wait(30s), 2);
        EXPECT_NE(reader.Errors().find(c.message), std::string::npos) << reader.Errors();
    }
    ChildProcess tcpAlone({kReader, "--tcp", "127.0.0.1:4001", "--model", "0"});
    EXPECT_EQ(tcpAlone.Wait(30s), 2);
    EXPECT_NE(tcpAlone.Errors().find("--tcp goes with --detect"), std::string::npos);
}

}  // namespace
}  // namespace dalvex::testing
