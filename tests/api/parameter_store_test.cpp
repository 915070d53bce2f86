// The stored scale parameters through the exported functions, on real files in a temporary
// working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dalvex::testing::TempWorkDir;

// These texts are matched in full, accents included, so rewording a message in the library makes
// the tests fail.
constexpr char kSlotRange[] = "O número da balança deve estar entre 0 e 7.";
constexpr char kPortInUse[] = "A Porta Serial selecionada já está sendo usada em outra balança.";
constexpr char kNotConfigured[] = "Balança não configurada.";
constexpr char kCorrupt[] = "Os parâmetros da balança estão corrompidos.";
constexpr char kReadError[] = "Erro lendo os parâmetros da balança.";
constexpr char kWriteError[] = "Erro gravando os parâmetros da balança.";
constexpr char kNullOutput[] = "Os parâmetros de saída não podem ser nulos.";

// Fetches the library's last-error text. The buffer is filled with '#' first, so bytes the call
// leaves unwritten cannot pass for an empty text or a terminator.
std::string LastError() {
    char buffer[101];
    std::memset(buffer, '#', sizeof buffer);
    ObtemMsgErro(buffer);
    return buffer;
}

// Leaves a non-empty last-error text, so that a test can see a call empty it.
void SetSomeError() {
    // One variable serves as all three outputs because only the error matters: slot 8 is one past
    // the last slot. A failed ASSERT here returns from this helper alone, and the calling test
    // carries on.
    int32_t value = 0;
    ASSERT_FALSE(ObtemParametrosBalanca(8, &value, &value, &value));
    ASSERT_EQ(LastError(), kSlotRange);
}

// Binary mode keeps line ends and zero bytes exactly as given, and the stream closes on return, so
// the library call that follows sees the complete file.
void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Returns nullopt when the file cannot be opened, which keeps a missing file distinct from an
// empty one.
std::optional<std::string> ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists the names directly inside the working directory, without descending into subdirectories.
// They are sorted because the iteration order is unspecified, and comparing the full list exposes
// a leftover temporary file as well as a missing slot file.
std::vector<std::string> DirectoryEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The six values of one slot, in the order the brace lists of the test cases use. The defaults are
// markers that no test case stores, so a fresh Record shows which outputs a call has written.
struct Record {
    int32_t modelo = -7;
    int32_t portaSerial = -7;
    int32_t baudRate = -7;
    int32_t ethernet = -7;
    std::string enderecoIP = "untouched";
    int32_t portaTCP = -7;

    bool operator==(const Record&) const = default;
};

// Lets GoogleTest print the fields when a comparison of two records fails.
std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.modelo << ", " << r.portaSerial << ", " << r.baudRate << ", "
               << r.ethernet << ", \"" << r.enderecoIP << "\", " << r.portaTCP << "}";
}

// Reads the record of `slot` into `record`; outputs the call leaves alone keep their values.
bool Load(int32_t slot, Record& record) {
    // Holds 15 address characters and the terminator, the most the library writes.
    char address[16];
    // The present text goes in first, so an address the call does not touch comes back unchanged
    // instead of as uninitialised bytes.
    std::snprintf(address, sizeof address, "%s", record.enderecoIP.c_str());
    const bool ok =
        ObtemParametrosBalancaEthernet(slot, &record.modelo, &record.portaSerial, &record.baudRate,
                                       &record.ethernet, address, &record.portaTCP);
    // Copied back after a failure too; otherwise an address overwritten by a failing call would go
    // unnoticed.
    record.enderecoIP = address;
    return ok;
}

// Uses the Ethernet function whatever the record's link type is, so types 0 and 9 pass through it
// as well.
bool Save(int32_t slot, const Record& r) {
    return SalvaParametrosBalancaEthernet(slot, r.modelo, r.portaSerial, r.baudRate, r.ethernet,
                                          r.enderecoIP.c_str(), r.portaTCP);
}

TEST(SaveParameters, WritesTheFixedLineAndReadsItBack) {
    struct Case {
        const char* what;
        int32_t slot;
        Record record;
        bool serialOnly;  // saved with SalvaParametrosBalanca
        const char* file;
        const char* bytes;
    };
    // The widest case fills each field to its last digit, so a field that is one character too
    // narrow or wrongly placed would shift the rest of the line.
    const Case cases[] = {
        {"serial HW scale",
         3,
         {9, 2, 9600, 0, "000.000.000.000", 0},
         true,
         "Sclpars3.sys",
         "092096000000.000.000.0000000\r\n"},
        {"serial at 19200",
         0,
         {1, 4, 19200, 0, "000.000.000.000", 0},
         true,
         "Sclpars0.sys",
         "014192000000.000.000.0000000\r\n"},
        {"Ethernet keeps the serial pair",
         7,
         {5, 2, 9600, 1, "192.168.000.010", 1001},
         false,
         "Sclpars7.sys",
         "052096001192.168.000.0101001\r\n"},
        {"widest values",
         6,
         {99, 9, 99999, 9, "999.999.999.999", 9999},
         false,
         "Sclpars6.sys",
         "999999999999.999.999.9999999\r\n"},
        {"zeros",
         1,
         {0, 0, 0, 0, "000.000.000.000", 0},
         false,
         "Sclpars1.sys",
         "000000000000.000.000.0000000\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        // Without an earlier error, an empty text after the save would not show that success
        // clears it.
        SetSomeError();
        const Record& r = c.record;
        const bool saved = c.serialOnly
                               ? SalvaParametrosBalanca(c.slot, r.modelo, r.portaSerial, r.baudRate)
                               : Save(c.slot, r);
        ASSERT_TRUE(saved) << LastError();
        EXPECT_EQ(LastError(), "");
        EXPECT_EQ(ReadFile(c.file), c.bytes);
        // The slot file must be the only entry, so a temporary file used while saving has to be
        // gone by now.
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{c.file});

        SetSomeError();
        // Starts from the marker values, so equality with the saved record means that the call
        // filled in all six outputs.
        Record back;
        ASSERT_TRUE(Load(c.slot, back)) << LastError();
        EXPECT_EQ(LastError(), "");
        EXPECT_EQ(back, r);
    }
}

TEST(SaveParameters, ReplacesTheWholeFileAndNoOtherSlots) {
    TempWorkDir dir;
    // The old content is longer than a record, so an overwrite that failed to cut the file would
    // leave a visible tail.
    WriteFile("Sclpars4.sys", "a much longer earlier content\r\nwith a second line\r\n");
    // The third character of this text is 'e', not '6', so slot 5 does not block the save on port
    // 6 below.
    WriteFile("Sclpars5.sys", "keep me");
    ASSERT_TRUE(SalvaParametrosBalanca(4, 12, 6, 2400)) << LastError();
    EXPECT_EQ(ReadFile("Sclpars4.sys"), "126024000000.000.000.0000000\r\n");
    EXPECT_EQ(ReadFile("Sclpars5.sys"), "keep me");
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"Sclpars4.sys", "Sclpars5.sys"}));
}

constexpr char kSavedLine[] = "010096000000.000.000.0000000\r\n";  // slot saved as (1, 0, 9600)

// Follows symbolic links, so for a link it gives the mode of the target.
fs::perms PermissionsOf(const std::string& name) { return fs::status(name).permissions(); }

// Runs with modes 0600 and 0642. A umask such as 022 strips the others-write bit of 0642 from a
// newly created file, so that case passes only if the old mode is restored explicitly.
TEST(SaveParameters, KeepsTheModeOfTheFileItReplaces) {
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_write}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TempWorkDir dir;
        WriteFile("Sclpars0.sys", "old");
        fs::permissions("Sclpars0.sys", mode);
        ASSERT_TRUE(SalvaParametrosBalanca(0, 1, 0, 9600)) << LastError();
        EXPECT_EQ(ReadFile("Sclpars0.sys"), kSavedLine);
        EXPECT_EQ(PermissionsOf("Sclpars0.sys"), mode);
    }
}

TEST(SaveParameters, KeepsTheOwnerOfTheFileItReplaces) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can keep another's owner";
    TempWorkDir dir;
    WriteFile("Sclpars0.sys", "old");
    // User and group numbers differ from each other and from root's, so both a swapped pair and a
    // file left with the saving process's owner would be caught.
    ASSERT_EQ(chown("Sclpars0.sys", 4321, 4322), 0);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 1, 0, 9600)) << LastError();
    struct stat info {};
    ASSERT_EQ(stat("Sclpars0.sys", &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
}

TEST(SaveParameters, WritesThroughASymbolicLinkToItsTarget) {
    // In the second case the chain is Sclpars0.sys to alias.sys to stored/slot0.sys, so following
    // just one link would overwrite alias.sys instead of the final target.
    const struct {
        const char* what;
        const char* link;    // where Sclpars0.sys points
        const char* target;  // the file that gets the record, from the working directory
        bool targetExists;
    } cases[] = {
        {"relative link", "stored/slot0.sys", "stored/slot0.sys", true},
        {"link to a link", "alias.sys", "stored/slot0.sys", true},
        {"link to a file not yet made", "stored/new.sys", "stored/new.sys", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        fs::create_directory("stored");
        WriteFile("stored/slot0.sys", "old");
        fs::create_symlink("stored/slot0.sys", "alias.sys");
        // The first argument is the text stored in the link, and the system resolves it from the
        // directory holding the link, here the working directory.
        fs::create_symlink(c.link, "Sclpars0.sys");
        // Checks the setup: the third case must start with a dangling link, otherwise it would not
        // test creating the target.
        ASSERT_EQ(fs::exists(c.target), c.targetExists);
        ASSERT_TRUE(SalvaParametrosBalanca(0, 1, 0, 9600)) << LastError();
        // Renaming a new file onto the slot's own name would turn the link into a regular file, so
        // both the link and its stored text are checked.
        EXPECT_TRUE(fs::is_symlink("Sclpars0.sys"));
        EXPECT_EQ(fs::read_symlink("Sclpars0.sys"), c.link);
        EXPECT_EQ(ReadFile(c.target), kSavedLine);
        Record back;
        ASSERT_TRUE(Load(0, back)) << LastError();
        EXPECT_EQ(back.baudRate, 9600);
        // No temporary file is left beside the link or the target.
        EXPECT_EQ(DirectoryEntries(),
                  (std::vector<std::string>{"Sclpars0.sys", "alias.sys", "stored"}));
    }
    {
        SCOPED_TRACE("a loop of links");
        TempWorkDir dir;
        // The two links point at each other, so resolving either name never reaches a file. The
        // save must report a write error and leave the link in place.
        fs::create_symlink("Sclpars0.sys", "loop.sys");
        fs::create_symlink("loop.sys", "Sclpars0.sys");
        EXPECT_FALSE(SalvaParametrosBalanca(0, 1, 0, 9600));
        EXPECT_EQ(LastError(), kWriteError);
        EXPECT_TRUE(fs::is_symlink("Sclpars0.sys"));
    }
}

// The directory stays writable, so replacing the file by a rename would succeed; the refusal has
// to come from the file's own mode. The test also runs as root, whom mode bits do not normally
// stop from writing.
TEST(SaveParameters, RefusesAReadOnlyFileAndLeavesIt) {
    TempWorkDir dir;
    WriteFile("Sclpars0.sys", "read only");
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read;
    fs::permissions("Sclpars0.sys", readOnly);
    // Slot 1 is a second name for the same file. The text's third character is 'a', so the save on
    // port 0 through this name fails for the mode and not for a port conflict.
    fs::create_symlink("Sclpars0.sys", "Sclpars1.sys");
    SetSomeError();
    EXPECT_FALSE(SalvaParametrosBalanca(0, 1, 0, 9600));
    EXPECT_EQ(LastError(), kWriteError);
    // The same file reached through a link is refused too.
    EXPECT_FALSE(SalvaParametrosBalanca(1, 1, 0, 9600));
    EXPECT_EQ(LastError(), kWriteError);
    EXPECT_EQ(ReadFile("Sclpars0.sys"), "read only");
    EXPECT_EQ(PermissionsOf("Sclpars0.sys"), readOnly);
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"Sclpars0.sys", "Sclpars1.sys"}));
}

// The limits follow from the digits each field has: 99, 9, 99999, 9 and 9999. A larger number
// would push the following fields out of position, and a negative one would put a sign among the
// digits.
TEST(SaveParameters, RefusesValuesThatDoNotFitTheirFieldsAndKeepsTheFile) {
    struct Case {
        const char* what;
        Record record;
        const char* message;
    };
    const std::string ok = "192.168.000.010";
    // Each case spoils one value of an otherwise valid record, so the message identifies the check
    // that fired. The last two addresses are 15 bytes long, 14 characters plus a line feed and 13
    // plus a two-byte UTF-8 letter, so they pass the length check and reach the character check.
    const Case cases[] = {
        {"model 100", {100, 2, 9600, 1, ok, 1001}, "O modelo da balança deve estar entre 0 e 99."},
        {"model -1", {-1, 2, 9600, 1, ok, 1001}, "O modelo da balança deve estar entre 0 e 99."},
        {"port 10", {5, 10, 9600, 1, ok, 1001}, "A porta serial deve estar entre 0 e 9."},
        {"port -1", {5, -1, 9600, 1, ok, 1001}, "A porta serial deve estar entre 0 e 9."},
        {"baud 115200",
         {5, 2, 115200, 1, ok, 1001},
         "A velocidade da porta serial deve estar entre 0 e 99999."},
        {"link type 10", {5, 2, 9600, 10, ok, 1001}, "O tipo de conexão deve estar entre 0 e 9."},
        {"TCP port 10000", {5, 2, 9600, 1, ok, 10000}, "A porta TCP deve estar entre 0 e 9999."},
        {"TCP port -1", {5, 2, 9600, 1, ok, -1}, "A porta TCP deve estar entre 0 e 9999."},
        {"short address",
         {5, 2, 9600, 1, "192.168.0.10", 1001},
         "O endereço IP deve ter 15 caracteres, por exemplo 192.168.000.010."},
        {"long address",
         {5, 2, 9600, 1, "192.168.000.0100", 1001},
         "O endereço IP deve ter 15 caracteres, por exemplo 192.168.000.010."},
        {"empty address",
         {5, 2, 9600, 1, "", 1001},
         "O endereço IP deve ter 15 caracteres, por exemplo 192.168.000.010."},
        {"line end in address",
         {5, 2, 9600, 1, "192.168.000.01\n", 1001},
         "O endereço IP contém caracteres inválidos."},
        {"non-ASCII address",
         {5, 2, 9600, 1, "192.168.000.0\xC3\xA9", 1001},
         "O endereço IP contém caracteres inválidos."},
    };
    TempWorkDir dir;
    // A valid record for the same slot. Its port 2 is also the port in most cases, which is no
    // conflict because a slot's own file is not counted.
    const std::string earlier = "052096001010.000.000.0010001\r\n";
    WriteFile("Sclpars3.sys", earlier);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Save(3, c.record));
        EXPECT_EQ(LastError(), c.message);
        EXPECT_EQ(ReadFile("Sclpars3.sys"), earlier);
    }

    // A null address has its own message, distinct from that of an empty string, which is reported
    // as a wrong length.
    EXPECT_FALSE(SalvaParametrosBalancaEthernet(3, 5, 2, 9600, 1, nullptr, 1001));
    EXPECT_EQ(LastError(), "O endereço IP não foi informado.");
    EXPECT_EQ(ReadFile("Sclpars3.sys"), earlier);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"Sclpars3.sys"});
}

TEST(SaveParameters, RejectsSlotsOutsideTheRange) {
    TempWorkDir dir;
    // The two neighbours of the valid range and the smallest int32_t; the other arguments are
    // valid, so only the slot can cause the error.
    for (const int32_t slot : {-1, 8, INT32_MIN}) {
        EXPECT_FALSE(SalvaParametrosBalanca(slot, 0, 1, 9600));
        EXPECT_EQ(LastError(), kSlotRange);
        EXPECT_FALSE(SalvaParametrosBalancaEthernet(slot, 0, 1, 9600, 1, "192.168.000.010", 1));
        EXPECT_EQ(LastError(), kSlotRange);
    }
    // No file may appear under a name built from a rejected number.
    EXPECT_TRUE(DirectoryEntries().empty());
}

// A serial port belongs to one slot at a time, and the stored files of the other slots are what
// decides it. Ethernet records count on both sides: they are refused a taken port and they hold
// the port they name.
TEST(SaveParameters, RefusesASerialPortStoredForAnotherSlot) {
    TempWorkDir dir;
    ASSERT_TRUE(SalvaParametrosBalanca(2, 0, 3, 9600));

    EXPECT_FALSE(SalvaParametrosBalanca(5, 0, 3, 4800));
    EXPECT_EQ(LastError(), kPortInUse);
    EXPECT_FALSE(SalvaParametrosBalancaEthernet(5, 5, 3, 9600, 1, "010.000.000.001", 1001))
        << "an Ethernet record's serial port still counts";
    EXPECT_EQ(LastError(), kPortInUse);
    EXPECT_FALSE(fs::exists("Sclpars5.sys"));

    // The slot's own record does not count against it.
    EXPECT_TRUE(SalvaParametrosBalanca(2, 7, 3, 19200)) << LastError();
    EXPECT_TRUE(SalvaParametrosBalanca(5, 0, 4, 4800)) << LastError();

    // An Ethernet record on slot 2 still holds serial port 3.
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(2, 5, 3, 9600, 1, "010.000.000.001", 1001));
    // Slot 5 now holds port 4. Its bytes are kept to show that the refused move to port 3 does not
    // alter an existing record.
    const std::string slot5 = *ReadFile("Sclpars5.sys");
    EXPECT_FALSE(SalvaParametrosBalanca(5, 0, 3, 4800));
    EXPECT_EQ(LastError(), kPortInUse);
    EXPECT_EQ(ReadFile("Sclpars5.sys"), slot5);
}

// Slots 0 and 7 hold the ports, so a scan that starts one slot late or stops one early would let a
// save from slot 1, 3 or 6 through.
TEST(SaveParameters, FirstAndLastSlotsCountInThePortCheck) {
    TempWorkDir dir;
    ASSERT_TRUE(SalvaParametrosBalanca(0, 0, 1, 9600));
    ASSERT_TRUE(SalvaParametrosBalanca(7, 0, 8, 9600));
    for (const int32_t slot : {1, 3, 6}) {
        for (const int32_t port : {1, 8}) {
            EXPECT_FALSE(SalvaParametrosBalanca(slot, 0, port, 9600)) << slot << " " << port;
            EXPECT_EQ(LastError(), kPortInUse);
        }
    }
    // Moving slot 7 to port 2 rewrites its file and so frees port 8, which slot 0 can then take.
    ASSERT_TRUE(SalvaParametrosBalanca(7, 0, 2, 9600));
    EXPECT_TRUE(SalvaParametrosBalanca(0, 0, 8, 9600)) << "slot 7 moved off port 8";
}

// The port check and the write must act as one step across threads. If they did not, both threads
// could find port 3 free and both store it; the race is repeated 200 times because a single round
// could miss it.
TEST(SaveParameters, ConcurrentSavesCannotBothClaimOnePort) {
    for (int round = 0; round < 200; ++round) {
        TempWorkDir dir;
        std::atomic<int> ready{0};
        bool saved[2] = {false, false};
        // Each thread writes its own array element, and the results are read after both joins, so
        // the flags need no lock. The spin on the counter releases both threads at nearly the same
        // moment.
        auto save = [&](int index) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            saved[index] = SalvaParametrosBalanca(index + 1, 0, 3, 9600);
        };
        std::thread first(save, 0);
        std::thread second(save, 1);
        first.join();
        second.join();
        // Exactly one save must win: two successes mean a shared port, and two failures mean that
        // neither scale got a free one.
        ASSERT_NE(saved[0], saved[1]) << "round " << round;
    }
}

TEST(SaveParameters, FailsCleanlyWhenTheFileCannotBeWritten) {
    {
        // A directory where the file belongs: rename cannot replace it.
        TempWorkDir dir;
        fs::create_directory("Sclpars0.sys");
        SetSomeError();
        EXPECT_FALSE(SalvaParametrosBalanca(0, 0, 1, 9600));
        EXPECT_EQ(LastError(), kWriteError);
        EXPECT_TRUE(fs::is_directory("Sclpars0.sys"));
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"Sclpars0.sys"})
            << "no temporary file is left behind";
    }
    {
        // A working directory that no longer exists: nothing can be created (even for root).
        TempWorkDir dir;
        // The process stays inside the directory after its removal, so relative names no longer
        // lead anywhere a file can be made.
        ASSERT_EQ(rmdir(dir.Path().c_str()), 0);
        EXPECT_FALSE(SalvaParametrosBalanca(1, 0, 1, 9600));
        EXPECT_EQ(LastError(), kWriteError);
    }
    // Root is left out because directory mode bits do not normally bind it, and the save would
    // succeed.
    if (geteuid() != 0) {
        TempWorkDir dir;
        WriteFile("Sclpars2.sys", "keep me");
        // Files can still be read but no entry can be added or renamed. The slot file itself
        // remains writable, so its unchanged content shows that the store does not fall back to
        // overwriting it in place.
        fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(SalvaParametrosBalanca(2, 0, 1, 9600));
        EXPECT_EQ(LastError(), kWriteError);
        EXPECT_EQ(ReadFile("Sclpars2.sys"), "keep me");
        // Without write permission, the file inside could not be removed and the directory could
        // not be emptied.
        fs::permissions(".", fs::perms::owner_all);
    }
}

// A first line of 8 characters is the short layout: 09109600 splits into model 09, port 1 and baud
// 09600, and the link type, address and TCP port take zero values. With 28 or more characters the
// full layout applies, and its address is returned without a check that it is numeric.
TEST(LoadParameters, ReadsEveryLayoutTheStoreAccepts) {
    struct Case {
        const char* what;
        std::string bytes;
        Record expected;
    };
    const Case cases[] = {
        {"short layout", "09109600\r\n", {9, 1, 9600, 0, "000.000.000.000", 0}},
        {"short layout without line end", "09109600", {9, 1, 9600, 0, "000.000.000.000", 0}},
        {"full line, LF only",
         "052096001192.168.000.0101001\n",
         {5, 2, 9600, 1, "192.168.000.010", 1001}},
        {"only the first line counts",
         "214384000010.000.000.0020009\r\nrubbish\r\n",
         {21, 4, 38400, 0, "010.000.000.002", 9}},
        {"characters after position 28 are ignored",
         "052096001192.168.000.0101001 extra\r\n",
         {5, 2, 9600, 1, "192.168.000.010", 1001}},
        {"address taken as it is",
         "052096001host.example.co0080\r\n",
         {5, 2, 9600, 1, "host.example.co", 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        WriteFile("Sclpars6.sys", c.bytes);
        SetSomeError();
        Record record;
        ASSERT_TRUE(Load(6, record)) << LastError();
        EXPECT_EQ(LastError(), "");
        EXPECT_EQ(record, c.expected);
    }
}

// Lengths such as 7, 9 and 27 fit neither layout, and number fields accept digits alone: a general
// number parser would take " 9" or "-9600". The case with a zero byte still has 8 characters, so
// it is the digit check that must reject it.
TEST(LoadParameters, FailsAndLeavesTheOutputsAlone) {
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nullopt: no file
        int32_t slot;
        const char* message;
    };
    const Case cases[] = {
        {"slot 8", "09109600\r\n", 8, kSlotRange},
        {"slot -1", "09109600\r\n", -1, kSlotRange},
        {"no file", std::nullopt, 2, kNotConfigured},
        {"empty file", "", 2, kCorrupt},
        {"only a line end", "\r\n09109600\r\n", 2, kCorrupt},
        {"7 characters", "0910960\r\n", 2, kCorrupt},
        {"9 characters", "091096000\r\n", 2, kCorrupt},
        {"27 characters", "052096001192.168.000.010100\r\n", 2, kCorrupt},
        {"letter in the model", "0a109600\r\n", 2, kCorrupt},
        {"space in the model", " 9109600\r\n", 2, kCorrupt},
        {"letter in the port", "09x09600\r\n", 2, kCorrupt},
        {"sign in the baud rate", "091-9600\r\n", 2, kCorrupt},
        {"letter in the link type", "05209600E192.168.000.0101001\r\n", 2, kCorrupt},
        {"letter in the TCP port", "052096001192.168.000.010100x\r\n", 2, kCorrupt},
        {"zero byte in the baud rate", std::string("0910") + '\0' + "600\r\n", 2, kCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        if (c.bytes) {
            // Slots 8 and -1 both map to Sclpars0.sys, which then holds a valid record. A library
            // that wrapped or clamped the slot number would read it and succeed, so the range
            // check itself is tested.
            WriteFile("Sclpars" + std::to_string(c.slot < 0 ? 0 : c.slot % 8) + ".sys", *c.bytes);
        }
        const Record untouched;
        Record record;
        EXPECT_FALSE(Load(c.slot, record));
        EXPECT_EQ(LastError(), c.message);
        EXPECT_EQ(record, untouched);

        // The three-value call must fail alike, even where the damage lies in the link type or TCP
        // port, which it does not return: the complete line is checked first.
        int32_t modelo = -7, porta = -7, baud = -7;
        EXPECT_FALSE(ObtemParametrosBalanca(c.slot, &modelo, &porta, &baud));
        EXPECT_EQ(LastError(), c.message);
        EXPECT_EQ(modelo, -7);
        EXPECT_EQ(porta, -7);
        EXPECT_EQ(baud, -7);
    }
}

TEST(LoadParameters, ReportsAFileThatCannotBeRead) {
    TempWorkDir dir;
    // A directory with the slot's name exists but has no content to read, so the result must be
    // the read error and not the one for an unconfigured scale.
    fs::create_directory("Sclpars3.sys");
    Record record;
    EXPECT_FALSE(Load(3, record));
    EXPECT_EQ(LastError(), kReadError);
    EXPECT_EQ(record, Record{});
}

// A full Ethernet record is stored, and the short call must return its first three values without
// objecting to the link type.
TEST(LoadParameters, ShortReadGivesModelPortAndBaudRate) {
    TempWorkDir dir;
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(1, 13, 7, 38400, 1, "010.001.002.003", 4321));
    SetSomeError();
    int32_t modelo = -7, porta = -7, baud = -7;
    ASSERT_TRUE(ObtemParametrosBalanca(1, &modelo, &porta, &baud)) << LastError();
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(modelo, 13);
    EXPECT_EQ(porta, 7);
    EXPECT_EQ(baud, 38400);
}

TEST(LoadParameters, AddressFillsSixteenBytesAtMost) {
    TempWorkDir dir;
    WriteFile("Sclpars0.sys", "052096001192.168.000.0101001\r\n");
    // Eight bytes longer than the 16 the call may fill, so a write past the terminator would
    // destroy some of the '#' marks.
    char address[24];
    std::memset(address, '#', sizeof address);
    // One variable takes all five numbers, since only the address is examined.
    int32_t value = 0;
    ASSERT_TRUE(ObtemParametrosBalancaEthernet(0, &value, &value, &value, &value, address, &value));
    EXPECT_STREQ(address, "192.168.000.010");
    EXPECT_TRUE(
        std::all_of(address + 16, address + sizeof address, [](char c) { return c == '#'; }));

    // A zero byte in the file's address ends the text there.
    WriteFile("Sclpars0.sys", std::string("052096001192.16") + '\0' + "8.000.0101001\r\n");
    ASSERT_TRUE(ObtemParametrosBalancaEthernet(0, &value, &value, &value, &value, address, &value));
    EXPECT_STREQ(address, "192.16");
}

// The stored record is valid, so the null pointer is the only reason to fail. Each row replaces a
// different output with null.
TEST(LoadParameters, NullOutputsFailWithoutCrashing) {
    TempWorkDir dir;
    WriteFile("Sclpars0.sys", "052096001192.168.000.0101001\r\n");
    int32_t a = -7, b = -7, c = -7, d = -7, f = -7;
    char address[16] = "untouched";
    const struct {
        int32_t* modelo;
        int32_t* porta;
        int32_t* baud;
        int32_t* ethernet;
        char* endereco;
        int32_t* tcp;
    } cases[] = {
        {nullptr, &b, &c, &d, address, &f}, {&a, nullptr, &c, &d, address, &f},
        {&a, &b, nullptr, &d, address, &f}, {&a, &b, &c, nullptr, address, &f},
        {&a, &b, &c, &d, nullptr, &f},      {&a, &b, &c, &d, address, nullptr},
    };
    for (const auto& k : cases) {
        EXPECT_FALSE(ObtemParametrosBalancaEthernet(0, k.modelo, k.porta, k.baud, k.ethernet,
                                                    k.endereco, k.tcp));
        EXPECT_EQ(LastError(), kNullOutput);
    }
    EXPECT_FALSE(ObtemParametrosBalanca(0, nullptr, &b, &c));
    EXPECT_EQ(LastError(), kNullOutput);
    EXPECT_FALSE(ObtemParametrosBalanca(0, &a, &b, nullptr));
    EXPECT_EQ(LastError(), kNullOutput);
    // The outputs are examined after all the calls, so a call that filled some of them before
    // noticing the null one would show here.
    EXPECT_EQ(a, -7);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(c, -7);
    EXPECT_EQ(d, -7);
    EXPECT_EQ(f, -7);
    EXPECT_STREQ(address, "untouched");
}

// The check looks at one character and does not validate the record: blanks and line ends at the
// start are skipped, then the third character is compared with the port's digit. " \t\r\n093"
// therefore holds port 3 and "ab7" holds port 7, though loading would reject both.
TEST(PortInUse, ComparesTheThirdCharacterOfTheOtherFiles) {
    struct Case {
        const char* what;
        std::string slot4File;  // the only file present
        int32_t port;
        int32_t slot;
        bool expected;
    };
    // Port 10 meets a file with '1' in third place, and port -1 one with '-', so comparing just
    // the first character of the printed number would match wrongly. In "09 5" the inner blank
    // keeps its place, which leaves the 5 fourth.
    const Case cases[] = {
        {"serial record", "093096000000.000.000.0000000\r\n", 3, 0, true},
        {"other port", "093096000000.000.000.0000000\r\n", 2, 0, false},
        {"own slot is skipped", "093096000000.000.000.0000000\r\n", 3, 4, false},
        {"Ethernet record", "053096001192.168.000.0101001\r\n", 3, 0, true},
        {"port 10 never matches", "091096000000.000.000.0000000\r\n", 10, 0, false},
        {"negative port never matches", "09-096000000.000.000.0000000\r\n", -1, 0, false},
        {"port 0", "000096000000.000.000.0000000\r\n", 0, 1, true},
        {"leading blanks stripped", " \t\r\n093\r\n", 3, 0, true},
        {"short layout", "09509600\r\n", 5, 0, true},
        {"damaged file still counts", "ab7", 7, 0, true},
        {"two characters left", "  09 \r\n", 9, 0, false},
        {"blanks only", " \r\n\t ", 2, 0, false},
        {"empty file", "", 0, 0, false},
        {"third character blank inside", "09 5", 5, 0, false},
        {"slot 8 counts every file", "093096000000.000.000.0000000\r\n", 3, 8, true},
        {"slot -1 counts every file", "093096000000.000.000.0000000\r\n", 3, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        WriteFile("Sclpars4.sys", c.slot4File);
        SetSomeError();
        EXPECT_EQ(PortaJaExiste(c.port, c.slot), c.expected);
        // A slot outside 0 to 7 is no error here; it merely excludes no file. The text set
        // beforehand must survive for those cases too.
        EXPECT_EQ(LastError(), kSlotRange) << "the last-error text is left alone";
    }
}

TEST(PortInUse, LooksAtEveryOtherSlotAndSkipsWhatIsNotAFile) {
    TempWorkDir dir;
    for (int32_t slot = 0; slot < 8; ++slot) {
        // Slot n stores port n + 1 in the short layout, so slot 0 gets 00109600 and slot 7 gets
        // 00809600.
        WriteFile("Sclpars" + std::to_string(slot) + ".sys",
                  "00" + std::to_string(slot + 1) + "09600\r\n");
    }
    for (int32_t slot = 0; slot < 8; ++slot) {
        for (int32_t port = 1; port <= 8; ++port) {
            // Ports 1 to 8 are each held by one slot, so the answer is false just when the port is
            // the asking slot's own: for slot 2, port 3 is free and the other seven are taken.
            EXPECT_EQ(PortaJaExiste(port, slot), port != slot + 1) << port << " " << slot;
        }
    }
    fs::remove("Sclpars2.sys");
    // Slot 2 was the sole holder of port 3. With a directory under its name the slot counts as
    // holding nothing, and the check answers false instead of failing.
    fs::create_directory("Sclpars2.sys");
    EXPECT_FALSE(PortaJaExiste(3, 0));
    EXPECT_FALSE(PortaJaExiste(9, 0));
}

}  // namespace
