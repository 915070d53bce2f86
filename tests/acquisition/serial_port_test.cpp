#include <gtest/gtest.h>

#include "api/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace dalvex {
namespace {

TEST(AttachScale, OpensAPseudoTerminalThroughItsComLink) {
    testing::TempWorkDir dir;
    testing::PtyScale scale(3);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, 7, 2, 2), 0);
    EXPECT_NE(DettachScale(&handle), 0);
}

}  // namespace
}  // namespace dalvex
