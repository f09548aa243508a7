// The text forms of a Tagged Data File, byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DateUtil.h"
#include "Errors.h"
#include "IniFile.h"
#include "StrUtils.h"
#include "TdfCodecs.h"

using namespace std::string_literals;

namespace {

// Gives the message of an exception of type E. Another type is not caught here and fails the test,
// so a comparison through this function checks the kind of error as well as its text.
template <class E, class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    // No exception gives a text that matches no expected message, so the failed comparison says
    // what happened.
    return "(no error)";
}

// The lines as an import reads them, its line end found first.
std::vector<std::string> ReadAllLines(const std::string& bytes, std::size_t bufferSize) {
    // The search for the line end uses up its reader. A second one over the same bytes lets the
    // line reader start at the first byte.
    TTdfLineReader reader(MemoryReader(bytes), bufferSize, DetectTdfLineEnd(MemoryReader(bytes)));
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(TdfCodecs, ExampleLineOfOrdersTable) {
    // 1001, "Miller and Sons", 2000-01-01 12:00, a memo of two lines, a 3-byte picture.
    std::string line = "1001|Miller and Sons|" + DateTimeToTdfText(36526.5) + "|" +
                       "First line\r\nSecond line" + "|" + GraphicToTdfText("BM\0"s) + "|";
    // The escape runs over the joined line, so the separators must pass through it. The picture's
    // zero byte is already hex text by then, as [3]424D00.
    EXPECT_EQ(EscapeLine(line), "1001|Miller and Sons|20000101.5|First line#$0D#$0ASecond line|[3]424D00|");

    // The values split off below are views into this string, so it has to outlive them and stay
    // unchanged. Splitting a temporary would leave them dangling.
    std::string read =
        UnescapeLine("1001|Miller and Sons|20000101.5|First line#$0D#$0ASecond line|[3]424D00|");
    std::vector<std::string_view> v;
    SplitLineValues(read, 5, v);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0], "1001");
    EXPECT_EQ(v[1], "Miller and Sons");
    EXPECT_EQ(TdfTextToDateTime(v[2]), 36526.5);
    EXPECT_EQ(v[3], "First line\r\nSecond line");
    std::int32_t n;
    std::string bytes;
    TdfTextToGraphic(v[4], n, bytes);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(bytes, "BM\0"s);
}

TEST(TdfCodecs, DateTimeTexts) {
    struct Case {
        double value;
        const char* text;
    };
    // A date-time is a count of days from 1899-12-30 with the time as its fraction. For negative
    // values the fraction still counts forward within the day: -1.25 is day -1 plus a quarter, so
    // the text ends in .25.
    const Case cases[] = {
        {36526.5, "20000101.5"},     {36525.75, "19991231.75"},
        {36526.0, "20000101."},                               // midnight: a bare "."
        {0.0, "18991230."},                                   // what a null date-time gives
        {2958465.0, "99991231."},    {-1.25, "18991229.25"},  // 1899-12-29 06:00
        {-693593.0, "00010101."},                             // the year keeps four digits
        {1.5e-5, "18991230.000015"},                          // no exponent in the fraction
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToTdfText(c.value), c.text) << c.value;
        EXPECT_DOUBLE_EQ(TdfTextToDateTime(c.text), c.value) << c.text;
    }
    // Less than half a millisecond before midnight is that midnight, date and fraction.
    double nearMidnight = 36526.0 + (86400000.0 - 0.4) / 86400000.0;
    // Date and time have to be rounded together. Rounding the time alone would give midnight at
    // the start of January 1st, a whole day early.
    EXPECT_EQ(DateTimeToTdfText(nearMidnight), "20000102.");
    // A time with milliseconds travels with the float text's 15 digits.
    double withMs = 36526.0 + (12 * 3600000.0 + 34 * 60000.0 + 56789.0) / 86400000.0;
    std::string text = DateTimeToTdfText(withMs);
    // Only the date and the point are compared as text. The fraction is rounded to the digits of
    // the text and is checked through the milliseconds it decodes to.
    EXPECT_EQ(text.substr(0, 9), "20000101.");
    TDateParts p = DecodeDateTime(TdfTextToDateTime(text));
    // 12:34:56.789 is 43200000 + 2040000 + 56789 = 45296789 milliseconds.
    EXPECT_EQ(p.Hour * 3600000 + p.Minute * 60000 + p.Second * 1000 + p.MilliSecond, 45296789);
}

TEST(TdfCodecs, DateTimeDefaultsAndErrors) {
    // The three defaults are year 2200, month 12 and day 31, and each part that is missing or no
    // number takes its own. So "2000" is the last day of 2000.
    const double y2200 = EncodeDate(2200, 12, 31);
    struct Case {
        const char* text;
        double value;
    };
    // The parts are cut by position: four characters of year, two of month, two of day. In "
    // 2000101.25" the blank takes a place of the year, and since that date lies before day 0 its
    // fraction is subtracted.
    const Case good[] = {
        {"", y2200},
        {".", y2200},
        {"abcdefgh.", y2200},  // non-numeric parts take their defaults
        {"2000", EncodeDate(2000, 12, 31)},
        {"20000101", EncodeDate(2000, 1, 1)},
        {" 2000101.25", EncodeDate(200, 1, 1) - 0.25},  // " 200" is 200; 06:00 before 1899
        {"2000xx01.5", EncodeDate(2000, 12, 1) + 0.5},
        {"99991231.99999999", EncodeDate(9999, 12, 31) + 0.99999999},  // 23:59:59.999
    };
    for (const auto& c : good) EXPECT_DOUBLE_EQ(TdfTextToDateTime(c.text), c.value) << c.text;
    struct Bad {
        const char* text;
        const char* message;
    };
    // The quoted number begins with "0" because the text from the point on is converted as a
    // fraction of its own. A month 13 or a year 0 is refused by the date encoding instead.
    const Bad bad[] = {
        {"20001301.5", "Invalid argument to date encode"},
        {"200002", "Invalid argument to date encode"},  // 2000-02-31
        {"00000101.", "Invalid argument to date encode"},
        {"20000101.x", "'0.x' is not a valid floating point value"},
        {"20000101.5.5", "'0.5.5' is not a valid floating point value"},
        {"20000101.-5", "'0.-5' is not a valid floating point value"},
        // The fraction is plain digits: an exponent or a sign would move it to another day.
        {"20000101.5E-1", "'0.5E-1' is not a valid floating point value"},
        {"20000101.9e9", "'0.9e9' is not a valid floating point value"},
        {"20000101.+5", "'0.+5' is not a valid floating point value"},
        // Past 9999-12-31 23:59:59.999 there is no date.
        {"99991231.9999999999", "Invalid argument to date encode"},
        // A message quotes at most 100 bytes of a value, control bytes escaped.
        {"20000101.\t", "'0.#$09' is not a valid floating point value"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(ErrorOf<EConvertError>([&] { TdfTextToDateTime(c.text); }), c.message) << c.text;
    // "0.1" and 97 x make the 100 bytes, and the dots come on top of them.
    EXPECT_EQ(ErrorOf<EConvertError>([] { TdfTextToDateTime("20000101.1" + std::string(500, 'x')); }),
              "'0.1" + std::string(97, 'x') + "...' is not a valid floating point value");
    // Nor does the writer write a date past 9999-12-31: it would read back as another one.
    EXPECT_EQ(ErrorOf<EConvertError>([] { DateTimeToTdfText(2958466.0); }),
              "Invalid date-time value 2958466");
    // A minus sign makes a part a negative number, which is neither missing nor replaced by a
    // default. The three texts put it into the year, the month and the day in turn, and the
    // exception is of another type than above.
    for (const char* text : {"-100", "2000-101", "200001-1"})
        EXPECT_EQ(ErrorOf<ERangeError>([&] { TdfTextToDateTime(text); }), "Range check error") << text;
}

// Times are written to the millisecond, cut and never rounded up; money only where 15
// significant digits hold it.
TEST(TdfCodecs, MillisecondTimesAndFifteenDigitMoney) {
    // cut reports a loss of time, not of characters: dropping the zeros of .250000 is no cut,
    // dropping .0004 is. A fraction that becomes zero goes together with its point. A sign and
    // hours beyond 24 pass unchanged.
    const struct {
        const char* time;
        const char* written;
        bool cut;
    } times[] = {
        {"23:59:59.999999", "23:59:59.999", true}, {"10:00:00.0004", "10:00:00", true},
        {"10:00:00.250", "10:00:00.250", false},   {"10:00:00.250000", "10:00:00.250", false},
        {"-838:59:59", "-838:59:59", false},       {"12:00:00", "12:00:00", false},
    };
    for (const auto& c : times) {
        // The bar in front shows that the function appends and leaves what the string already
        // holds.
        std::string out = "|";
        EXPECT_EQ(AppendMillisecondTime(out, c.time), c.cut) << c.time;
        EXPECT_EQ(out, std::string("|") + c.written);
    }
    // Zeros at either end are not significant: 123456789012345000 has 18 digits but needs 15, and
    // the long fraction needs three. -1234567890123.45 uses exactly 15.
    for (const char* fits : {"0.01", "-1234567890123.45", "123456789012345000", "0.000000000000000000123",
                             "1E+20", "12.50", "000123.100"})
        EXPECT_TRUE(FitsFifteenDigits(fits)) << fits;
    // These need 18, 19 and 16 digits. The sign and the point do not count, nor does the zero
    // before the point.
    for (const char* fitsNot : {"1234567890123456.78", "-92233720368547758.08", "0.1234567890123456"})
        EXPECT_FALSE(FitsFifteenDigits(fitsNot)) << fitsNot;
}

TEST(TdfCodecs, GraphicTexts) {
    EXPECT_EQ(GraphicToTdfText(""), "[0]");
    // The count in brackets is decimal and counts bytes, not hex digits: five bytes, ten digits.
    EXPECT_EQ(GraphicToTdfText("\x42\x4D\x00\xff\x0a"s), "[5]424D00FF0A");

    struct Case {
        std::string text;
        std::int32_t length;
        std::string bytes;
    };
    // A text of the wrong shape or length gives an empty picture without an exception. "[2]41"
    // would need four digits, and "[3]414243 " has seven characters where six belong. On reading,
    // hex digits of either case and leading zeros of the count are accepted.
    const Case cases[] = {
        {"[0]", 0, ""},
        {"[1]ff", 1, "\xff"},
        {"[2]4a4B", 2, "\x4a\x4b"},
        {"[002]0001", 2, "\x00\x01"s},
        {"[2]41", 0, ""},       // fewer digits than the count
        {"[3]414243 ", 0, ""},  // a trailing blank
        {"[5", 0, ""},          // ends inside the count
        {"[", 0, ""},
        {"", 0, ""},
        {"5]41", 0, ""},
        {"[1)41", 0, ""},
    };
    for (const auto& c : cases) {
        // The start values are wrong on purpose: a call that returned early without setting its
        // outputs would leave -1 and "stale" and fail.
        std::int32_t n = -1;
        std::string bytes = "stale";
        TdfTextToGraphic(c.text, n, bytes);
        EXPECT_EQ(n, c.length) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    // Here the shape is right but a number in it cannot be read, and that throws. The message
    // quotes the count, or the one pair of digits at fault with a $ before it. 99999999999 is a
    // number but too large for 32 bits.
    const Bad bad[] = {
        {"[x]41", "'' is not a valid integer value"},
        {"[]", "'' is not a valid integer value"},
        {"[99999999999]41", "'99999999999' is not a valid integer value"},
        {"[2]41G1", "'$G1' is not a valid integer value"},
        {"[1] 1", "'$ 1' is not a valid integer value"},
    };
    for (const auto& c : bad) {
        std::int32_t n;
        std::string bytes;
        EXPECT_EQ(ErrorOf<EConvertError>([&] { TdfTextToGraphic(c.text, n, bytes); }), c.message) << c.text;
    }
    // Every byte value survives the trip.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::int32_t n;
    std::string back;
    TdfTextToGraphic(GraphicToTdfText(all), n, back);
    EXPECT_EQ(n, 256);
    EXPECT_EQ(back, all);
}

TEST(TdfCodecs, EscapesOnlyControlCharacters) {
    // The bar and a literal "#$" are not escaped, so a value holding them can be misread later.
    // TdfValueIsAmbiguous reports such values.
    EXPECT_EQ(EscapeLine("a\tb\r\n\x1a|#$"), "a#$09b#$0D#$0A#$1A|#$");
    // Codes 1 to 31 are the ones escaped, so zero, 0x7f and the bytes above it stay as they are.
    std::string untouched = "\x00\x7f\x80\xff #$|"s;
    EXPECT_EQ(EscapeLine(untouched), untouched);

    struct Case {
        const char* in;
        std::string out;
    };
    // A code is "#$" and two upper-case hex digits from 01 to 1F. When "#$" turns out to be no
    // code it is kept, and the search goes on right behind it: "#$#$0A" gives "#$" and a line
    // feed. The \x1f and the 5 are separate literals because the compiler would otherwise read one
    // longer hex escape.
    const Case cases[] = {
        {"#$0D#$0A", "\r\n"},
        {"#$0d", "#$0d"},  // lower-case digits are data
        {"#$00", "#$00"},
        {"#$7F", "#$7F"},
        {"#$20", "#$20"},
        {"#$1F5",
         "\x1f"
         "5"},
        {"#$#$0A", "#$\n"},
        {"##$01$", "#\x01$"},
        {"#$0", "#$0"},
        {"#$", "#$"},
    };
    for (const auto& c : cases) EXPECT_EQ(UnescapeLine(c.in), c.out) << c.in;

    // Every byte string goes through escape and back unchanged.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // In this run of bytes "#$" is followed by "%", so nothing in it looks like a code that the
    // way back would decode.
    EXPECT_EQ(UnescapeLine(EscapeLine(all)), all);
}

TEST(TdfCodecs, EscapesMatchReplacingCodeByCode) {
    // The one-pass codecs give what 31 passes of ReplaceAll give, on random texts built
    // from the characters that matter.
    auto slowEscape = [](std::string s) {
        // The replacement holds no control character, so a later pass finds nothing that an
        // earlier one put in, and the order of the passes does not matter.
        for (int c = 1; c <= 31; ++c)
            s = ReplaceAll(s, std::string(1, static_cast<char>(c)), "#$" + HexByte(c));
        return s;
    };
    auto slowUnescape = [](std::string s) {
        // A decoded character is no part of any code, so one pass cannot build a code for the
        // next. That is why a single scan can give the same result.
        for (int c = 1; c <= 31; ++c)
            s = ReplaceAll(s, "#$" + HexByte(c), std::string(1, static_cast<char>(c)));
        return s;
    };
    // The pieces of valid codes stand next to near misses such as the lower-case d, and the s
    // suffix keeps the zero byte at the end.
    const std::string alphabet = "#$01DAF1d\r\n\x1f|x\x00"s;
    // With a fixed seed the generator gives the same 3000 texts in each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        for (int n = rng() % 16; n > 0; --n) s += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(EscapeLine(s), slowEscape(s)) << s;
        ASSERT_EQ(UnescapeLine(s), slowUnescape(s)) << s;
    }
}

TEST(TdfCodecs, AmbiguousValues) {
    // Holds the two functions to one verdict. An ambiguous value is still appended, in the same
    // form as EscapeLine gives; the result merely tells the caller about it.
    auto check = [](std::string_view v, bool ambiguous) {
        EXPECT_EQ(TdfValueIsAmbiguous(v), ambiguous) << v;
        std::string out = "x";
        EXPECT_EQ(AppendEscapedValue(out, v), ambiguous) << v;
        EXPECT_EQ(out, "x" + EscapeLine(v));
    };
    // Two things make a value ambiguous: a bar, which would split it in two, and a literal code
    // from #$01 to #$1F, which would come back as a control character.
    for (const char* v : {"a|b", "|", "x#$0Dy", "#$01", "#$1F", "\t#$1F|"}) check(v, true);
    // A real CR LF is no problem, since it is escaped on writing and restored on reading. Near
    // misses such as "#$0d" and "#$20" are not decoded, so they come back as they were.
    for (const char* v : {"", "plain", "#$0d", "#$00", "#$20", "#$", "#$1", "a\r\nb", "#$7F", "~\x7f\xff#"})
        check(v, false);
}

TEST(TdfCodecs, FileNames) {
    struct Case {
        const char* header;
        const char* table;
        const char* data;
    };
    // The header's extension is dropped, then the table's name and .dat are added without a
    // separator. Only the last extension goes, so a.b.TDF leaves a.b. A point in a folder's name
    // is no extension, and the table's own points stay.
    const Case cases[] = {
        {"/x/backup.TDF", "orders", "/x/backuporders.dat"},
        {"/x/backup.TDF", "orders.db", "/x/backuporders.db.dat"},
        {"/x.y/backup", "orders", "/x.y/backuporders.dat"},
        {"backup", "t", "backupt.dat"},
        {"a.b.TDF", "t", "a.bt.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(DataFileName(c.header, c.table), c.data) << c.header;

    struct Ext {
        const char* in;
        const char* out;
    };
    // The last extension is replaced, or added where there is none. It comes out in capitals even
    // if the file already had .tdf, and a bare point at the end is not doubled.
    const Ext exts[] = {
        {"/x/data.txt", "/x/data.TDF"},
        {"/x/data", "/x/data.TDF"},
        {"x.dat", "x.TDF"},
        {"x.tdf", "x.TDF"},
        {"/a.b/c", "/a.b/c.TDF"},
        {"x.", "x.TDF"},
    };
    for (const auto& c : exts) EXPECT_EQ(TdfHeaderPath(c.in), c.out) << c.in;
}

TEST(TdfCodecs, SplitsLineValues) {
    struct Case {
        const char* line;
        int count;
        std::vector<std::string> values;
    };
    // The caller gets exactly as many values as it asks for: "a|b|c|" asked for four is filled up
    // with an empty one. The bar ends a value, but the last one may do without it.
    const Case cases[] = {
        {"a|b|c|", 3, {"a", "b", "c"}},
        {"a|b|c|", 4, {"a", "b", "c", ""}},
        {"a|b", 3, {"a", "b", ""}},
        {"a|b|c", 2, {"a", "b"}},  // values beyond the count are ignored
        {"", 2, {"", ""}},         // a blank line
        {"||", 3, {"", "", ""}},
        {"a|b|c", 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> v;
        SplitLineValues(c.line, c.count, v);
        EXPECT_EQ(std::vector<std::string>(v.begin(), v.end()), c.values) << c.line << " / " << c.count;
    }
}

TEST(TdfCodecs, ReadsLines) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\x1a", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},  // CR alone ends a line too
        {"a\r\r\n", {"a", ""}},
        {"\r\n\r\n", {"", ""}},  // blank lines count
        {"a\nb\r\n", {"a\nb"}},  // a lone LF stays in the line
        {"a\r\n\nb", {"a", "\nb"}},
        {"a\r\n\x1a"
         "b\r\n",
         {"a"}},  // Ctrl-Z ends the file
        {"a\x1a"
         "b",
         {"a"}},
        {"a\0b\r\n"s, {"a\0b"s}},
        // Without any CR before the file's end, LF ends the lines.
        {"a|b|\nc|d|\n", {"a|b|", "c|d|"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\nb\x1a\r\n", {"a", "b"}},
    };
    // Buffers of one to three bytes split a CR from its LF across two reads, and the large one
    // takes the whole text at once. The lines must not depend on that.
    for (std::size_t bufferSize : {1u, 2u, 3u, 1u << 20}) {
        for (const auto& c : cases)
            EXPECT_EQ(ReadAllLines(c.bytes, bufferSize), c.lines)
                << testing::PrintToString(c.bytes) << " buffer " << bufferSize;
    }
    TTdfLineReader reader(MemoryReader("ab\r\ncd"), 4);
    std::string line;
    while (reader.ReadLine(line)) {
    }
    // The count includes the line end: two bytes, CR LF, and two bytes more.
    EXPECT_EQ(reader.BytesRead(), 6u);

    // A line longer than the limit ends the reading, whatever the buffer's size; the
    // search for a CR stops there too.
    for (std::size_t bufferSize : {1u, 3u, 64u}) {
        // The limit counts the text without its line end: "abcd" fits in 4 exactly, and "abcde" is
        // one byte too long.
        TTdfLineReader limited(MemoryReader("abcd\r\nabcde\r\n"), bufferSize, TTdfLineEnd::CR, 4);
        ASSERT_TRUE(limited.ReadLine(line));
        EXPECT_EQ(line, "abcd");
        EXPECT_EQ(ErrorOf<EConvertError>([&] { limited.ReadLine(line); }),
                  "the line is longer than 4 bytes, the longest line an import reads");
    }
    // The CR is the 101st byte, beyond the 10 that may be searched, so the answer is LF as for a
    // text without any CR.
    EXPECT_EQ(DetectTdfLineEnd(MemoryReader(std::string(100, 'x') + "\r"), 10), TTdfLineEnd::LF);
}

TEST(TdfCodecs, HeaderLists) {
    // A bar ends a name, so one at the end adds no empty name, while two together enclose one that
    // is kept.
    EXPECT_EQ(SplitHeaderList("a|b||c|"), (std::vector<std::string_view>{"a", "b", "", "c"}));
    EXPECT_EQ(SplitHeaderList("a|b"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_TRUE(SplitHeaderList("").empty());
    struct Case {
        std::string names, types;
        int count;
        std::string problem;
    };
    const std::string longName(MaxProfileValueLength + 10, 'n');  // read whole, not cut
    // The counts are compared and not what the types say: "x" and "y" pass as types. A match gives
    // an empty text. A negative NoOfFields is reported like any other count that does not fit.
    const Case cases[] = {
        {"a|b|", "ftString|ftInteger|", 2, ""},
        {"a|b", "ftString|ftInteger", 2, ""},
        {"", "", 0, ""},
        {"a|b|", "ftString|", 2, "NoOfFields is 2, FieldNames lists 2 names and FieldTypes 1 types"},
        {"a|b|", "x|y|", 3, "NoOfFields is 3, FieldNames lists 2 names and FieldTypes 2 types"},
        {"a|b|", "x|y|", -2, "NoOfFields is -2, FieldNames lists 2 names and FieldTypes 2 types"},
        {"a|" + longName, "x|y|", 2, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckHeaderLists(c.names, c.types, c.count), c.problem) << c.names;
}
