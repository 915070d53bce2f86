// Starting a slot when the system refuses a thread (a process limit, as in containers, or no
// memory): the start fails with a reason, the slot stays empty, the link is released, and the
// process goes on. The refusal is injected: this binary defines pthread_create, which the
// library reaches before the C library, and refuses the calls it is told to.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/tcp_scale.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::MsgErro;
// While armed, thread creations after the first `g_allowed` are refused with EAGAIN.
std::atomic<bool> g_armed{false};
std::atomic<int> g_allowed{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_armed.load() && g_allowed.fetch_sub(1) <= 0) return EAGAIN;
    return next(thread, attributes, start, argument);
}

namespace {

using namespace std::chrono_literals;
using dalvex::testing::PtyScale;
using dalvex::testing::TcpScale;
using dalvex::testing::TempWorkDir;

constexpr char kLoopback[] = "127.000.000.001";
constexpr char kNotStarted[] = "Balança não foi inicializada.";

// Refuses thread creations after `allowed` more while it lives.
class RefuseThreads {
  public:
    explicit RefuseThreads(int allowed) {
        g_allowed.store(allowed);
        g_armed.store(true);
    }
    ~RefuseThreads() { g_armed.store(false); }
    RefuseThreads(const RefuseThreads&) = delete;
    RefuseThreads& operator=(const RefuseThreads&) = delete;
};

// A refused start: false with a reason, and the slot stays empty.
void ExpectRefusedStart(int slot, int allowedThreads) {
    {
        RefuseThreads refuse(allowedThreads);
        EXPECT_FALSE(InicializaLeitura(slot));
    }
    EXPECT_FALSE(MsgErro().empty());
    EXPECT_EQ(ObtemInformacao(slot, 1), DALVEX_NO_VALUE);
    EXPECT_EQ(MsgErro(), kNotStarted);
}

TEST(ThreadRefused, SerialSlotFailsCleanlyAndReleasesThePort) {
    TempWorkDir dir;
    PtyScale scale(1);
    scale.StartStreaming(
        "\x02"
        "2\x30 000500000000\r",
        10ms);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 0, 1, 9600));
    ExpectRefusedStart(0, 0);
    // The port was given back: the same slot (and its port, held exclusively) starts now.
    ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(0, 0), 2.0);
    EXPECT_EQ(ObtemInformacao(0, 1), 500.0);
    EXPECT_TRUE(FinalizaLeitura(0));
}

TEST(ThreadRefused, EthernetSlotFailsCleanlyWhicheverThreadIsRefused) {
    const struct {
        const char* what;
        int allowed;  // the socket's thread is created first, the reader's second
    } cases[] = {{"the socket's thread", 0}, {"the reader's thread", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        auto scale = TcpScale::OnStorablePort();
        scale->StartStreaming(
            "\x02"
            "2\x30 000700000000\r",
            10ms);
        ASSERT_TRUE(SalvaParametrosBalancaEthernet(3, 0, 1, 9600, 1, kLoopback, scale->Port()));
        const int connectionsBefore = scale->Connections();
        ExpectRefusedStart(3, c.allowed);
        // A connection made before the refusal is closed again: the scale sees it go.
        if (scale->Connections() > connectionsBefore) {
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (scale->Connected() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_FALSE(scale->Connected());
        }
        ASSERT_TRUE(InicializaLeitura(3)) << MsgErro();
        EXPECT_EQ(ObtemInformacao(3, 0), 2.0);
        EXPECT_EQ(ObtemInformacao(3, 1), 700.0);
        EXPECT_TRUE(FinalizaLeitura(3));
    }
}

}  // namespace
