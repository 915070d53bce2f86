// What the suites of the exported slot functions share: the last-error text, waiting until a
// reader has caught up, and a fixture that runs each test in a working directory of its own
// and stops every slot when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/temp_dir.h"

namespace dalvex::testing {

// The library-wide last-error text, as ObtemMsgErro gives it (up to 100 bytes).
inline std::string MsgErro() {
    char buffer[101];
    ObtemMsgErro(buffer);
    return buffer;
}

// The calling thread's last failure as ObtemUltimoErro gives it: its code and its whole text.
struct ThreadFailure {
    int32_t code;
    std::string text;
};
inline ThreadFailure UltimoErro() {
    char buffer[4096];
    const int32_t code = ObtemUltimoErro(buffer, sizeof buffer);
    return {code, buffer};
}

// Polls `condition` every 10 ms until it holds or `limit` has passed; its last answer. The
// limit only guards against a hang: a loaded machine with two cores may take many seconds for
// what takes milliseconds on an idle one.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    for (const auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The slots' parameter files go to a fresh working directory; whatever a test started is
// stopped after it, so that no reader outlives its test.
class SlotApiTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int slot = 0; slot < 8; ++slot) FinalizaLeitura(slot);
    }
    TempWorkDir dir_;
};

}  // namespace dalvex::testing
