// The command-line conventions the tools share: numbers in range and the walk over options.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace dalvex::tools {
namespace {

// Runs ParseInteger over a table in which both bounds are allowed values: 7 passes for 0 to 7 and
// 8 does not. The whole text has to be digits with at most a minus in front, so a leading blank, a
// plus sign, a hex prefix and a trailing letter are refused.
TEST(CommandLineTest, IntegersAreWholeAndInRange) {
    struct Case {
        const char* text;
        int64_t min;
        int64_t max;
        bool ok;
        int64_t value;
    };
    // The text of twenty nines is beyond int64_t itself, so it has to fail in the conversion and
    // not in the comparison with the bounds.
    const Case cases[] = {
        {"0", 0, 7, true, 0},
        {"7", 0, 7, true, 7},
        {"8", 0, 7, false, 0},
        {"-1", 0, 7, false, 0},
        {"-1", -5, 5, true, -1},
        {"", 0, 7, false, 0},
        {"3x", 0, 7, false, 0},
        {" 3", 0, 7, false, 0},
        {"+3", 0, 7, false, 0},
        {"0x10", 0, 100, false, 0},
        {"99999999999999999999", 0, INT64_MAX, false, 0},
        {"2147483647", 1, INT32_MAX, true, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t value = 0;
        EXPECT_EQ(ParseInteger(c.text, c.min, c.max, value), c.ok);
        EXPECT_EQ(value, c.value);  // untouched when refused
    }

    int32_t slot = -1;
    EXPECT_TRUE(ParseSlot("7", slot));
    EXPECT_EQ(slot, 7);
    EXPECT_FALSE(ParseSlot("8", slot));
    int32_t model = -1;
    EXPECT_TRUE(ParseModel("26", model));
    EXPECT_EQ(model, 26);
    EXPECT_FALSE(ParseModel("-1", model));
    int32_t baud = -1;
    EXPECT_TRUE(ParseSpeed("115200", baud));
    EXPECT_EQ(baud, 115200);
    EXPECT_FALSE(ParseSpeed("0", baud));
    // One above INT32_MAX, which the int32_t result cannot hold; the speed read earlier has to
    // survive both refusals.
    EXPECT_FALSE(ParseSpeed("2147483648", baud));
    EXPECT_EQ(baud, 115200);
}

// Walks one argument list from start to end, so the steps depend on their order: asking --baud for
// its value is what moves the walk past 9600 to --save.
TEST(CommandLineTest, OptionsTakeTheirValueAfterAnEqualsSignOrAsTheNextArgument) {
    const char* argv[] = {"prog", "--model=3", "--baud",    "9600",  "--save",
                          "-h",   "--x=",      "--force=1", "--link"};
    Options options(static_cast<int>(std::size(argv)), argv);
    std::string error;
    std::string_view value;

    ASSERT_TRUE(options.Next());
    EXPECT_EQ(options.Name(), "--model");
    ASSERT_TRUE(options.Value(value, error));
    EXPECT_EQ(value, "3");

    ASSERT_TRUE(options.Next());
    EXPECT_EQ(options.Name(), "--baud");
    ASSERT_TRUE(options.Value(value, error));
    EXPECT_EQ(value, "9600");

    ASSERT_TRUE(options.Next());  // the value was taken: the next option follows it
    EXPECT_EQ(options.Name(), "--save");
    EXPECT_TRUE(options.NoValue(error));

    ASSERT_TRUE(options.Next());
    EXPECT_TRUE(IsHelp(options.Name()));

    ASSERT_TRUE(options.Next());
    EXPECT_EQ(options.Name(), "--x");
    ASSERT_TRUE(options.Value(value, error));
    EXPECT_EQ(value, "");  // given, and empty

    ASSERT_TRUE(options.Next());
    EXPECT_EQ(options.Name(), "--force");
    EXPECT_FALSE(options.NoValue(error));
    EXPECT_EQ(error, "--force takes no value");

    // The last argument has nothing after it to take as a value, which is an error, unlike the
    // empty value of --x= above.
    ASSERT_TRUE(options.Next());
    EXPECT_EQ(options.Name(), "--link");
    EXPECT_FALSE(options.Value(value, error));
    EXPECT_EQ(error, "option --link needs a value (see --help)");
    EXPECT_FALSE(options.Next());

    EXPECT_EQ(UnknownOption("--frobnicate"), "unknown option '--frobnicate' (see --help)");
}

}  // namespace
}  // namespace dalvex::tools
