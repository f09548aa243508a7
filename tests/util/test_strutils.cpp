/*
 * Checks the string helpers mostly through tables of input and expected result, with rows chosen
 * at the edges: empty text, empty pattern, embedded nul characters, bytes above 127 and the ends
 * of the 32-bit range. The replacing functions get the closest look, since they differ in whether
 * text produced by a replacement is searched again. For the repeating one, a slow reference built
 * from ReplaceFirst supplies the results to compare with.
 */
#include <gtest/gtest.h>

#include <string>

#include "StrUtils.h"

using namespace std::string_literals;

TEST(StrUtils, TextAfterAndBefore) {
    struct Case {
        std::string text, sep, after, before;
    };
    // Both functions cut at the first separator. Without one, the text before is the whole text
    // and the text after is empty, so "abc" and "abc." give the same pair. The s suffix on the
    // last row keeps the nul characters in the strings.
    const Case cases[] = {
        {"a.b.c", ".", "b.c", "a"},
        {"abc", ".", "", "abc"},
        {"abc", "", "", "abc"},  // an empty separator never occurs
        {"abc.", ".", "", "abc"},
        {".abc", ".", "abc", ""},
        {"", ".", "", ""},
        {"x::y::z", "::", "y::z", "x"},
        {"A.a", "a", "", "A."},  // letter case matters
        {"a\0b\0c"s, "\0"s, "b\0c"s, "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextAfter(c.text, c.sep), c.after) << c.text << " / " << c.sep;
        EXPECT_EQ(TextBefore(c.text, c.sep), c.before) << c.text << " / " << c.sep;
    }
}

TEST(StrUtils, SplitOffTakesItemsOneByOne) {
    // Each call returns the part up to the first separator and removes it, with the separator,
    // from the variable. A separator at the end therefore adds no empty last item: after "B"
    // nothing is left.
    std::string text = "A|B|";
    EXPECT_EQ(SplitOff(text, "|"), "A");
    EXPECT_EQ(text, "B|");
    EXPECT_EQ(SplitOff(text, "|"), "B");
    EXPECT_EQ(text, "");
    EXPECT_EQ(SplitOff(text, "|"), "");
    EXPECT_EQ(text, "");

    // Without a separator left, the rest comes back whole and the variable empties.
    text = "tail";
    EXPECT_EQ(SplitOff(text, "|"), "tail");
    EXPECT_EQ(text, "");
    // An empty item and an exhausted text both return "". Only what remains in the variable tells
    // them apart.
    text = "||";
    EXPECT_EQ(SplitOff(text, "|"), "");
    EXPECT_EQ(text, "|");
}

TEST(StrUtils, ReplaceFirst) {
    EXPECT_EQ(ReplaceFirst("a&b&c", "&", "+"), "a+b&c");
    EXPECT_EQ(ReplaceFirst("abc", "x", "+"), "abc");
    EXPECT_EQ(ReplaceFirst("abc", "", "+"), "abc");
    EXPECT_EQ(ReplaceFirst("abcabc", "abc", ""), "abc");
}

// The result repeated ReplaceFirst from the start gives, for cases that end.
static std::string ReplaceAllByRepetition(std::string text, const std::string& pattern,
                                          const std::string& repl) {
    // An empty pattern is found in every text, so without the first test the loop would not end. A
    // replacement that contains the pattern would not end either and must not be passed here.
    while (!pattern.empty() && text.find(pattern) != std::string::npos)
        text = ReplaceFirst(text, pattern, repl);
    return text;
}

TEST(StrUtils, ReplaceAllRepeatsFromTheStart) {
    struct Case {
        std::string text, pattern, repl, expected;
    };
    // Text made by a replacement counts for the next search, which starts at the front again.
    // "abab" with "ab" to "ba" goes "baab", "baba", "bbaa".
    const Case cases[] = {
        {"a&b&c", "&", "", "abc"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"},
        {"aab", "ab", "b", "b"},  // "aab" -> "ab" -> "b"
        {"aaaab", "ab", "b", "b"},
        {"abab", "ab", "ba", "bbaa"},  // a replacement that forms new occurrences
        {"xAAAy", "AA", "A", "xAy"},
        {"\r\n\r\n", "\r\n", "<p>", "<p><p>"},
        {"a\0\0b"s, "\0"s, "", "ab"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.pattern, c.repl), c.expected) << c.text;
        EXPECT_EQ(ReplaceAllByRepetition(c.text, c.pattern, c.repl), c.expected) << c.text;
    }

    // Brute-force agreement over every short text of a small alphabet.
    const std::string patterns[][2] = {{"ab", "b"}, {"ab", "ba"}, {"aa", "b"}, {"aba", "a"}, {"ba", "aab"}};
    // None of the replacements contains its pattern, and repetition comes to an end for each pair,
    // which the reference function needs.
    for (const auto& [pattern, repl] : patterns) {
        for (int len = 0; len <= 7; ++len) {
            // Each bit of the counter picks one letter, the lowest bit the first, so length 2 with
            // bits 1 is "ba". Lengths 0 to 7 make 255 texts for each pair.
            for (int bits = 0; bits < (1 << len); ++bits) {
                std::string text;
                for (int i = 0; i < len; ++i) text += (bits >> i & 1) ? 'b' : 'a';
                ASSERT_EQ(ReplaceAll(text, pattern, repl), ReplaceAllByRepetition(text, pattern, repl))
                    << text << " " << pattern << "->" << repl;
            }
        }
    }
}

// Repeating from the start would never end when the replacement holds the pattern, so here
// ReplaceAll passes over the text once: "aaa" gives six letters and stops.
TEST(StrUtils, ReplaceAllWithPatternInReplacementIsOnePass) {
    EXPECT_EQ(ReplaceAll("a\r\nb\r\n", "\r\n", "\r\n"), "a\r\nb\r\n");
    EXPECT_EQ(ReplaceAll("a.b.c", ".", ".."), "a..b..c");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("xabx", "ab", "aab"), "xaabx");
}

// One pass: what a replacement leaves is never read again, so "}}" -> "}" undoes an
// escape where ReplaceAll would go on ("}}}}" to "}").
TEST(StrUtils, ReplaceEachReplacesEveryOccurrenceOnce) {
    // The search goes on behind the inserted text. "}}}" becomes "}" plus the one brace left over,
    // and "aab" stops at "ab" where ReplaceAll goes on to "b".
    const struct {
        const char *text, *pattern, *repl, *expected;
    } cases[] = {
        {"a}}}}b", "}}", "}", "a}}b"},   {"}}}", "}}", "}", "}}"}, {"aab", "ab", "b", "ab"},
        {"a.b.c", ".", "..", "a..b..c"}, {"abc", "", "x", "abc"},  {"", "a", "b", ""},
        {"xyz", "q", "r", "xyz"},        {"aaaa", "aa", "", ""},   {"abab", "ab", "ba", "baba"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceEach(c.text, c.pattern, c.repl), c.expected) << c.text;
    EXPECT_EQ(ReplaceEach("a\0\0b"s, "\0"s, "0"), "a00b");
}

TEST(StrUtils, ReplaceAllOnLongTextStaysLinear) {
    // 200,000 replacements; a rebuild of the text per pass would take minutes.
    std::string text(200000, 'a');
    // The single b makes each replacement form the next occurrence, so the whole run of letters
    // collapses step by step into "b".
    text += 'b';
    EXPECT_EQ(ReplaceAll(text, "ab", "b"), "b");
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "line\r\n";
    std::string tagged = ReplaceAll(lines, "\r\n", "#p");
    // "#p" is as long as the line end it replaces, so the size stays at 100,000 times 6.
    EXPECT_EQ(tagged.size(), 600000u);
    EXPECT_EQ(ReplaceAll(tagged, "#p", "\r\n"), lines);
}

TEST(StrUtils, NumberTexts) {
    EXPECT_EQ(HexByte(0), "00");
    EXPECT_EQ(HexByte(10), "0A");
    EXPECT_EQ(HexByte(31), "1F");
    EXPECT_EQ(HexByte(255), "FF");
    EXPECT_EQ(IntText(-5), "-5");
    EXPECT_EQ(IntText(0), "0");
    // The smallest value has no positive counterpart in 32 bits, so negating it before printing
    // would overflow.
    EXPECT_EQ(IntText(INT32_MIN), "-2147483648");
    EXPECT_EQ(IntText(INT32_MAX), "2147483647");
    EXPECT_EQ(PadLeft("7", '0', 2), "07");
    // The width is a minimum: longer text is not cut, and a zero or negative width changes
    // nothing.
    EXPECT_EQ(PadLeft("123", '0', 2), "123");
    EXPECT_EQ(PadLeft("", ' ', 3), "   ");
    EXPECT_EQ(PadLeft("x", '0', 0), "x");
    EXPECT_EQ(PadLeft("x", '0', -4), "x");
}

TEST(StrUtils, IntDefaultAcceptsOnlyWholeIntegers) {
    struct Case {
        std::string text;
        int32_t def, expected;
    };
    // Hexadecimal digits fill a 32-bit pattern, so $80000000 is INT32_MIN, while decimal
    // 2147483648 is out of range. Blanks are accepted in front but not behind, and no valid start
    // is used on its own: "1a" gives the default 12, not 1.
    const Case cases[] = {
        {"12", 0, 12},
        {" 12", 0, 12},
        {"   -12", 0, -12},
        {"+7", 0, 7},
        {"007", 0, 7},
        {"12 ", 0, 0},
        {"\t12", 0, 0},  // only the blank counts as a leading blank
        {"$1F", 0, 31},
        {"$1f", 0, 31},
        {"x1F", 0, 31},
        {"X1F", 0, 31},
        {"0x1F", 0, 31},
        {"0X1f", 0, 31},
        {" 0x10", 0, 16},
        {"$FFFFFFFF", 0, -1},
        {"$80000000", 0, INT32_MIN},
        {"$000000001", 0, 1},  // leading zeros do not count against 32 bits
        {"$100000000", 5, 5},  // needs 33 bits
        {"-$1F", 5, 5},        // no sign before a prefix
        {"+0x1F", 5, 5},
        {"$", 5, 5},
        {"0x", 5, 5},
        {"x", 5, 5},
        {"$1G", 5, 5},
        {"2147483647", 0, INT32_MAX},
        {"-2147483648", 0, INT32_MIN},
        {"2147483648", 5, 5},
        {"-2147483649", 5, 5},
        {"99999999999999999999", 5, 5},
        {"", 31, 31},
        {"   ", 31, 31},
        {"-", 31, 31},
        {"+", 31, 31},
        {"1a", 12, 12},
        {"1.5", 12, 12},
        {"1\0"s, 12, 12},
    };
    for (const auto& c : cases) EXPECT_EQ(IntDefault(c.text, c.def), c.expected) << '"' << c.text << '"';

    // A value no call here would produce, so a write on failure would be seen.
    int32_t value = 99;
    EXPECT_FALSE(TryStrToInt("abc", value));
    EXPECT_EQ(value, 99);  // untouched on failure
    EXPECT_TRUE(TryStrToInt("-0", value));
    EXPECT_EQ(value, 0);
}

TEST(StrUtils, TrimNonPrintable) {
    EXPECT_EQ(TrimNonPrintable(" \t\r\n\x01\x7f "), "");
    // The literal is split because a, b and c are hexadecimal digits and would otherwise be read
    // as part of the escape.
    EXPECT_EQ(TrimNonPrintable("\xE9"
                               "abc"),
              "abc");
    EXPECT_EQ(TrimNonPrintable("abc\xE9"), "abc");
    EXPECT_EQ(TrimNonPrintable("  a b\tc \r\n"), "a b\tc");
    EXPECT_EQ(TrimNonPrintable("\0x\0"s), "x");
    EXPECT_EQ(TrimLeftNonPrintable("  a  "), "a  ");
    EXPECT_EQ(TrimRightNonPrintable("  a  "), "  a");
    // These are the first and last printable characters after the blank, so both ends of the kept
    // range are covered.
    EXPECT_EQ(TrimNonPrintable("!~"), "!~");
}

TEST(StrUtils, TrimSpaceAndHexDigitsWhateverTheLocale) {
    EXPECT_EQ(TrimSpace(" \t\r\n\v\fVARCHAR (20)\n "), "VARCHAR (20)");
    EXPECT_EQ(TrimSpace("\xA0x\xA0"), "\xA0x\xA0");  // a no-break space of Latin-1 is no blank
    // Control characters other than the usual white space stay, whereas TrimNonPrintable removes
    // them.
    EXPECT_EQ(TrimSpace("\x01x"), "\x01x");
    EXPECT_EQ(TrimSpace("   "), "");
    const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                           {'g', -1}, {'G', -1}, {' ', -1}};
    for (const auto& [c, v] : digits) EXPECT_EQ(HexDigitValue(c), v) << c;
}

TEST(StrUtils, UpperAndLowerTextOnlyTouchAsciiLetters) {
    EXPECT_EQ(UpperText("ftString"), "FTSTRING");
    // The characters "{", "`" and "@" sit directly beside the letter ranges in ASCII, so a range
    // that is off by one would change them.
    EXPECT_EQ(UpperText("\xDF\xE9z{`@a"), "\xDF\xE9Z{`@A");
    EXPECT_EQ(UpperText("a\0b"s), "A\0B"s);
    EXPECT_EQ(LowerText("ftSTRING[@Z\xC9"), "ftstring[@z\xC9");
    EXPECT_TRUE(SameText("Orders.Grid", "ORDERS.grid"));
    // The two bytes are the same letter in both cases in Latin-1, but only ASCII letters are
    // matched without regard to case.
    EXPECT_FALSE(SameText("\xE9", "\xC9"));
    EXPECT_FALSE(SameText("ab", "abc"));
}

TEST(StrUtils, BooleanWordsInAnyCase) {
    // The result is 1 or 0 for a known word and -1 for anything else. The whole text has to match:
    // "t" counts but "tru" and "y" do not, and a leading blank is not skipped.
    const std::pair<const char*, int> cases[] = {
        {"true", 1}, {"TRUE", 1}, {"t", 1}, {"1", 1},  {"Yes", 1},  {"false", 0},  {"False", 0}, {"F", 0},
        {"0", 0},    {"no", 0},   {"", -1}, {"y", -1}, {"tru", -1}, {" true", -1}, {"2", -1},    {"nope", -1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(BooleanWordValue(text), value) << '"' << text << '"';
}
