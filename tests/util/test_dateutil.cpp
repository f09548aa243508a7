#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "DateUtil.h"
#include "Errors.h"
#include "NumText.h"

TEST(DateUtil, DayCountsAndCalendarDates) {
    struct Case {
        int y, m, d;
        double days;
    };
    // The table holds the origin with a day on each side, both ends of the supported years, and a
    // leap day. 2000-02-29 is 36526 for 1 January plus 31 for January plus 28, which gives 36585.
    const Case cases[] = {
        {1899, 12, 30, 0},  {1899, 12, 31, 1},       {1899, 12, 29, -1},
        {1900, 1, 1, 2},    {2000, 1, 1, 36526},     {1999, 12, 31, 36525},
        {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {2000, 2, 29, 36585},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        TDateParts p = DecodeDateTime(c.days);
        EXPECT_EQ(p.Year, c.y);
        EXPECT_EQ(p.Month, c.m);
        EXPECT_EQ(p.Day, c.d);
    }
}

TEST(DateUtil, InvalidDatesRaise) {
    for (auto [y, m, d] : {std::tuple{2000, 13, 1}, {1999, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2000, 4, 31}}) {
        try {
            EncodeDate(y, m, d);
            ADD_FAILURE() << y << "-" << m << "-" << d;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "Invalid argument to date encode");
        }
    }
}

TEST(DateUtil, TimeOfDayRoundsToMilliseconds) {
    TDateParts p = DecodeDateTime(36526.5);
    EXPECT_EQ(p.Hour, 12);
    EXPECT_EQ(p.Minute, 0);
    // Half a millisecond before midnight rounds to the next day.
    p = DecodeDateTime(36526.0 + (86400000.0 - 0.4) / 86400000.0);
    EXPECT_EQ(p.Day, 2);
    EXPECT_EQ(p.Hour, 0);
    // Before 1899-12-30 the fraction is still the time of day: -1.25 is 1899-12-29 06:00.
    p = DecodeDateTime(-1.25);
    EXPECT_EQ(p.Day, 29);
    EXPECT_EQ(p.Hour, 6);
    // Nothing rounds past the last instant a value can have, nor a time to 24:00.
    TDateTime v;
    ASSERT_TRUE(TryIsoToDateTime("9999-12-31 23:59:59.999999", IsoKind::DateTime, v));
    EXPECT_EQ(DateTimeToIso(v, IsoKind::DateTime), "9999-12-31 23:59:59.999");
    EXPECT_EQ(DateTimeToIso(2958465.0 + (86400000.0 - 0.2) / 86400000.0, IsoKind::DateTime),
              "9999-12-31 23:59:59.999");
    ASSERT_TRUE(TryIsoToDateTime("23:59:59.9999", IsoKind::Time, v));
    EXPECT_EQ(DateTimeToIso(v, IsoKind::Time), "23:59:59.999");
    // A text is cut to the millisecond, never rounded into the next second or day.
    ASSERT_TRUE(TryIsoToDateTime("2000-12-31 23:59:59.9996", IsoKind::DateTime, v));
    EXPECT_EQ(DateTimeToIso(v, IsoKind::DateTime), "2000-12-31 23:59:59.999");
    ASSERT_TRUE(TryIsoToDateTime("10:00:00.0009", IsoKind::Time, v));
    EXPECT_EQ(DateTimeToIso(v, IsoKind::Time), "10:00:00");
    // The end of the day, which a time column may hold, reads as a whole day.
    ASSERT_TRUE(TryIsoToDateTime("24:00:00", IsoKind::Time, v));
    EXPECT_EQ(v, 1.0);
    EXPECT_FALSE(TryIsoToDateTime("24:00:01", IsoKind::Time, v));
}

TEST(DateUtil, IsoTextRoundTrips) {
    struct Case {
        const char* text;
        IsoKind kind;
    };
    // These are already in the form DateTimeToIso writes, so each must come back unchanged;
    // milliseconds appear only when they are not zero. In the last row one millisecond is about
    // 1.16e-8 of a day beside a whole part of -693593, so it also tests the precision left at that
    // distance.
    const Case cases[] = {
        {"2000-01-01", IsoKind::Date},
        {"12:34:56", IsoKind::Time},
        {"23:59:59.999", IsoKind::Time},
        {"2000-01-01 12:00:00", IsoKind::DateTime},
        {"1899-12-29 06:00:00", IsoKind::DateTime},
        {"0001-01-01 00:00:00.001", IsoKind::DateTime},
    };
    for (const auto& c : cases) {
        TDateTime v;
        ASSERT_TRUE(TryIsoToDateTime(c.text, c.kind, v)) << c.text;
        EXPECT_EQ(DateTimeToIso(v, c.kind), c.text);
    }
    TDateTime v;
    // Reading is looser than writing: a T between the parts, missing seconds and a missing time
    // are all taken, though DateTimeToIso writes none of these for a DateTime.
    EXPECT_TRUE(TryIsoToDateTime("2000-01-01T12:00", IsoKind::DateTime, v));
    EXPECT_EQ(v, 36526.5);
    EXPECT_TRUE(TryIsoToDateTime("2000-01-01", IsoKind::DateTime, v));
    EXPECT_EQ(v, 36526.0);
    EXPECT_TRUE(TryIsoToDateTime("10:00:00.123456", IsoKind::Time, v));
    EXPECT_EQ(DateTimeToIso(v, IsoKind::Time), "10:00:00.123");
    for (const char* bad :
         {"", "2000-1-1", "2000-02-30", "24:00:01", "12:60", "2000-01-01 ", "abc", "2000-01-01 12:00:00x"}) {
        EXPECT_FALSE(TryIsoToDateTime(bad, IsoKind::DateTime, v)) << bad;
        EXPECT_FALSE(TryIsoToDateTime(bad, IsoKind::Time, v)) << bad;
    }
}

TEST(DateUtil, IsoLayoutTellsTextsAlreadyInTheWrittenForm) {
    struct Case {
        const char* text;
        IsoKind kind;
        bool layout;
    };
    const Case cases[] = {
        {"2000-01-01", IsoKind::Date, true},
        {"2000-1-01", IsoKind::Date, false},
        {"2000-01-01 00:00:00", IsoKind::Date, false},
        {"12:34:56", IsoKind::Time, true},
        {"12:34:56.001", IsoKind::Time, true},
        {"12:34:56.000", IsoKind::Time, false},  // written without the zero milliseconds
        {"12:34:56.5", IsoKind::Time, false},
        {"12:34:56.000001", IsoKind::Time, true},
        {"12:34:56.123000", IsoKind::Time, false},  // written as .123
        {"12:34:56.1234567", IsoKind::Time, false},
        {"12:34", IsoKind::Time, false},
        {"2000-01-01 12:00:00", IsoKind::DateTime, true},
        {"2000-01-01 12:00:00.123", IsoKind::DateTime, true},
        {"2000-01-01T12:00:00", IsoKind::DateTime, false},
        {"2000-01-01", IsoKind::DateTime, false},
        {"2000-01-01 12:00:00 ", IsoKind::DateTime, false},
        {"", IsoKind::DateTime, false},
        {"2000-13-45 12:00:00", IsoKind::DateTime, true},  // does not parse, so stays as it is anyway
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasIsoLayout(c.text, c.kind), c.layout) << c.text;
        // The promise: a text of that layout that parses is written back unchanged.
        std::string canonical;
        if (c.layout && TryIsoToCanonical(c.text, c.kind, canonical)) {
            EXPECT_EQ(canonical, c.text);
        }
    }
}

// The canonical text keeps microseconds, cuts what is finer and never carries into the
// next second; texts that are no value change nothing.
TEST(DateUtil, CanonicalTextKeepsMicroseconds) {
    struct Case {
        const char* text;
        IsoKind kind;
        const char* canonical;  // nullptr: no value
        bool subMillisecond;
    };
    const Case cases[] = {
        {"23:59:59.9996", IsoKind::Time, "23:59:59.999600", true},
        {"23:59:59.9999999", IsoKind::Time, "23:59:59.999999", true},
        {"12:00:00.25", IsoKind::Time, "12:00:00.250", false},
        {"12:00:00.000", IsoKind::Time, "12:00:00", false},
        {"12:00", IsoKind::Time, "12:00:00", false},
        {"24:00:00", IsoKind::Time, "24:00:00", false},
        {"9999-12-31T23:59:59.999999", IsoKind::DateTime, "9999-12-31 23:59:59.999999", true},
        {"2000-01-01", IsoKind::DateTime, "2000-01-01 00:00:00", false},
        {"2000-01-01 10:00:00.0001", IsoKind::DateTime, "2000-01-01 10:00:00.000100", true},
        {"0044-03-15 BC", IsoKind::Date, nullptr, false},
        {"10000-01-01", IsoKind::Date, nullptr, false},
        {"24:00:01", IsoKind::Time, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "unchanged";
        EXPECT_EQ(TryIsoToCanonical(c.text, c.kind, out), c.canonical != nullptr);
        EXPECT_EQ(out, c.canonical ? c.canonical : "unchanged");
        EXPECT_EQ(HasSubMillisecond(c.text), c.subMillisecond);
    }
}

TEST(NumText, FloatTextMatchesGeneral15) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {36526.5, "36526.5"},
        {1e20, "1E+20"},
        {-2.5, "-2.5"},
        {0, "0"},
        // 15 digits that read back as another double give way to the shortest exact form.
        {1.0 / 3, "0.3333333333333333"},
        {123456789012345678.0, "123456789012345680"},
        {1.0000000000000002, "1.0000000000000002"},
        {12345678901234.56, "12345678901234.56"},
        {std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {100, "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatText(c.v), c.text);
    // Every double reads back exactly, in the 15-digit form wherever that one does.
    std::mt19937_64 random(17);
    for (int i = 0; i < 100000; ++i) {
        // Any bit pattern, or a decimal of at most 15 digits (whose 15-digit form reads back).
        double v;
        const std::uint64_t bits = random();
        if (i % 2 == 0) {
            std::memcpy(&v, &bits, sizeof v);
        } else {
            const std::string decimal = std::to_string(bits % 1000000000000000) + "e" +
                                        std::to_string(static_cast<int>(bits >> 54) - 512);
            std::from_chars(decimal.data(), decimal.data() + decimal.size(), v);
        }
        if (!std::isfinite(v)) continue;
        const std::string text = FloatText(v);
        double back = 0;
        ASSERT_TRUE(TryTextToFloat(text, back)) << text;
        ASSERT_EQ(back, v) << text;
        char buf[40];
        std::string g15(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr);
        double g15back = 0;
        TryTextToFloat(g15, g15back);
        for (char& c : g15) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (g15back == v) {
            ASSERT_EQ(text, g15);
        }
    }
}

// The fast path works the digits out itself; the library's general form is the reference.
TEST(NumText, General15AgreesWithTheLibraryOnHardValues) {
    auto library = [](double v) {
        char buf[40];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr);
    };
    auto ours = [](double v) {
        char buf[40];
        return std::string(buf, FormatGeneral15(buf, buf + sizeof buf, v));
    };
    // The values sit where rounding or layout changes. 999999999999999.5 rounds up through all
    // fifteen digits to 1e+15, which moves it from plain to exponent form; 1234567890123.125 lies
    // exactly between .12 and .13 and goes to the even .12.
    std::vector<double> values = {1,
                                  9.999999999999995,
                                  9.9999999999999982,
                                  99999.999999999993,
                                  999999999999999.5,
                                  999999999999999.0,
                                  12345678901234.25,  // an exact tie at the 15th digit: to even, down
                                  12345678901234.75,  // to even, up
                                  1234567890123.125,
                                  1234567890123.375,
                                  36526.5,
                                  36526.000011574074,
                                  2958465.9999999884,
                                  0.5,
                                  0.999999999999999944,
                                  1e15,
                                  1e15 - 0.125,
                                  -36526.25,
                                  -1,
                                  1e-5,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // Day counts with a time of day, the bulk of what an export formats, and values across
    // every magnitude the fast path takes.
    std::mt19937_64 random(42);
    for (int i = 0; i < 200000; ++i) {
        values.push_back(std::floor(std::uniform_real_distribution<double>(-693593, 2958466)(random)) +
                         static_cast<double>(random() % 86400000) / 86400000.0);
        // The shift leaves 53 bits, which a double holds exactly, and the scale runs from 2^-53 to
        // 2^6, so no rounding happens before the formatting under test.
        values.push_back(
            std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 60) - 53));
    }
    // Hexfloat shows the exact double on failure, where a decimal print could round away the
    // digits in question.
    for (double v : values) ASSERT_EQ(ours(v), library(v)) << std::hexfloat << v;
}

TEST(NumText, TextToFloat) {
    double v;
    EXPECT_TRUE(TryTextToFloat("0.1", v));
    EXPECT_EQ(v, 0.1);
    EXPECT_TRUE(TryTextToFloat("+1E+20", v));
    EXPECT_EQ(v, 1e20);
    EXPECT_TRUE(TryTextToFloat("-3", v));
    // A comma is no decimal sign, blanks are not skipped, and a single plus is taken only in front
    // of a number.
    for (const char* bad : {"", "1,5", " 1", "1 ", "+", "++1", "1.5x"})
        EXPECT_FALSE(TryTextToFloat(bad, v)) << bad;
}
