// A serial port in trouble: its device going away under an open handle, and the causes that
// the texts of a failed open give (what was looked for, who may open it, who holds it).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "acquisition/channel.h"
#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "acquisition/port_diagnosis.h"
#include "acquisition/serial_port.h"
#include "acquisition/windows_errors.h"
#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace dalvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How many of this process's descriptors are open on `path`.
int DescriptorsOn(const std::string& path) {
    // Scans the descriptor links under /proc/self/fd, numbers 0 to 1023. The kernel shows the
    // resolved device there, so `path` must be the slave's real path, never the COMn entry that
    // leads to it.
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[PATH_MAX] = {};
        // readlink writes no terminator, so the name is built from its returned length. For a
        // number that is not open it returns -1, which the test on `n` skips.
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && path == std::string(target, static_cast<std::size_t>(n))) ++count;
    }
    return count;
}

class PortTrouble : public ::testing::Test {
  protected:
    // The COMn entries live in the working directory, so the bare names given to unlink and
    // symlink below reach only this test's entries.
    testing::TempWorkDir dir_;
};

// Each case attaches COM3, applies its trouble and lets one read discover it. The silent case is
// the control: its read times out with no bytes and still succeeds, so only a lost device may make
// it fail.
TEST_F(PortTrouble, AGoneDeviceIsToldFromASilentLineAndItsPortIsGivenUp) {
    struct Case {
        const char* name;
        // What happens to the scale on COM3 (the other pty stands on COM9).
        std::function<void(testing::PtyScale& scale, testing::PtyScale& other)> trouble;
        bool gone;
    };
    const Case cases[] = {
        {"silent", [](testing::PtyScale&, testing::PtyScale&) {}, false},
        {"hung up", [](testing::PtyScale& scale, testing::PtyScale&) { scale.Unplug(); }, true},
        {"entry removed", [](testing::PtyScale&, testing::PtyScale&) { unlink("COM3"); }, true},
        {"entry moved to another device",
         [](testing::PtyScale&, testing::PtyScale& other) {
             // symlink refuses a name that exists, so the old entry has to go first.
             unlink("COM3");
             ASSERT_EQ(symlink(other.SlavePath().c_str(), "COM3"), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PtyScale scale(3);
        testing::PtyScale other(9);
        // Descriptors are counted on the slave itself, so the count still works once COM3 is
        // removed or points elsewhere.
        const std::string device = scale.SlavePath();
        HANDLE handle = nullptr;
        ASSERT_EQ(AttachScale(&handle, 3, 9600, 8, 0, 0), 0);
        c.trouble(scale, other);

        char buffer[16];
        uint32_t got = 0;
        const bool first = Channel::ForHandle(handle).Read(buffer, sizeof buffer, got);
        {
            // The inner scope drops this reference before the descriptors are counted and the
            // handle is detached.
            const std::shared_ptr<Link> link = FindLink(handle);
            ASSERT_NE(link, nullptr);  // the handle stays the client's until detached
            EXPECT_EQ(link->DeviceGone(), c.gone);
            // The link reports the entry it was opened through, even after that entry was removed
            // or moved.
            EXPECT_EQ(link->Where(), dir_.Path() + "/COM3");
        }
        EXPECT_EQ(first, !c.gone);
        // Taken before the detach, so the check below compares two counts and does not depend on
        // what else in the process has the slave open.
        const int held = DescriptorsOn(device);
        if (c.gone) {
            // Later calls fail at once.
            const auto start = Clock::now();
            EXPECT_FALSE(Channel::ForHandle(handle).Read(buffer, sizeof buffer, got));
            EXPECT_FALSE(Channel::ForHandle(handle).Write("x", 1, &got));
            // A read that waited for its 16 bytes would take about 316 ms (300 plus 1 per byte),
            // so staying under 200 ms shows that neither call waited.
            EXPECT_LT(Clock::now() - start, 200ms);
        }
        EXPECT_TRUE(DettachScale(&handle));
        // A gone device's descriptor was given up before the client detached its handle; a
        // silent line's is held until then.
        EXPECT_EQ(DescriptorsOn(device), c.gone ? held : held - 1);
    }
}

TEST_F(PortTrouble, AFailedAttachSaysWhatWasLookedForAndWhatStoodInTheWay) {
    testing::PtyScale scale(5);
    ASSERT_EQ(symlink("/dev/serial/by-id/usb-scale-port0", "COM6"), 0);
    { std::ofstream("COM7") << "not a port"; }
    // Keeps COM5 open during the loop, which is what makes its case a denied one.
    HANDLE holder = nullptr;
    ASSERT_EQ(AttachScale(&holder, 5, 9600, 8, 0, 0), 0);

    // COM numbers start at 1 and ttyS numbers at 0, so the fallback looked for with port 77 is
    // /dev/ttyS76.
    const struct {
        int32_t port;
        int32_t code;
        std::string cause;
    } cases[] = {
        {6, DALVEX_ATTACH_NO_PORT, "COM6 leva a /dev/serial/by-id/usb-scale-port0, que não existe"},
        {77, DALVEX_ATTACH_NO_PORT, "não há COM77 nem /dev/ttyS76"},
        {7, DALVEX_ATTACH_INVALID_PORT, "COM7 não é uma porta serial"},
        {5, DALVEX_ATTACH_ACCESS_DENIED, scale.SlavePath() + " já aberta por este programa"},
        {0, DALVEX_ATTACH_INVALID_PORT, "COM0 não é um número de porta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        HANDLE handle = nullptr;
        EXPECT_EQ(AttachScale(&handle, c.port, 9600, 8, 0, 0), c.code);
        EXPECT_EQ(LastAttachFailureCause(), c.cause);
        // The calling thread's record has the result's kind, its fixed text and the cause.
        char text[512];
        EXPECT_EQ(ObtemUltimoErro(text, sizeof text), AttachErrorCode(c.code));
        EXPECT_EQ(std::string(text), std::string(AttachErrorText(c.code)) + " (" + c.cause + ")");
    }
    // With the holder gone the same port opens, and that success must clear both the cause and the
    // thread's last error left by the loop.
    DettachScale(&holder);
    HANDLE handle = nullptr;
    EXPECT_EQ(AttachScale(&handle, 5, 9600, 8, 0, 0), 0);
    EXPECT_EQ(LastAttachFailureCause(), "");
    EXPECT_EQ(ObtemUltimoErro(nullptr, 0), DALVEX_ERROR_NONE);
    DettachScale(&handle);
}

TEST_F(PortTrouble, APortHeldByAnotherProcessNamesThatProcess) {
    testing::PtyScale scale(2);
    // The child reports through this pipe once it has tried the lock; without that wait the parent
    // could attach first and find the port free.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork, because an flock lock belongs to the open file description and a
        // descriptor inherited from the parent would share it.
        const int fd = open(scale.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t ignored = write(ready[1], &ok, 1);
        // The lock lasts only while the child lives, so it sleeps here until the parent kills it.
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early gives end of file
    // instead of a read that never returns.
    close(ready[1]);
    char ok = 'n';
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');

    HANDLE handle = nullptr;
    EXPECT_EQ(AttachScale(&handle, 2, 9600, 8, 0, 0), DALVEX_ATTACH_ACCESS_DENIED);
    const std::string cause = LastAttachFailureCause();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // rfind from position 0 matches only at the start, so this checks the prefix up to the
    // parenthesis and leaves what follows it open.
    EXPECT_EQ(
        cause.rfind(scale.SlavePath() + " em uso pelo processo " + std::to_string(child) + " (", 0),
        0u)
        << cause;
}

TEST_F(PortTrouble, ADeniedOpenNamesTheGroupThatMayOpenTheDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to open as another user";
    testing::PtyScale scale(4);
    struct stat info;
    ASSERT_EQ(stat(scale.SlavePath().c_str(), &info), 0);
    ASSERT_EQ(chown(scale.SlavePath().c_str(), 0, 20), 0);  // group 20, like dialout
    ASSERT_EQ(chmod(scale.SlavePath().c_str(), 0660), 0);
    const group* owner = getgrgid(20);
    // A system without a group 20 has no name to show, so the number stands in.
    const std::string groupName = owner != nullptr ? owner->gr_name : "20";

    // As an unprivileged user in no group: the cause goes through a pipe.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    // Dropping root cannot be undone, so it happens in a child and the parent keeps its rights.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string cause = "could not drop privileges";
        // The user id goes last: once it is changed, the process may no longer change its groups.
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            HANDLE handle = nullptr;
            const int32_t code =
                AttachSerialPath(&handle, scale.SlavePath(), LineSettings{9600, {8, 0, 0}});
            cause = std::to_string(code) + ":" + LastAttachFailureCause();
        }
        [[maybe_unused]] const ssize_t ignored = write(result[1], cause.data(), cause.size());
        // Leaves without running the test program's exit handlers or the destructors of the
        // parent's objects copied by the fork.
        _exit(0);
    }
    // The loop below ends at end of file, which comes only when every write end is closed, this
    // one included.
    close(result[1]);
    std::string cause;
    char chunk[256];
    for (ssize_t n; (n = read(result[0], chunk, sizeof chunk)) > 0;) cause.append(chunk, n);
    close(result[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(cause, std::to_string(DALVEX_ATTACH_ACCESS_DENIED) + ":sem permissão para " +
                         scale.SlavePath() + ": o usuário não está no grupo " + groupName);
    EXPECT_EQ(PermissionCause("/dev/ttyUSB0", "dialout", true),
              "sem permissão para /dev/ttyUSB0 (grupo dialout)");
    EXPECT_EQ(PermissionCause("/dev/ttyUSB0", "", false), "sem permissão para /dev/ttyUSB0");
}

// A row counts only if it is a held FLOCK on the same device and inode. Device numbers in the
// table are hexadecimal and the inode is decimal: 00:1a:77 is makedev(0, 0x1a) with inode 77.
TEST(PortLocks, TheHolderOfAWholeFileLockIsFoundByDeviceAndInode) {
    char name[] = "/tmp/dalvex-locks-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string table =
        "1: POSIX  ADVISORY  WRITE 300 08:01:77 0 EOF\n"     // a record lock: not ours
        "2: FLOCK  ADVISORY  WRITE 400 00:1a:77 0 EOF\n"     // another device
        "2: -> FLOCK  ADVISORY  WRITE 500 08:01:77 0 EOF\n"  // a waiter, not the holder
        "3: FLOCK  ADVISORY  WRITE 600 08:01:77 0 EOF\n";    // the holder
    ASSERT_EQ(write(fd, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    close(fd);
    EXPECT_EQ(FlockHolder(makedev(8, 1), 77, name), 600);
    EXPECT_EQ(FlockHolder(makedev(0, 0x1a), 77, name), 400);
    // No matching row, or a table that cannot be opened, gives 0 for "no holder known".
    EXPECT_EQ(FlockHolder(makedev(8, 1), 78, name), 0);
    EXPECT_EQ(FlockHolder(makedev(8, 1), 77, "/nonexistent/locks"), 0);
    unlink(name);
}

// An error without words of its own, such as 10999, still gets the numbered sentence, while its
// words are null.
TEST(ConnectionErrors, KeepTheirNumbersAndSayWhatTheyMean) {
    const struct {
        int32_t error;
        const char* words;
    } cases[] = {
        {10061, "conexão recusada"},
        {10060, "tempo esgotado sem resposta"},
        {10065, "máquina inalcançável"},
        {10051, "rede inalcançável"},
        {10999, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ConnectionErrorText(c.error),
                  "Ocorreu o erro " + std::to_string(c.error) + " durante a conexão.");
        // EXPECT_STREQ accepts null pointers and treats null as equal only to null, so the 10999
        // case needs no branch.
        EXPECT_STREQ(WinsockErrorWords(c.error), c.words);
    }
}

}  // namespace
}  // namespace dalvex
