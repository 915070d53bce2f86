// The real simulator and reader programs, run as a user runs them: the simulator on a
// pseudo-terminal linked as COMn in a temporary working directory (or on a loopback TCP
// port), the reader against it through libDalvex.so.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/temp_dir.h"
#include "tools/child_process.h"

namespace dalvex::testing {
namespace {

using namespace std::chrono_literals;

// The build passes in the paths of the programs. The tests run them from a temporary working
// directory, so a path relative to the build directory would not be found.
const std::string kSimulator = DALVEX_SIM_PATH;
const std::string kReader = DALVEX_READ_PATH;
const std::string kConfig = DALVEX_CONFIG_PATH;

// Generous: the programs run under the sanitizers on a busy machine.
constexpr auto kStartTimeout = 60s;
// Bounds a whole run, from start to exit. It is an upper limit and not a delay: a wait returns as
// soon as the program ends.
constexpr auto kRunTimeout = 120s;

// lstat looks at the link itself. stat would follow it, and a link left behind by an ended
// simulator, whose terminal is gone, would then count as absent and pass the clean-up checks.
bool Exists(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

// Takes only lines that are closed by a newline: "a\nb" gives just "a". A check on the number of
// lines therefore also fails when the last one was cut short.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
    }
    return lines;
}

// The first list is taken by value and extended, so callers can pass a braced list and put the
// program or the common options in front of the options of a case.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Starts the simulator with `args` and waits until it is ready.
std::unique_ptr<ChildProcess> StartSimulator(const std::vector<std::string>& args) {
    // The wait keeps the tests from looking for the link or opening the port before it is there.
    // It is an EXPECT because ASSERT cannot be used in a function that returns a value, so the
    // process is handed back even if it did not become ready.
    auto sim = std::make_unique<ChildProcess>(Concat({kSimulator}, args));
    EXPECT_TRUE(sim->WaitForLine("ready: ", kStartTimeout)) << sim->Errors();
    return sim;
}

// Runs the reader to its end; its exit code.
int RunReader(const std::vector<std::string>& args, ChildProcess*& out,
              std::unique_ptr<ChildProcess>& holder) {
    // The holder owns the process and out only points into it. Both outlive the call so that the
    // caller can still read the output and the errors. A second call with the same holder destroys
    // the earlier process, and pointers saved from it end there.
    holder = std::make_unique<ChildProcess>(Concat({kReader}, args));
    out = holder.get();
    const auto code = holder->Wait(kRunTimeout);
    EXPECT_TRUE(code.has_value()) << "the reader did not end";
    // -1 stands for a reader that did not end in time; it differs from the statuses 0, 1 and 2
    // that the tests expect.
    return code.value_or(-1);
}

// Opens the simulator's pseudo-terminal as a client would, raw.
int OpenPort(const char* path) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process, and
    // O_CLOEXEC keeps later child programs from inheriting the descriptor and holding the port
    // open.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    // Without raw mode the terminal would work on the bytes: echo them, translate CR, hold input
    // until a line end and take 0x03, which closes the price frames, as the interrupt key.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Returns a connected socket that the caller must close, or -1. A failed connect closes the socket
// first, so nothing is left open on that path.
int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    // Expects one write to take all the bytes, which holds for the short frames sent here. The
    // assertion ends this helper only; the calling test goes on and fails again at its next read.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads until `count` bytes or the time-out.
std::string ReceiveBytes(int fd, std::size_t count, std::chrono::milliseconds timeout) {
    // Returns what arrived so far, possibly nothing, on a time-out, a closed connection or an
    // error. The tests rely on this both ways: a full answer must match, and an empty string after
    // a short time-out proves silence.
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count) {
        // The time left is worked out anew in each round, so bytes that trickle in one by one
        // cannot stretch the wait past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        // Never takes more than was asked for. What follows stays queued for the next call, so a
        // test can read a one-byte acknowledgement and then the answer behind it.
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - received.size()));
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

// GoogleTest builds a new fixture for each test, which gives it a directory of its own, and COM1
// or a stored slot file cannot carry over. Child processes local to a test body are destroyed
// before dir_ is.
class ToolsTest : public ::testing::Test {
  protected:
    TempWorkDir dir_;
};

TEST_F(ToolsTest, ReaderPrintsWhatTheSimulatorSends) {
    struct Case {
        std::string model;
        std::vector<std::string> scale;
        std::string line;
    };
    // The option gives the net weight, so gross is the sum: 12.34 + 1 = 13.34 for model 0. For
    // model 9 the price 12.50 is printed as 1250, and 1.234 x 12.50 = 15.425 comes out as 1542:
    // the fraction of a cent is dropped.
    const std::vector<Case> cases = {
        {"0",
         {"--weight", "12.34", "--tare", "1"},
         "status=2 (stable) gross=13.34 tare=1.00 net=12.34 unit=kg"},
        {"2",
         {"--weight=-3.5", "--decimals", "1", "--unit", "lb", "--motion"},
         "status=1 (in motion) gross=-3.5 tare=0.0 net=-3.5 unit=lb"},
        {"3",
         {"--weight", "7", "--decimals", "0", "--over"},
         "status=3 (out of range) gross=7 tare=0 net=7 unit=kg"},
        {"9",
         {"--weight", "1.234", "--decimals", "3", "--price", "12.50", "--product-code", "42"},
         "status=2 (stable) net=1.234 unit_price=1250 total_price=1542 product_code=42"},
        {"4",
         {"--weight", "12.5", "--tare", "0.5"},
         "status=2 (stable) gross=13.00 tare=0.50 net=12.50 unit=kg"},
        {"10",
         {"--weight", "1.5", "--tare", "0.25", "--decimals", "3", "--product-code", "42"},
         "status=2 (stable) gross=1.750 tare=0.250 net=1.500 count=0 product_code=42"},
        {"21",
         {"--weight", "12", "--tare", "0.5", "--decimals", "3"},
         "status=2 (stable) gross=12.500 tare=0.500 net=12.000 count=0 average_weight=0.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + c.model);
        auto sim = StartSimulator(
            Concat({"--model", c.model, "--link", "COM1", "--interval", "20"}, c.scale));
        ASSERT_TRUE(Exists("COM1"));

        ChildProcess* reader = nullptr;
        std::unique_ptr<ChildProcess> holder;
        EXPECT_EQ(RunReader({"--port", "1", "--model", c.model, "--count", "3"}, reader, holder), 0)
            << reader->Errors();
        const auto lines = Lines(reader->Output());
        // The count is checked before the loop, which would compare nothing and pass on empty
        // output. The first line must match like the others, even when the reader joins the stream
        // in the middle of a frame.
        ASSERT_EQ(lines.size(), 3u) << reader->Output();
        for (const auto& line : lines) EXPECT_EQ(line, c.line);

        // The simulator must be gone before the next case, which links the name COM1 again. The
        // status 0 below also shows that it caught the signal, since a process killed by one has
        // no exit status of its own.
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(kRunTimeout), 0) << sim->Errors();
        EXPECT_FALSE(Exists("COM1")) << "the simulator left its link behind";
    }
}

TEST_F(ToolsTest, SimulatorTakesCommandsWhileRunning) {
    auto sim = StartSimulator({"--model", "0", "--link", "COM1", "--interval", "20"});
    // All three commands go out in one write and must be handled in order. Waiting for both "ok: "
    // lines before the reader starts makes sure that the readings already reflect them.
    sim->Write("w 7.25\nmotion on\nw lots\n");
    ASSERT_TRUE(sim->WaitForLine("ok: ", kStartTimeout));
    ASSERT_TRUE(sim->WaitForLine("ok: ", kStartTimeout));
    const auto refused = sim->WaitForLine("error: ", kStartTimeout);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("lots"), std::string::npos);

    ChildProcess* reader = nullptr;
    std::unique_ptr<ChildProcess> holder;
    ASSERT_EQ(RunReader({"--port=1", "--model=0", "--count=2"}, reader, holder), 0)
        << reader->Errors();
    const auto lines = Lines(reader->Output());
    ASSERT_FALSE(lines.empty());
    // Still 7.25: the refused "w lots" left the earlier weight in place.
    EXPECT_EQ(lines.back(), "status=1 (in motion) gross=7.25 tare=0.00 net=7.25 unit=kg");

    // The command must end the program just as a stop signal does, with status 0 and the link
    // removed.
    sim->Write("quit\n");
    EXPECT_EQ(sim->Wait(kRunTimeout), 0);
    EXPECT_FALSE(Exists("COM1"));
}

TEST_F(ToolsTest, StopSignalsEndTheSimulatorAndRemoveItsLink) {
    // A full path works as well as a name in the working directory.
    const std::string link = dir_.Path() + "/COM4";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The same path serves all three signals, so a link left behind by one round would also
        // make the next simulator refuse to start.
        auto sim = StartSimulator({"--model", "9", "--link", link});
        ASSERT_TRUE(Exists(link.c_str()));
        sim->Signal(signal);
        EXPECT_EQ(sim->Wait(kRunTimeout), 0);
        EXPECT_FALSE(Exists(link.c_str()));
    }
}

TEST_F(ToolsTest, SlotModeReadsThroughTheSlotApi) {
    auto sim = StartSimulator(
        {"--model", "0", "--link", "COM1", "--interval", "20", "--weight", "12.34", "--tare", "1"});
    ChildProcess* reader = nullptr;
    std::unique_ptr<ChildProcess> holder;
    // Parameters on the command line are not stored unless asked: the file is a production
    // setting of every client of the directory.
    EXPECT_EQ(
        RunReader({"--mode", "slot", "--slot", "3", "--port", "1", "--model", "0", "--count", "1"},
                  reader, holder),
        2);
    // The message must name the option that would store the parameters, and the next line checks
    // that the refused run wrote no file for slot 3.
    EXPECT_NE(reader->Errors().find("--save"), std::string::npos) << reader->Errors();
    EXPECT_FALSE(Exists("Sclpars3.sys"));

    // --save stores them; afterwards the slot is read with what is stored, given again or not.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", "1", "--model", "0", "--save"},
          std::vector<std::string>{"--port", "1", "--model", "0"}, std::vector<std::string>{}}) {
        // The order of the argument lists matters. The first run stores the parameters; the second
        // gives the same values again without --save, and the third gives none, so both depend on
        // the file that the first one wrote.
        EXPECT_EQ(RunReader(Concat({"--mode", "slot", "--slot", "3", "--count", "2"}, args), reader,
                            holder),
                  0)
            << reader->Errors();
        const auto lines = Lines(reader->Output());
        ASSERT_EQ(lines.size(), 2u) << reader->Output();
        for (const auto& line : lines) {
            // The line ends at the net weight: slot mode prints no unit, unlike decoder mode for
            // the same scale.
            EXPECT_EQ(line, "status=2 (stable) gross=13.34 tare=1.00 net=12.34");
        }
    }
    std::ifstream stored("Sclpars3.sys");
    std::string record;
    // getline removes the line feed but leaves the carriage return before it, which is why the
    // expected record ends in "\r".
    std::getline(stored, record);
    EXPECT_EQ(record, "001096000000.000.000.0000000\r");  // model 0, COM1, 9600 baud, serial

    // Other parameters than the stored ones are refused, and the file is left as it was.
    EXPECT_EQ(
        RunReader({"--mode", "slot", "--slot", "3", "--port", "2", "--model", "0", "--count", "1"},
                  reader, holder),
        2);
    // Opens the file afresh, so the comparison sees what is on disk after the refused run and not
    // what the first stream had buffered.
    std::ifstream again("Sclpars3.sys");
    std::string unchanged;
    std::getline(again, unchanged);
    EXPECT_EQ(unchanged, record);
}

// The catalogue's USB HID scale, by its description; -1 without one.
int32_t HidModel() {
    // Asks the library through its public functions, as a client program would, and takes the
    // first model whose link is HID. The caller asserts that the number is not negative before it
    // uses it.
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        // Zeroed for each model so that nothing of the previous description remains; size is
        // filled in before the call.
        DalvexModelInfo info{};
        info.size = sizeof info;
        if (ObtemDescricaoModelo(model, &info) && info.link == DALVEX_LINK_HID) return model;
    }
    return -1;
}

// The simulator plays a USB HID scale on a stand-in for its device behind HID1: the reader opens
// it with AttachHidScale, or through a slot, which finds HID1 for port 1 of the model.
TEST_F(ToolsTest, ReaderReadsTheSimulatedHidScaleInBothModes) {
    const int32_t model = HidModel();
    ASSERT_GE(model, 0);
    const std::string number = std::to_string(model);
    // One simulator serves both cases, one after the other, so the test also needs the device to
    // stay usable after the first reader has closed it.
    auto sim = StartSimulator({"--model", number, "--link", "HID1", "--interval", "20", "--weight",
                               "12.345", "--decimals", "3"});
    // The slot's fields have no unit.
    const struct {
        std::vector<std::string> mode;
        const char* line;
    } cases[] = {
        {{"--mode", "decoder"}, "status=2 (stable) net=12.345 unit=kg"},
        {{"--mode", "slot", "--save"}, "status=2 (stable) net=12.345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode[1]);
        ChildProcess* reader = nullptr;
        std::unique_ptr<ChildProcess> holder;
        // The slot case carries --save because the new directory holds no parameters yet. The
        // decoder case has none, as the reader accepts --save only in slot mode.
        EXPECT_EQ(RunReader(Concat(c.mode, {"--port", "1", "--model", number, "--count", "2"}),
                            reader, holder),
                  0)
            << reader->Errors();
        const auto lines = Lines(reader->Output());
        ASSERT_EQ(lines.size(), 2u) << reader->Output();
        for (const auto& line : lines) EXPECT_EQ(line, c.line);
    }
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(kRunTimeout), 0) << sim->Errors();
    EXPECT_FALSE(Exists("HID1")) << "the simulator left its link behind";
}

TEST_F(ToolsTest, TavroPScaleIsFoundAtTheOnlySpeedItAnswers) {
    // The scale listens at 19200 baud alone while the reader is told 9600, so a reading can come
    // about only if the library tries another speed by itself.
    auto sim = StartSimulator({"--model", "5", "--link", "COM1", "--baud", "19200", "--strict-baud",
                               "--weight", "12.345", "--tare", "0.25", "--decimals", "3"});
    ChildProcess* reader = nullptr;
    std::unique_ptr<ChildProcess> holder;
    EXPECT_EQ(RunReader({"--mode", "slot", "--port", "1", "--model", "5", "--baud", "9600",
                         "--count", "2", "--save"},
                        reader, holder),
              0)
        << reader->Errors();
    const auto lines = Lines(reader->Output());
    ASSERT_EQ(lines.size(), 2u) << reader->Output();
    // This model's values come without a decimal point: 12.345 + 0.25 = 12.595 is printed as
    // 12595, and the tare as 250.
    EXPECT_EQ(lines.back(), "status=2 (stable) gross=12595 tare=250 net=12345");
    // Shows that the first request really went out at the wrong speed; without it the test would
    // pass even if the speed had not mattered.
    EXPECT_TRUE(sim->WaitForLine("request at 9600 baud not heard", kStartTimeout));
}

TEST_F(ToolsTest, ReaderShowsEveryFieldOfAZqIndicator) {
    // The values are chosen to be checked by hand: gross is 1.25 + 0.1 = 1.350, and the average
    // weight is 1.25 / 125 = 0.010000.
    auto sim = StartSimulator({"--model", "13", "--link", "COM1", "--weight", "1.25", "--tare",
                               "0.1", "--decimals", "3", "--count", "125", "--product-code", "42",
                               "--mfg", "311226", "--exp", "300627"});
    // Both ways of driving the library give the values in one number form.
    for (const char* mode : {"decoder", "slot"}) {
        ChildProcess* reader = nullptr;
        std::unique_ptr<ChildProcess> holder;
        std::vector<std::string> args = {"--mode",  mode, "--port",  "1",
                                         "--model", "13", "--count", "1"};
        // In a new directory slot mode has no stored parameters and refuses those of the command
        // line unless told to save them; decoder mode rejects the option.
        if (std::string(mode) == "slot") args.push_back("--save");
        EXPECT_EQ(RunReader(args, reader, holder), 0) << reader->Errors();
        EXPECT_EQ(reader->Output(),
                  "status=2 (stable) gross=1.350 tare=0.100 net=1.250 count=125 product_code=42 "
                  "average_weight=0.010000 manufacture_date=311226 expiry_date=300627\n")
            << mode;
    }
}

TEST_F(ToolsTest, ReaderStopsOnCtrlC) {
    auto sim = StartSimulator({"--model", "0", "--link", "COM1", "--interval", "20"});
    // Without --count the reader runs until it is stopped. Waiting for a stable reading first
    // makes sure that the signal reaches it at work and not during its start.
    ChildProcess reader({kReader, "--port", "1", "--model", "0"});
    ASSERT_TRUE(reader.WaitForLine("status=2 ", kRunTimeout)) << reader.Errors();
    reader.Signal(SIGINT);
    // Status 0 means the reader caught the signal and ended by itself.
    EXPECT_EQ(reader.Wait(kRunTimeout), 0);
}

TEST_F(ToolsTest, PriceScaleAnswersOnItsPort) {
    auto sim = StartSimulator({"--model", "9", "--link", "COM1", "--weight", "1.234", "--decimals",
                               "3", "--price", "12.50"});
    const int port = OpenPort("COM1");
    ASSERT_GE(port, 0);
    // The request goes out only after the simulator has noticed the open port.
    ASSERT_TRUE(sim->WaitForLine("reader connected", kStartTimeout));

    // ENQ asks for one answer of 22 bytes: STX, a blank and "1.234", two blank-led fields of six
    // digits, and ETX.
    SendAll(port, "\x05");
    EXPECT_EQ(ReceiveBytes(port, 22, 60s), "\x02 1.234 001250 001542\x03");
    // A price frame is STX, six digits and ETX. The digits 002000 mean 20.00, and ACK (0x06)
    // confirms them. STX is a separate literal so that its hex escape does not take in the digits.
    SendAll(port,
            "\x02"
            "002000\x03");
    EXPECT_EQ(ReceiveBytes(port, 1, 60s), "\x06");
    // Asks again to see the new price at work: 1.234 x 20.00 = 24.68, sent as 002468.
    SendAll(port, "\x05");
    EXPECT_EQ(ReceiveBytes(port, 22, 60s), "\x02 1.234 002000 002468\x03");

    // From now on price frames go unanswered and change nothing; the long answer carries
    // the product code.
    sim->Write("reply none\ncode 42\n");
    // Both commands must be confirmed before the next frame is sent, or it might still be answered
    // in the old way.
    ASSERT_TRUE(sim->WaitForLine("ok: ", kStartTimeout));
    ASSERT_TRUE(sim->WaitForLine("ok: ", kStartTimeout));
    SendAll(port,
            "\x02"
            "000100\x03");
    // Silence is the expected result here, so the time-out is short: the test waits it out in full
    // whenever it passes.
    EXPECT_EQ(ReceiveBytes(port, 1, 500ms), "");
    SendAll(port, "\x05");
    // The price is still 002000, so the unanswered 000100 was not taken. The answer has grown by
    // the five bytes of " 0042", from 22 to 27.
    EXPECT_EQ(ReceiveBytes(port, 27, 60s), "\x02 1.234 002000 002468 0042\x03");
    close(port);
}

TEST_F(ToolsTest, SimulatorServesOneTcpClientAtATime) {
    // Port 0 lets the system choose a free port, which the ready line then names. StartSimulator
    // would throw that line away, so the process is started here directly.
    auto sim = std::make_unique<ChildProcess>(std::vector<std::string>{
        kSimulator, "--model", "0", "--tcp", "0", "--weight", "1.5", "--interval", "20"});
    const auto ready = sim->WaitForLine("ready: 127.0.0.1:", kStartTimeout);
    ASSERT_TRUE(ready) << sim->Errors();
    // What follows the prefix is the port number; stoi stops at the first character that is not a
    // digit.
    const int tcpPort = std::stoi(ready->substr(std::string("ready: 127.0.0.1:").size()));

    const int first = ConnectLoopback(tcpPort);
    ASSERT_GE(first, 0);
    // A frame of this model has 17 bytes. The weight 1.5 appears in it as 000150, with two
    // decimals when none are given.
    const std::string frame = ReceiveBytes(first, 17, 60s);
    EXPECT_EQ(frame, std::string("\x02"
                                 "40 000150000000\r"));

    // A second client waits until the first one leaves.
    const int second = ConnectLoopback(tcpPort);
    ASSERT_GE(second, 0);
    EXPECT_EQ(ReceiveBytes(second, 1, 300ms), "");
    close(first);
    // Once the first client has gone, the second must be served from the start of a frame, since
    // 17 bytes from the middle of the stream would not equal it.
    EXPECT_EQ(ReceiveBytes(second, 17, 60s), frame);
    close(second);

    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(kRunTimeout), 0);
}

TEST_F(ToolsTest, PriceScaleAnswersOverTcp) {
    auto sim = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSimulator, "--model", "9", "--tcp", "0", "--weight", "2",
                                 "--decimals", "0", "--price", "3", "--price-reply", "nak"});
    const auto ready = sim->WaitForLine("ready: 127.0.0.1:", kStartTimeout);
    ASSERT_TRUE(ready) << sim->Errors();
    const int client = ConnectLoopback(std::stoi(ready->substr(17)));
    ASSERT_GE(client, 0);
    // The price frame and the ENQ behind it go out in one write, so the simulator has to take two
    // requests out of one piece of input.
    SendAll(client,
            "\x02"
            "000500\x03\x05");
    // 23 bytes are the NAK (0x15) and the 22 of the answer. The refused price 5.00 must not be
    // taken over: the answer still shows 000300, and 2 x 3.00 gives 000600.
    EXPECT_EQ(ReceiveBytes(client, 23, 60s), "\x15\x02 00002 000300 000600\x03");
    close(client);
}

TEST_F(ToolsTest, ReaderReportsAPortInUse) {
    auto sim = StartSimulator({"--model", "0", "--link", "COM1"});
    // Another program holds the port.
    const int holderFd = open("COM1", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holderFd, 0);
    // An exclusive lock on the terminal marks the port as taken. LOCK_NB makes the test fail at
    // once, not hang, if somebody else should hold the lock.
    ASSERT_EQ(flock(holderFd, LOCK_EX | LOCK_NB), 0);

    ChildProcess* reader = nullptr;
    std::unique_ptr<ChildProcess> holder;
    // Any status but 0 will do here; the error number and the library's own text, checked next,
    // tell that the lock was the cause.
    EXPECT_NE(RunReader({"--port", "1", "--model", "0", "--count", "1"}, reader, holder), 0);
    EXPECT_NE(reader->Errors().find("AttachScale -5"), std::string::npos) << reader->Errors();
    EXPECT_NE(reader->Errors().find("Acesso a porta de comunicação não permitido."),
              std::string::npos);
    // Messages go to the error stream, so a program that reads the standard output does not
    // mistake them for readings.
    EXPECT_EQ(reader->Output(), "");
    close(holderFd);
}

TEST_F(ToolsTest, BadArgumentsAreRefusedWithAMessage) {
    // Fixtures for the port errors: a name that is not a symlink, a link to nothing, a
    // regular file where a serial port should be.
    std::ofstream("taken") << "x";
    // symlink does not need its target to exist. The dangling link serves two kinds of case: a
    // link name already taken for the simulator, and a port that cannot be opened for the reader.
    ASSERT_EQ(symlink("/nonexistent/tty", "COM7"), 0);
    std::ofstream("COM2") << "not a port";
    std::ofstream("bad-trace.txt") << "status=2 (stable) net=1\ntrace +5 ms read 0x02\n";

    // Exit status 2 for a mistake on the command line, 1 for a failure at run time.
    constexpr int kUsage = 2;
    constexpr int kRuntime = 1;
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int code;
    };
    // The messages are fragments, searched for in the error output. The file "taken" is refused
    // even with --force, which may replace a symlink but not a regular file. The model number
    // equal to the record count is the first one past the end, as numbering starts at 0.
    const std::vector<Case> cases = {
        {{kSimulator, "--model", "x", "--link", "COM1"}, "unknown model 'x'", kUsage},
        {{kSimulator, "--link", "COM1"}, "--model is required", kUsage},
        {{kSimulator, "--model", "0", "--link", "COM1", "--baud", "0"}, "bad speed '0'", kUsage},
        {{kSimulator, "--model", "0", "--link", "COM1", "--baud", "fast"},
         "bad speed 'fast'",
         kUsage},
        {{kSimulator, "--model", "0", "--link", "/nonexistent-dir/COM1"},
         "cannot create link /nonexistent-dir/COM1: No such file or directory",
         kRuntime},
        {{kSimulator, "--model", "0", "--link", "taken"}, "exists and is not a symlink", kRuntime},
        {{kSimulator, "--model", "0", "--link", "taken", "--force"},
         "exists and is not a symlink",
         kRuntime},
        {{kSimulator, "--model", "0", "--link", "COM7"},
         "exists (another simulator's port?)",
         kRuntime},
        {{kSimulator, "--model", "0"}, "exactly one of --link", kUsage},
        {{kSimulator, "--model", "0", "--link", "COM1", "--tcp", "0"},
         "exactly one of --link",
         kUsage},
        {{kSimulator, "--model", "0", "--tcp", "70000"}, "bad TCP port", kUsage},
        {{kSimulator, "--model", "0", "--link", "COM1", "--weight", "1e3"},
         "decimal number",
         kUsage},
        {{kSimulator, "--model", "9", "--link", "COM1", "--weight", "123456"},
         "does not fit",
         kUsage},
        {{kSimulator, "--model", "0", "--link", "COM1", "--frobnicate"}, "unknown option", kUsage},
        {{kSimulator, "--model", "0", "--link"}, "needs a value", kUsage},
        {{kReader, "--port", "1", "--model", std::to_string(GetScaleRecordCount())},
         "unknown model " + std::to_string(GetScaleRecordCount()),
         kUsage},
        {{kSimulator, "--replay", "trace.txt", "--model", "0", "--link", "COM1"},
         "takes no --model",
         kUsage},
        {{kSimulator, "--replay", "trace.txt"}, "exactly one of --link", kUsage},
        {{kSimulator, "--model", "0", "--link", "COM1", "--loop"},
         "--loop goes with --replay",
         kUsage},
        {{kSimulator, "--replay", "missing.txt", "--link", "COM1"},
         "cannot read missing.txt",
         kRuntime},
        {{kSimulator, "--replay", "taken", "--link", "COM1"}, "holds no trace record", kRuntime},
        {{kSimulator, "--replay", "bad-trace.txt", "--link", "COM1"},
         "bad-trace.txt:2: not a trace record",
         kRuntime},
        {{kReader, "--port", "1", "--model", "0", "--trace", "--format", "json"},
         "--trace prints text lines",
         kUsage},
        {{kReader, "--port", "1", "--model", "-1"}, "unknown model -1", kUsage},
        {{kReader, "--port", "1", "--model", "0", "--baud", "-5"}, "bad speed '-5'", kUsage},
        {{kReader, "--port", "0", "--model", "0"}, "bad port '0'", kUsage},
        {{kReader, "--model", "0"}, "--port and --model are required", kUsage},
        {{kReader, "--address", "127.0.0.1", "--tcp-port", "9", "--model", "0"},
         "--address needs --mode slot",
         kUsage},
        {{kReader, "--mode", "slot", "--address", "127.0.0.300", "--model", "0"},
         "bad address '127.0.0.300'",
         kUsage},
        {{kReader, "--mode", "slot", "--port", "1", "--model", "0", "--slot", "8"},
         "bad slot '8'",
         kUsage},
        {{kReader, "--mode", "slot", "--port", "7", "--model", "0", "--save"},
         "cannot start slot 0: Erro abrindo porta de comunicação especificada.",
         kRuntime},
        {{kReader, "--port", "1", "--model", "0", "--mode", "telepathy"}, "unknown mode", kUsage},
        {{kReader, "--port", "1", "--model", "0", "--format", "xml"}, "unknown format", kUsage},
        {{kReader, "--port", "1", "--model", "0", "--save"}, "--save needs --mode slot", kUsage},
        {{kReader, "--mode", "slot", "--save"}, "--save needs the parameters", kUsage},
        {{kReader, "--mode", "slot", "--model", "0"}, "go together", kUsage},
        {{kReader, "--mode", "slot", "--slot", "6"},
         "Os parâmetros da balança não foram configurados.",
         kRuntime},
        {{kReader, "--port", "7", "--model", "0"},
         "AttachScale -2): Erro abrindo porta de comunicação especificada.",
         kRuntime},
        {{kReader, "--port", "2", "--model", "0"},
         "AttachScale -3): Porta de comunicação inválida.",
         kRuntime},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& arg : c.args) shown += " " + arg;
        SCOPED_TRACE(shown);
        ChildProcess child(c.args);
        const auto code = child.Wait(kRunTimeout);
        // Must stop the test when the time ran out, because the next line dereferences the result.
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.code);
        EXPECT_NE(child.Errors().find(c.message), std::string::npos) << child.Errors();
        EXPECT_EQ(child.Output(), "");
    }
    // Checked once after all cases: a refused start must not leave a link behind.
    EXPECT_FALSE(Exists("COM1"));
}

TEST_F(ToolsTest, HelpExplainsTheOptionsAndVersionNamesTheLibrary) {
    struct Case {
        std::string program;
        std::string name;
        std::vector<std::string> mentions;
    };
    const std::vector<Case> cases = {
        {kSimulator,
         "dalvex-scale-sim",
         {"--model", "--link", "--force", "--tcp", "--baud", "--weight", "--no-ack", "motion on",
          "Exit status"}},
        {kReader,
         "dalvex-read",
         {"--port", "--model", "--baud", "--count", "--mode", "--format", "--save", "--list-models",
          "Exit status"}},
        {kConfig, "dalvex-config", {"SLOT", "Exit status"}},
    };
    for (const Case& c : cases) {
        ChildProcess help({c.program, "--help"});
        // Help that was asked for is a success: status 0, and the text on the standard output,
        // where a refused command line prints nothing.
        EXPECT_EQ(help.Wait(kRunTimeout), 0);
        for (const auto& word : c.mentions) {
            EXPECT_NE(help.Output().find(word), std::string::npos) << c.program << " " << word;
        }
        ChildProcess version({c.program, "--version"});
        EXPECT_EQ(version.Wait(kRunTimeout), 0);
        // The whole output is compared, so anything more than one line with the name and the
        // version fails.
        EXPECT_EQ(version.Output(), c.name + " " + DALVEX_VERSION_STRING + "\n");
    }
}

// One line per model of the library's catalogue, with what its description says.
TEST_F(ToolsTest, ReaderListsTheLibrarysModels) {
    ChildProcess list({kReader, "--list-models"});
    ASSERT_EQ(list.Wait(kRunTimeout), 0);
    std::istringstream lines(list.Output());
    std::string line;
    int32_t model = 0;
    // The model number advances with the lines, which ties line n to model n. After the loop it is
    // the number of lines, and comparing that with the record count catches models missing at the
    // end.
    for (; std::getline(lines, line); ++model) {
        SCOPED_TRACE(line);
        DalvexModelInfo info{};
        info.size = sizeof info;
        ASSERT_TRUE(ObtemDescricaoModelo(model, &info));
        // Numbers are set right in two columns: model 7 starts with " 7  ", model 12 with "12  ".
        EXPECT_TRUE(line.starts_with((model < 10 ? " " : "") + std::to_string(model) + "  "));
        EXPECT_NE(line.find(info.name), std::string::npos);
        // The blanks on both sides keep a decoder name from being found inside a longer one.
        EXPECT_NE(line.find(std::string(" ") + info.decoder + " "), std::string::npos);
        // Compares two truth values, so the word must be there for a model that takes price
        // commands and missing for one that does not.
        EXPECT_EQ(line.find(" price ") != std::string::npos,
                  (info.commands & DALVEX_COMMAND_PRICE) != 0);
    }
    EXPECT_EQ(model, GetScaleRecordCount());
}

TEST_F(ToolsTest, ReaderPrintsJsonObjects) {
    auto sim = StartSimulator(
        {"--model", "0", "--link", "COM1", "--interval", "20", "--weight", "12.34", "--tare", "1"});
    ChildProcess* reader = nullptr;
    std::unique_ptr<ChildProcess> holder;
    for (const char* mode : {"decoder", "slot"}) {
        std::vector<std::string> args = {"--port",        "1",      "--model", "0", "--count", "2",
                                         "--format=json", "--mode", mode};
        if (std::string(mode) == "slot") args.push_back("--save");
        ASSERT_EQ(RunReader(args, reader, holder), 0) << reader->Errors();
        const auto lines = Lines(reader->Output());
        ASSERT_EQ(lines.size(), 2u) << reader->Output();
        for (const auto& line : lines) {
            // {"time":"2026-01-02T03:04:05.678Z","status":2,...}: the time, then the fields in
            // a fixed order, null for those the model does not supply.
            ASSERT_GE(line.size(), 36u) << line;
            // The opening up to the time takes 9 characters and the time without its Z takes 23,
            // so Z", begins at 9 + 23 = 32 and the fields at 35. The time differs in each run, so
            // just its frame is checked.
            EXPECT_EQ(line.substr(0, 9), "{\"time\":\"") << line;
            EXPECT_EQ(line.substr(32, 3), "Z\",") << line;
            // The scale sends kg in both runs, but the slot's fields have no unit, so the field
            // stays in its place with the value null.
            const std::string unit = std::string(mode) == "slot" ? "null" : "\"kg\"";
            EXPECT_EQ(line.substr(35),
                      "\"status\":2,\"status_name\":\"stable\",\"gross\":13.34,\"tare\":1.00,"
                      "\"net\":12.34,\"count\":null,\"product_code\":null,\"unit_price\":null,"
                      "\"total_price\":null,\"average_weight\":null,\"manufacture_date\":null,"
                      "\"expiry_date\":null,\"unit\":" +
                          unit + "}")
                << mode;
        }
    }
}

TEST_F(ToolsTest, ReaderFailsWhenNoReadingIsValid) {
    // A scale that only answers requests, read as one that sends by itself: every reading is
    // a read error.
    auto sim = StartSimulator({"--model", "9", "--link", "COM1"});
    ChildProcess* reader = nullptr;
    std::unique_ptr<ChildProcess> holder;
    // Failed readings are still printed and counted, so the run ends after two of them; status 1
    // tells a script that none was valid.
    EXPECT_EQ(RunReader({"--port", "1", "--model", "0", "--count", "2"}, reader, holder), 1);
    EXPECT_EQ(reader->Output(), "status=0 (read error)\nstatus=0 (read error)\n");
    EXPECT_NE(reader->Errors().find("no valid reading"), std::string::npos) << reader->Errors();
}

TEST_F(ToolsTest, SimulatorLeavesAnotherSimulatorsLinkAlone) {
    auto first = StartSimulator({"--model", "0", "--link", "COM1", "--interval", "20"});
    // readlink writes no closing zero. The zeroed buffer and the size reduced by one make sure
    // that there is one for the string comparison.
    char target[256] = {};
    ASSERT_GT(readlink("COM1", target, sizeof target - 1), 0);

    // Started directly because this simulator is meant to fail; StartSimulator would report the
    // missing ready line as an error of the test.
    ChildProcess second({kSimulator, "--model", "0", "--link", "COM1"});
    EXPECT_EQ(second.Wait(kRunTimeout), 1);
    EXPECT_NE(second.Errors().find("--force"), std::string::npos) << second.Errors();
    char now[256] = {};
    ASSERT_GT(readlink("COM1", now, sizeof now - 1), 0);
    EXPECT_STREQ(now, target) << "the first simulator's link was replaced";

    // --force takes the name over; the first simulator then leaves the new link in place.
    auto forced = StartSimulator({"--model", "9", "--link", "COM1", "--force"});
    char taken[256] = {};
    ASSERT_GT(readlink("COM1", taken, sizeof taken - 1), 0);
    // A different target shows that the name now leads to the terminal of the second simulator.
    EXPECT_STRNE(taken, target);
    // The first one is stopped while the other still uses the name. If it removed COM1 by name
    // alone, without looking at where the link leads now, the next check would fail.
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(kRunTimeout), 0);
    EXPECT_TRUE(Exists("COM1"));
    forced->Signal(SIGTERM);
    EXPECT_EQ(forced->Wait(kRunTimeout), 0);
    EXPECT_FALSE(Exists("COM1"));
}

// A trace that dalvex-read records is a scale the simulator can play back: read again through
// the library, the replay gives the readings of the recorded scale, for a scale that streams
// (read by its decoder export) and for one that answers requests (read through a slot).
TEST_F(ToolsTest, RecordedTraceReplaysAsTheScaleItRecorded) {
    struct Case {
        std::vector<std::string> scale;
        std::vector<std::string> reader;  // without the port
        bool writes;                      // the capture shows the reader's requests
    };
    const std::vector<Case> cases = {
        {{"--model", "0", "--interval", "20", "--weight", "12.34", "--tare", "1"},
         {"--model", "0"},
         false},
        {{"--model", "9", "--weight", "1.234", "--decimals", "3", "--price", "12.50"},
         {"--mode", "slot", "--slot", "2", "--model", "9", "--save"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale[1]);
        std::vector<std::string> recorded;
        {
            // The inner block ends the recorded scale and its reader before the replay starts; the
            // readings and the capture file are what remains of them.
            auto sim = StartSimulator(Concat(c.scale, {"--link", "COM1"}));
            ChildProcess* reader = nullptr;
            std::unique_ptr<ChildProcess> holder;
            ASSERT_EQ(RunReader(Concat(c.reader, {"--port", "1", "--count", "3", "--trace"}),
                                reader, holder),
                      0)
                << reader->Errors();
            // The whole output is saved, readings between the trace records included. The
            // temporary stream is closed at the end of the statement, so the file is complete
            // before the replay opens it.
            std::ofstream("capture.txt") << reader->Output();
            int reads = 0;
            int writes = 0;
            for (const auto& line : Lines(reader->Output())) {
                if (line.rfind("status=", 0) == 0) recorded.push_back(line);
                // The comparison gives 0 or 1, so each sum counts the lines that hold such a
                // record.
                reads += line.find(" ms read ") != std::string::npos;
                writes += line.find(" ms write ") != std::string::npos;
            }
            ASSERT_EQ(recorded.size(), 3u) << reader->Output();
            EXPECT_GE(reads, 3) << reader->Output();
            // Three readings of a polled scale need at least three requests in the capture, while
            // a streaming one must stay below that.
            EXPECT_EQ(writes >= 3, c.writes) << reader->Output();
            sim->Signal(SIGTERM);
            EXPECT_EQ(sim->Wait(kRunTimeout), 0);
        }
        // The reader starts later than the replay, and --loop plays the capture again from the
        // start, so three full readings can be had whenever it joins.
        auto replay = StartSimulator({"--replay", "capture.txt", "--loop", "--link", "COM2"});
        ChildProcess* reader = nullptr;
        std::unique_ptr<ChildProcess> holder;
        // The port is now 2, while the slot case has stored port 1. Its options still hold --save,
        // without which the changed parameters would be refused.
        ASSERT_EQ(RunReader(Concat(c.reader, {"--port", "2", "--count", "3"}), reader, holder), 0)
            << reader->Errors();
        // Compares the printed lines in full and in order, status and values alike.
        EXPECT_EQ(Lines(reader->Output()), recorded);
        replay->Signal(SIGTERM);
        EXPECT_EQ(replay->Wait(kRunTimeout), 0);
        EXPECT_FALSE(Exists("COM2"));
    }
}

}  // namespace
}  // namespace dalvex::testing

namespace dalvex::testing {
namespace {

TEST_F(ToolsTest, StreamingScalesAreReadInBothModes) {
    const struct {
        std::vector<std::string> scale;
        std::vector<std::string> reader;
        std::string line;
    } cases[] = {
        // An own-entry decoder driven directly with AttachScale.
        {{"--model", "22", "--weight", "12.34"},
         {"--model", "22"},
         "status=2 (stable) gross=12.34"},
        // The tare between the two weights the SP4000 sends, through a slot.
        {{"--model", "25", "--weight", "1234", "--tare", "100"},
         {"--model", "25", "--mode", "slot", "--save"},
         "status=2 (stable) gross=1334 tare=100 net=1234"},
        // A bare gross has no net weight to take decimals from: printed as converted.
        {{"--model", "26", "--weight", "-12.5"},
         {"--model", "26", "--mode", "slot", "--save"},
         "status=2 (stable) gross=-12.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto sim = StartSimulator(Concat({"--link", "COM1", "--interval", "20"}, c.scale));
        ChildProcess* reader = nullptr;
        std::unique_ptr<ChildProcess> holder;
        // The two slot cases name no slot and so share the default one. Each brings --save, which
        // lets the second replace the model that the first one stored.
        EXPECT_EQ(RunReader(Concat({"--port", "1", "--count", "2"}, c.reader), reader, holder), 0)
            << reader->Errors();
        const auto lines = Lines(reader->Output());
        ASSERT_EQ(lines.size(), 2u) << reader->Output();
        for (const auto& line : lines) EXPECT_EQ(line, c.line);
        sim->Signal(SIGTERM);
        // The simulator has to be gone before the next round, as each one links COM1 again.
        EXPECT_EQ(sim->Wait(kRunTimeout), 0) << sim->Errors();
    }
}

}  // namespace
}  // namespace dalvex::testing

namespace dalvex::testing {
namespace {

// The number of the catalogue's model named `name`, as the tools take it.
std::string ModelNamed(const char* name) {
    // Searches by name because the numbers depend on the order of the catalogue. The comparison is
    // exact, so a name that is the beginning of a longer one, as with "Continuo" and "Continuo
    // 7E1", does not match it.
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        char text[64] = {};
        ObtemNomeBalanca(model, text);
        if (std::string(text) == name) return std::to_string(model);
    }
    // Records the failure and goes on, since the function returns a value. The reader refuses "-1"
    // as an unknown model, so the test cannot run on with a wrong scale by chance.
    ADD_FAILURE() << "no model named " << name;
    return "-1";
}

// The simulator on a loopback TCP port that a slot's parameters can hold (below 10000): ports
// taken by others are passed over.
std::unique_ptr<ChildProcess> StartTcpSimulator(const std::vector<std::string>& args, int& port) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        // The remainder is at most 4899, which keeps the port between 5000 and 9899. The process
        // id spreads tests that run at the same time: id 1000 gives 7000 % 4900 = 2100 and port
        // 7100, and the next attempt gives 7231.
        port = 5000 + static_cast<int>((getpid() * 7 + attempt * 131) % 4900);
        auto sim = std::make_unique<ChildProcess>(
            Concat({kSimulator, "--tcp", std::to_string(port)}, args));
        // A simulator without a ready line is not a failure here but a sign to try the next port,
        // which is why StartSimulator, which would record one, is not used. The unsuccessful
        // process is destroyed at the end of the round.
        if (sim->WaitForLine("ready: ", kStartTimeout)) return sim;
    }
    ADD_FAILURE() << "no free port for the simulator";
    // Callers must check for null; port then holds the last number tried.
    return nullptr;
}

// Header-comma indicators and ECR scales read through a slot, over a pseudo-terminal and over
// TCP, in their line forms and through the faults their readers must ride out.
TEST_F(ToolsTest, LineAndEcrScalesAreReadThroughASlotOnBothLinks) {
    const std::string lines = ModelNamed("ASCII ST,GS - Continuo");
    const std::string sevenBits = ModelNamed("ASCII ST,GS - Continuo 7E1");
    const std::string ecr = ModelNamed("ECR - ENQ/DC1 com BCC");
    const std::string kg1234 = "status=2 (stable) net=1.234";
    // The faults fall into two groups. Noise, split, late and repeated answers must still give the
    // right reading, while a refusal ("nak") or a wrong check ("check") must give a read error and
    // not a weight. The header-comma model in its plain form prints gross, tare and net; the ECR
    // scale prints the net alone.
    const struct {
        std::string model;
        std::vector<std::string> scale;
        std::string line;  // every reading; status 0 lines make the reader fail
        bool tcp;
    } cases[] = {
        {lines,
         {"--weight", "1.234", "--decimals", "3"},
         "status=2 (stable) gross=1.234 tare=0.000 net=1.234",
         false},
        {sevenBits, {"--weight", "1.234", "--decimals", "3", "--form", "4"}, kg1234, false},
        {lines,
         {"--weight", "1", "--tare", "0.5", "--decimals", "3"},
         "status=2 (stable) gross=1.500 tare=0.500 net=1.000",
         false},
        {lines,
         {"--weight", "13.5", "--decimals", "1", "--form", "6", "--fault", "split"},
         "status=2 (stable) gross=13.5 tare=0.0 net=13.5",
         false},
        {lines,
         {"--weight=-12.5", "--decimals", "1", "--form", "7", "--fault", "noise", "--motion"},
         "status=1 (in motion) gross=-12.5 tare=0.0 net=-12.5",
         true},
        {lines, {"--weight", "1", "--over", "--form", "5"}, "status=3 (out of range)", false},
        {ecr, {"--weight", "1.234", "--decimals", "3"}, kg1234, false},
        {ecr,
         {"--weight", "1.234", "--decimals", "3", "--form", "2", "--fault", "noise"},
         kg1234,
         false},
        {ecr, {"--weight", "1.234", "--decimals", "3", "--fault", "split"}, kg1234, true},
        {ecr, {"--weight", "1.234", "--decimals", "3", "--fault", "late"}, kg1234, false},
        {ecr, {"--weight", "1.234", "--decimals", "3", "--fault", "repeat"}, kg1234, true},
        {ecr,
         {"--weight=-0.15", "--decimals", "3", "--unit", "lb", "--motion"},
         "status=1 (in motion) net=-0.150",
         false},
        {ecr, {"--weight", "5", "--over"}, "status=3 (out of range)", true},
        {ecr, {"--weight", "1", "--fault", "nak"}, "status=0 (read error)", false},
        {ecr, {"--weight", "1", "--fault", "check"}, "status=0 (read error)", true},
    };
    for (const auto& c : cases) {
        std::string trace = "model " + c.model + (c.tcp ? " over TCP:" : ":");
        for (const std::string& arg : c.scale) trace += " " + arg;
        SCOPED_TRACE(trace);
        std::unique_ptr<ChildProcess> sim;
        // The reader's options for the pseudo-terminal; the TCP branch replaces them with the
        // address and the port that the simulator was given.
        std::vector<std::string> link = {"--port", "1"};
        const std::vector<std::string> scale =
            Concat({"--model", c.model, "--interval", "20"}, c.scale);
        if (c.tcp) {
            int port = 0;
            sim = StartTcpSimulator(scale, port);
            ASSERT_NE(sim, nullptr);
            link = {"--address", "127.0.0.1", "--tcp-port", std::to_string(port)};
        } else {
            sim = StartSimulator(Concat({"--link", "COM1"}, scale));
        }
        ChildProcess* reader = nullptr;
        std::unique_ptr<ChildProcess> holder;
        // Out of range and in motion count as valid readings and end with status 0. Just the cases
        // whose lines are all read errors make the reader return 1.
        const bool valid = c.line.find("status=0") == std::string::npos;
        // The cases share the default slot but change model and link, so each must save its own
        // parameters; they would otherwise differ from the stored ones and be refused with status
        // 2.
        EXPECT_EQ(RunReader(Concat({"--mode", "slot", "--model", c.model, "--count", "2", "--save"},
                                   link),
                            reader, holder),
                  valid ? 0 : 1)
            << reader->Errors();
        const auto got = Lines(reader->Output());
        // Read errors are printed as lines too, so two lines are expected for the failing cases as
        // well.
        ASSERT_EQ(got.size(), 2u) << reader->Output();
        for (const auto& line : got) EXPECT_EQ(line, c.line);
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(kRunTimeout), 0) << sim->Errors();
    }
}

}  // namespace
}  // namespace dalvex::testing
