/*
 * Checks parse_colour_index against a table, each row giving a text and the index it must yield.
 * The rows ask for leading white space and one sign to be accepted, for reading to stop at the
 * first character that is no digit, and for the value to be reduced modulo 256. Text without
 * digits in that place yields 0.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "colour_index.hpp"

namespace {

struct conversion {
    std::string text;
    int expected;
};

// Escaped, so that test names hold no control bytes and stay the same
// from build to build.
void PrintTo(const conversion& c, std::ostream* os) { *os << ::testing::PrintToString(c.text) << " -> " << c.expected; }

class ColourIndexConversion : public ::testing::TestWithParam<conversion> {};

TEST_P(ColourIndexConversion, FollowsTheDecimalRules) {
    EXPECT_EQ(sheerdot::parse_colour_index(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Negative values wrap upwards: -300 + 512 is 212. The long numbers show that the remainder must
// hold without the whole value fitting anywhere: 2^64 and 10^40 are multiples of 256, so only the
// 1 and the 7 remain. The last two literals are split because a hex escape takes in every hex
// digit after it, and "\xA05" would be a single escape.
INSTANTIATE_TEST_SUITE_P(Table, ColourIndexConversion,
                         ::testing::Values(conversion{"0", 0}, conversion{"1", 1}, conversion{"255", 255},
                                           conversion{"256", 0}, conversion{"300", 44}, conversion{"-1", 255},
                                           conversion{"-256", 0}, conversion{"-300", 212}, conversion{"  12", 12},
                                           conversion{"\t\n\v\f\r 7", 7}, conversion{"+5", 5}, conversion{"12abc", 12},
                                           conversion{"abc", 0}, conversion{"", 0}, conversion{"0x10", 0},
                                           conversion{"- 5", 0}, conversion{"+-5", 0}, conversion{"1e3", 1},
                                           conversion{"12 34", 12}, conversion{"000000000000000000000000000042", 42},
                                           // 2^64 + 1 and 10^40 + 7: far past any machine integer.
                                           conversion{"18446744073709551617", 1},
                                           conversion{"10000000000000000000000000000000000000007", 7},
                                           conversion{"-18446744073709551617", 255},
                                           // Not white space in any locale here.
                                           conversion{"\xA0"
                                                      "5",
                                                      0},
                                           conversion{"\x1C"
                                                      "5",
                                                      0}));

}  // namespace
