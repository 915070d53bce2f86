#include "decoders/reading_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace dalvex {
namespace {

TEST(CheckDigits, ConvertsSpacesAndPointsAndStopsAtTheFirstStranger) {
    struct Case {
        std::string text;
        int n;
        bool result;
        std::string after;
    };
    const Case cases[] = {
        {" 12.5  ", 7, true, "012,500"},
        {"12a4", 4, false, "12a4"},
        {" 1x", 3, false, "01x"},
        {"-01,25", 8, false, "-01,25"},
        {"abc", 0, true, "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(CheckDigits(text.data(), c.n), c.result) << c.text;
        EXPECT_EQ(text, c.after) << c.text;
    }
}

}  // namespace
}  // namespace dalvex
