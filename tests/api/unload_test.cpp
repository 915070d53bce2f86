// Unloading the library while a slot is still reading, or still opening its link: the library
// stops and joins its readers, and the process goes on.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/pty_scale.h"
#include "support/tcp_scale.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

int CountThreads() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

template <typename Function>
Function Symbol(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

TEST(Unload, DlcloseStopsTheReadersOfStartedSlots) {
    dalvex::testing::TempWorkDir dir;
    dalvex::testing::PtyScale scale(1);
    scale.StartStreaming(
        "\x02"
        "2\x30 000500000000\r",
        10ms);

    // One of the system libraries the library pulls in (the OpenMP runtime, through the GUI
    // toolkit) keeps 8 bytes for its whole life and is unloaded with it; the leak checker
    // would blame the unmapped code. Keeping that runtime loaded keeps its memory reachable.
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);

    const int threadsBefore = CountThreads();
    void* library = dlopen(DALVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto save =
        Symbol<bool (*)(int32_t, int32_t, int32_t, int32_t)>(library, "SalvaParametrosBalanca");
    auto saveEthernet =
        Symbol<bool (*)(int32_t, int32_t, int32_t, int32_t, int32_t, const char*, int32_t)>(
            library, "SalvaParametrosBalancaEthernet");
    auto start = Symbol<bool (*)(int32_t)>(library, "InicializaLeitura");
    auto startWithoutWaiting = Symbol<bool (*)(int32_t)>(library, "IniciaLeitura");
    auto information = Symbol<double (*)(int32_t, int32_t)>(library, "ObtemInformacao");
    ASSERT_TRUE(save && saveEthernet && start && startWithoutWaiting && information);

    ASSERT_TRUE(save(0, 0, 1, 9600));
    ASSERT_TRUE(start(0));
    EXPECT_EQ(information(0, 0), 2.0);
    // Slot 1 waits for a connection that gets no answer, slot 2 between attempts on a COM2
    // that leads nowhere.
    auto unanswered = dalvex::testing::UnansweredPort::OnStorablePort();
    ASSERT_TRUE(saveEthernet(1, 0, 3, 9600, 1, "127.000.000.001", unanswered->Port()));
    ASSERT_TRUE(startWithoutWaiting(1));
    ASSERT_EQ(symlink("absent", "COM2"), 0);
    ASSERT_TRUE(save(2, 0, 2, 9600));
    ASSERT_TRUE(startWithoutWaiting(2));
    EXPECT_EQ(information(2, 0), 0.0);  // its first attempt has failed
    EXPECT_GT(CountThreads(), threadsBefore);

    const auto unloading = std::chrono::steady_clock::now();
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - unloading, 10s);  // a connection waits 21 s
    std::this_thread::sleep_for(200ms);  // a reader left running would now crash the process
    EXPECT_EQ(CountThreads(), threadsBefore);
}

}  // namespace
