#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/wtf8.hpp"

namespace {

using sheerdot::utf16_from_wtf8;
using sheerdot::wtf8_from_utf16;

struct text_pair {
    std::u16string utf16;
    std::string wtf8;
};

// The UTF-16 side alone names a case; gtest would add the UTF-8 side twice,
// once escaped and once as text.
void PrintTo(const text_pair& p, std::ostream* os) { *os << ::testing::PrintToString(p.utf16); }

class Wtf8RoundTrip : public ::testing::TestWithParam<text_pair> {};

TEST_P(Wtf8RoundTrip, BothWays) {
    EXPECT_EQ(wtf8_from_utf16(GetParam().utf16), GetParam().wtf8);
    EXPECT_EQ(utf16_from_wtf8(GetParam().wtf8), GetParam().utf16);
}

// One and two units, every UTF-8 length at its edges, and lone surrogates
// wherever they can stand.
INSTANTIATE_TEST_SUITE_P(
    Table, Wtf8RoundTrip,
    ::testing::Values(text_pair{u"", ""}, text_pair{u"in.gif", "in.gif"}, text_pair{u"\u007F\u0080", "\x7F\xC2\x80"},
                      text_pair{u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
                      text_pair{u"картинка.gif",
                                "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD0\xBD\xD0\xBA\xD0\xB0.gif"},
                      text_pair{u"画像", "\xE7\x94\xBB\xE5\x83\x8F"}, text_pair{u"\uFFFF", "\xEF\xBF\xBF"},
                      text_pair{u"\U0001F5BC", "\xF0\x9F\x96\xBC"}, text_pair{u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                      text_pair{std::u16string(1, char16_t{0xD800}), "\xED\xA0\x80"},
                      text_pair{std::u16string(1, char16_t{0xDFFF}), "\xED\xBF\xBF"},
                      text_pair{u"a" + std::u16string(1, char16_t{0xDBFF}) + u"b",
                                "a\xED\xAF\xBF"
                                "b"},
                      // A low surrogate before a high one is no pair.
                      text_pair{std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xED\xB0\x80\xED\xA0\x80"},
                      text_pair{std::u16string{char16_t{0xD83D}, char16_t{0xDDBC}, char16_t{0xD83D}},
                                "\xF0\x9F\x96\xBC\xED\xA0\xBD"}));

TEST(Wtf8Decoding, MalformedBytesBecomeReplacementCharacters) {
    const std::u16string replacement(1, char16_t{0xFFFD});
    EXPECT_EQ(utf16_from_wtf8("\x80"), replacement);
    EXPECT_EQ(utf16_from_wtf8("a\xFF"
                              "b"),
              u"a" + replacement + u"b");
    // Overlong forms and code points past U+10FFFF.
    EXPECT_EQ(utf16_from_wtf8("\xC0\xAF"), replacement + replacement);
    EXPECT_EQ(utf16_from_wtf8("\xE0\x80\xAF"), replacement + replacement + replacement);
    EXPECT_EQ(utf16_from_wtf8("\xF4\x90\x80\x80"), replacement + replacement + replacement + replacement);
    // A sequence cut short, at the end and before an ASCII byte.
    EXPECT_EQ(utf16_from_wtf8("\xE7\x94"), replacement + replacement);
    EXPECT_EQ(utf16_from_wtf8("\xE7\x94x"), replacement + replacement + u"x");
}

}  // namespace
