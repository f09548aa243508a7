/*
 * Converts between calendar dates, day counts and ISO text. Reading goes through ParseIso, which
 * checks the whole text and yields its parts; TryIsoToDateTime turns these into a day count, while
 * TryIsoToCanonical writes them straight back as text and so keeps microseconds. Writing a day
 * count splits it with DecodeDateTime and shares the digit writers with the canonical path. The
 * calendar arithmetic runs on days from 1970-01-01 and is shifted by EpochShift to the 1899-12-30
 * base of the day counts.
 */
#include "DateUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Errors.h"
#include "NumText.h"

namespace {

constexpr std::int64_t MsPerDay = 86400000;
// Day number of 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t EpochShift = -25569;
// 9999-12-31, the last day a value can have.
constexpr std::int64_t LastDay = 2958465;

// Days from 1970-01-01 to a Gregorian date, for valid dates only. Years are counted from March, so
// the leap day falls at the end of a year and the month lengths follow one formula. For 1970-01-01
// the year becomes 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is
// 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so the -399 makes
    // negative years round down and keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. For z = 0 the shifted count is 719468: era 4, doe 135080, yoe 369,
// doy 306, mp 10, which gives day 1, month 1 and, January belonging to the March-based year
// before, 1969 + 1 = 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year even on the
    // last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `width` decimal digits at pos.
bool ReadFixed(std::string_view t, std::size_t& pos, int width, int& value) {
    // pos moves only when all digits were read; value may hold a partial number after a failure.
    if (pos + width > t.size()) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        char c = t[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += width;
    return true;
}

bool ParseYmd(std::string_view t, std::size_t& pos, int& y, int& m, int& d) {
    return ReadFixed(t, pos, 4, y) && pos < t.size() && t[pos++] == '-' && ReadFixed(t, pos, 2, m) &&
           pos < t.size() && t[pos++] == '-' && ReadFixed(t, pos, 2, d);
}

// A time of day with its fraction to the microsecond: further digits are dropped, never
// rounded, so that no value moves into the next second (or day, or year).
struct TClock {
    int Hour = 0, Minute = 0, Second = 0, Micro = 0;
};

bool ParseClock(std::string_view t, std::size_t& pos, TClock& c) {
    c = {};
    if (!ReadFixed(t, pos, 2, c.Hour) || pos >= t.size() || t[pos++] != ':' ||
        !ReadFixed(t, pos, 2, c.Minute))
        return false;
    // Seconds are optional, and a fraction is accepted only after them: "07:30" reads as 07:30:00.
    if (pos < t.size() && t[pos] == ':') {
        ++pos;
        if (!ReadFixed(t, pos, 2, c.Second)) return false;
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            const std::size_t start = pos;
            // The first digit counts 100000 microseconds. After six digits scale is 0, so further
            // ones are consumed but add nothing: ".5" gives 500000 and ".1234567" gives 123456.
            int scale = 100000;
            for (; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos, scale /= 10)
                c.Micro += (t[pos] - '0') * scale;
            // A point needs at least one digit after it.
            if (pos == start) return false;
        }
    }
    return c.Hour <= 23 && c.Minute <= 59 && c.Second <= 59;
}

// The day count of a time of day, to the millisecond below it.
TDateTime ClockValue(const TClock& c) {
    TDateTime v = 0;
    // The integer division cuts the microseconds: 999999 becomes 999 ms, not a full second.
    TryEncodeTime(c.Hour, c.Minute, c.Second, c.Micro / 1000, v);
    return v;
}

// Writes value as exactly width digits (value from 0 to 10^width - 1).
char* PutDigits(char* w, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) w[i] = static_cast<char>('0' + value % 10);
    return w + width;
}

// "HH:MM:SS", then ".zzz" for whole milliseconds or ".zzzuuu", nothing for none.
char* PutClock(char* w, int hour, int minute, int second, int micro) {
    w = PutDigits(w, hour, 2);
    *w++ = ':';
    w = PutDigits(w, minute, 2);
    *w++ = ':';
    w = PutDigits(w, second, 2);
    if (micro != 0) {
        *w++ = '.';
        // 120000 is written as ".120" and 120500 as ".120500".
        w = micro % 1000 == 0 ? PutDigits(w, micro / 1000, 3) : PutDigits(w, micro, 6);
    }
    return w;
}

// The parts of an ISO text of the kind (see TryIsoToDateTime); false when it is none.
bool ParseIso(std::string_view text, IsoKind kind, int& y, int& m, int& d, TClock& c, bool& endOfDay) {
    // y, m and d are left untouched for a time, and c stays at midnight for a date or a date-time
    // without a time part.
    std::size_t pos = 0;
    endOfDay = false;
    c = {};
    TDateTime ignored;
    switch (kind) {
        case IsoKind::Date:
            if (!ParseYmd(text, pos, y, m, d) || !TryEncodeDate(y, m, d, ignored)) return false;
            break;
        case IsoKind::Time:
            // The end of the day, a time value some databases hold.
            if (text == "24:00:00") return endOfDay = true;
            if (!ParseClock(text, pos, c)) return false;
            break;
        case IsoKind::DateTime:
            if (!ParseYmd(text, pos, y, m, d) || !TryEncodeDate(y, m, d, ignored)) return false;
            if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
                ++pos;
                if (!ParseClock(text, pos, c)) return false;
            }
            break;
    }
    // Text left over makes the whole text invalid, including any character after the date other
    // than a space or "T".
    return pos == text.size();
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    // The month is checked before DaysInMonth uses it as an index. On failure result keeps its old
    // value.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    // Subtracting the negative shift adds 25569, so 1970-01-01 becomes 25569 and 1899-12-30
    // becomes 0.
    result = static_cast<TDateTime>(DaysFromCivil(year, month, day) - EpochShift);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int milliSecond, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || milliSecond < 0 ||
        milliSecond > 999)
        return false;
    // The factor 3600000.0 makes this a floating-point sum, so the division keeps the fraction:
    // 06:00 is 21600000 / 86400000 = 0.25.
    result = ((hour * 3600000.0) + minute * 60000.0 + second * 1000.0 + milliSecond) / MsPerDay;
    return true;
}

TDateParts DecodeDateTime(TDateTime value) {
    TDateParts p;
    double whole = std::trunc(value);
    std::int64_t day = static_cast<std::int64_t>(whole);
    // The sign is dropped because the fraction counts forward even before 1899-12-30: -1.25 is day
    // -1 and 0.25, so 1899-12-29 06:00. Rounding can yield a full 86400000 ms, which the branches
    // below handle.
    std::int64_t ms = std::llround(std::fabs(value - whole) * MsPerDay);
    if (ms >= MsPerDay && day >= LastDay) {
        ms = MsPerDay - 1;        // 9999-12-31 has no next midnight
    } else if (ms >= MsPerDay) {  // rounds up to the next midnight
        ms -= MsPerDay;
        ++day;
    }
    CivilFromDays(day + EpochShift, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.MilliSecond = static_cast<int>(ms % 1000);
    return p;
}

std::string DateTimeToIso(TDateTime value, IsoKind kind) {
    std::string out;
    out.reserve(23);
    AppendIso(out, value, kind);
    return out;
}

void AppendIso(std::string& out, TDateTime value, IsoKind kind) {
    TDateParts p = DecodeDateTime(value);
    // Written in one piece: an import writes millions of these.
    char buf[48];
    char* w = buf;
    if (kind != IsoKind::Time) {
        // A day count can lie outside the years TryEncodeDate allows, and PutDigits handles
        // neither a sign nor a fifth digit.
        if (p.Year >= 0 && p.Year <= 9999) {
            w = PutDigits(w, p.Year, 4);
        } else {
            std::string year;
            AppendPaddedInt(year, p.Year, 4);
            w = std::copy(year.begin(), year.end(), w);
        }
        *w++ = '-';
        w = PutDigits(w, p.Month, 2);
        *w++ = '-';
        w = PutDigits(w, p.Day, 2);
    }
    if (kind == IsoKind::DateTime) *w++ = ' ';
    if (kind != IsoKind::Date) {
        // Whole milliseconds times 1000 make PutClock write three fraction digits or none.
        w = PutClock(w, p.Hour, p.Minute, p.Second, p.MilliSecond * 1000);
    }
    out.append(buf, w);
}

bool HasIsoLayout(std::string_view text, IsoKind kind) {
    // Date "YYYY-MM-DD", time "HH:MM:SS" and ".zzz" or ".zzzuuu"; '9' stands for a digit.
    static constexpr std::string_view date = "9999-99-99", time = "99:99:99", millis = ".999",
                                      micros = ".999999";
    auto matches = [](std::string_view t, std::string_view layout) {
        if (t.size() != layout.size()) return false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (layout[i] == '9' ? t[i] < '0' || t[i] > '9' : t[i] != layout[i]) return false;
        }
        return true;
    };
    if (kind != IsoKind::Time) {
        // substr shortens itself at the end of the text, so a short text fails on size, and
        // remove_prefix runs only after a match.
        if (!matches(text.substr(0, date.size()), date)) return false;
        text.remove_prefix(date.size());
        if (kind == IsoKind::Date) return text.empty();
        if (text.empty() || text.front() != ' ') return false;
        text.remove_prefix(1);
    }
    if (!matches(text.substr(0, time.size()), time)) return false;
    text.remove_prefix(time.size());
    // substr(4) skips the point and the milliseconds: ".120500" leaves "500" and passes, ".120000"
    // leaves "000" and is refused, as its canonical form is ".120".
    return text.empty() || (matches(text, millis) && text != ".000") ||
           (matches(text, micros) && text.substr(4) != "000");
}

bool TryIsoToDateTime(std::string_view text, IsoKind kind, TDateTime& result) {
    int y = 0, m = 0, d = 0;
    TClock c;
    bool endOfDay;
    if (!ParseIso(text, kind, y, m, d, c, endOfDay)) return false;
    // The end of the day is one whole day, a value ClockValue cannot give because TryEncodeTime
    // stops at hour 23.
    if (endOfDay) return result = 1, true;
    TDateTime date = 0;
    // For a time, date stays 0 and the result is the fraction alone.
    if (kind != IsoKind::Time) TryEncodeDate(y, m, d, date);
    const TDateTime time = ClockValue(c);
    // Before 1899-12-30 the fraction still counts forward within the day.
    result = date < 0 ? date - time : date + time;
    return true;
}

bool TryIsoToCanonical(std::string_view text, IsoKind kind, std::string& out) {
    int y = 0, m = 0, d = 0;
    TClock c;
    bool endOfDay;
    // out is assigned only after the parse succeeded. Missing parts are filled in:
    // "2024-01-05T07:30" becomes "2024-01-05 07:30:00".
    if (!ParseIso(text, kind, y, m, d, c, endOfDay)) return false;
    char buf[48];
    char* w = buf;
    if (endOfDay) {
        out.assign(text);
        return true;
    }
    if (kind != IsoKind::Time) {
        // ParseIso has limited the year to 1 to 9999, so four digits are enough.
        w = PutDigits(w, y, 4);
        *w++ = '-';
        w = PutDigits(w, m, 2);
        *w++ = '-';
        w = PutDigits(w, d, 2);
    }
    if (kind == IsoKind::DateTime) *w++ = ' ';
    if (kind != IsoKind::Date) w = PutClock(w, c.Hour, c.Minute, c.Second, c.Micro);
    out.assign(buf, w);
    return true;
}

bool HasSubMillisecond(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return false;
    // Skips the point and three digits. A shorter fraction ends the loop at once with false;
    // ".123400" gives true at the 4, ".123000" gives false.
    for (std::size_t i = dot + 4; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        if (text[i] != '0') return true;
    }
    return false;
}
