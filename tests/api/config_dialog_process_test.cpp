// The configuration dialog opened by a program without Qt: the program loads libDalvex with
// dlopen and calls ConfiguraBalanca, the library shows the dialog on its own GUI thread, a test
// plugin drives it there (see config_dialog_driver.cpp), and the parameter file is checked
// byte for byte. The same with the accessibility bridge on and an AT-SPI bus: the program still
// exits cleanly afterwards.
//
// Each case runs the program in a child process (this binary again, told what to play by
// DALVEX_DIALOG_SCENARIO), on a private X server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_server.h"
#include "tools/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr char kScenarioVariable[] = "DALVEX_DIALOG_SCENARIO";

// ---------------------------------------------------------------------------------------------
// The program without Qt.

int RunClient() {
    void* library = dlopen(DALVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    using Save = bool (*)(int32_t, int32_t, int32_t, int32_t);
    using Configure = bool (*)(int32_t, void*);
    using LastError = void (*)(char*);
    auto save = reinterpret_cast<Save>(dlsym(library, "SalvaParametrosBalanca"));
    auto configure = reinterpret_cast<Configure>(dlsym(library, "ConfiguraBalanca"));
    auto lastError = reinterpret_cast<LastError>(dlsym(library, "ObtemMsgErro"));
    if (save == nullptr || configure == nullptr || lastError == nullptr) return 3;
    if (!save(2, 0, 3, 9600)) return 4;  // another slot's record, on COM3
    // The plugin that drives the dialog from the library's GUI thread.
    if (dlopen(DALVEX_DIALOG_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 5;
    }
    for (int32_t slot : {1, 4}) {
        const bool shown = configure(slot, nullptr);
        char text[101];
        lastError(text);
        std::printf("result\t%d\t%s\t%s\n", slot, shown ? "true" : "false", text);
        std::fflush(stdout);
    }
    return 0;  // exits with the library's GUI thread still running
}

// ---------------------------------------------------------------------------------------------
// The test side.

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The client's "dialog" and "result" lines (the AT-SPI services started for it write to the
// same output).
std::string Records(const std::string& output) {
    std::string records;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        if (line.starts_with("dialog\t") || line.starts_with("result\t")) records += line + "\n";
        start = end + 1;
    }
    return records;
}

std::optional<std::string> FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class ConfigDialogProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_.Installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_FALSE(server_.Display().empty()) << "Xvfb did not come up";
        setenv("DISPLAY", server_.Display().c_str(), 1);
        for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
        setenv(kScenarioVariable, "client", 1);
        setenv("DALVEX_DIALOG_SCRIPT", "save-ethernet,cancel", 1);
        // The display stack under Qt has reports of its own; Qt's threads synchronise in ways
        // ThreadSanitizer cannot see.
        const std::string tests = DALVEX_TESTS_SOURCE_DIR;
        setenv("ASAN_OPTIONS", ("suppressions=" + tests + "/asan.supp").c_str(), 1);
        setenv("LSAN_OPTIONS", ("suppressions=" + tests + "/lsan.supp").c_str(), 1);
        setenv("TSAN_OPTIONS", "ignore_noninstrumented_modules=1", 1);
    }

    // Runs the client (through `wrapper` when given) and checks what it did: the first dialog
    // saved as driven, the second (slot 4) cancelled.
    void RunAndCheck(const std::vector<std::string>& wrapper, const char* accessibility) {
        std::vector<std::string> argv = wrapper;
        argv.push_back(SelfPath());
        dalvex::testing::ChildProcess client(argv);
        const std::optional<int> status = client.Wait(120s);
        ASSERT_TRUE(status.has_value()) << "the client did not exit\n" << client.Output();
        EXPECT_EQ(*status, 0) << client.Output() << "\n--- stderr\n" << client.Errors();
        EXPECT_EQ(Records(client.Output()),
                  std::string("dialog\tConfiguração da balança 1\t") + accessibility +
                      "\nresult\t1\ttrue\t\n"
                      "dialog\tConfiguração da balança 4\t" +
                      accessibility + "\nresult\t4\ttrue\tBalança não configurada.\n")
            << client.Errors();
        EXPECT_EQ(FileBytes(std::filesystem::path(dir_.Path()) / "Sclpars1.sys"),
                  "092096001010.001.002.0039001\r\n");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.Path()) / "Sclpars4.sys"));
    }

    dalvex::testing::XServer server_;
    dalvex::testing::TempWorkDir dir_;
};

TEST_F(ConfigDialogProcess, AProgramWithoutQtGetsTheDialogOnTheLibrarysGuiThread) {
    unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    RunAndCheck({}, "off");
}

TEST_F(ConfigDialogProcess, WithTheAccessibilityBridgeOnItStillExitsCleanly) {
    if (access("/usr/bin/dbus-run-session", X_OK) != 0 || access("/usr/bin/dbus-send", X_OK) != 0 ||
        !std::filesystem::exists("/usr/share/dbus-1/services/org.a11y.Bus.service")) {
        GTEST_SKIP() << "needs dbus and at-spi2-core (Debian packages)";
    }
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    // A private session bus for the child, with the AT-SPI bus already running on it as in a
    // desktop session (Qt's bridge connects to a running one; it does not start it).
    RunAndCheck({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                 "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                 "org.a11y.Bus.GetAddress >/dev/null && exec \"$0\""},
                "on");
}

// The library's GUI thread must outlive Qt's global objects at exit (Qt's plugin loaders keep
// its per-thread record); ending it at exit crashed the program now and then, more often
// without a session bus. Many runs, with and without one, and none may crash.
// Repeated runs, each case a test of its own: under the race checker on a busy machine one run
// can take twenty seconds, and both cases in one test could outlast the test's time limit.
class ConfigDialogProcessRuns : public ConfigDialogProcess {
  protected:
    void RunRepeatedly(const std::vector<std::string>& wrapper) {
        constexpr int kRuns = 8;
        unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        for (int run = 0; run < kRuns && !HasFailure(); ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            std::filesystem::remove(std::filesystem::path(dir_.Path()) / "Sclpars1.sys");
            RunAndCheck(wrapper, "off");
        }
    }
};

TEST_F(ConfigDialogProcessRuns, RepeatedRunsWithoutASessionBusExitCleanly) { RunRepeatedly({}); }

TEST_F(ConfigDialogProcessRuns, RepeatedRunsWithASessionBusExitCleanly) {
    if (access("/usr/bin/dbus-run-session", X_OK) != 0) {
        GTEST_SKIP() << "needs dbus-run-session (Debian package dbus)";
    }
    RunRepeatedly({"/usr/bin/dbus-run-session", "--"});
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* scenario = std::getenv(kScenarioVariable)) {
        if (std::string(scenario) == "client") return RunClient();
        return 99;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
