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

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `width` decimal digits at pos.
bool ReadFixed(std::string_view t, std::size_t& pos, int width, int& value) {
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

bool ParseDate(std::string_view t, std::size_t& pos, TDateTime& result) {
    int y, m, d;
    if (!ReadFixed(t, pos, 4, y) || pos >= t.size() || t[pos++] != '-' || !ReadFixed(t, pos, 2, m) ||
        pos >= t.size() || t[pos++] != '-' || !ReadFixed(t, pos, 2, d))
        return false;
    return TryEncodeDate(y, m, d, result);
}

bool ParseTime(std::string_view t, std::size_t& pos, TDateTime& result) {
    int h, mi, s = 0, ms = 0;
    if (!ReadFixed(t, pos, 2, h) || pos >= t.size() || t[pos++] != ':' || !ReadFixed(t, pos, 2, mi))
        return false;
    if (pos < t.size() && t[pos] == ':') {
        ++pos;
        if (!ReadFixed(t, pos, 2, s)) return false;
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            // Any number of fraction digits, rounded to the millisecond.
            double frac = 0, scale = 0.1;
            std::size_t start = pos;
            while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
                frac += (t[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
            if (pos == start) return false;
            ms = static_cast<int>(std::lround(frac * 1000));
        }
    }
    // Rounding never goes past the last instant of the day, so a time stays a time and
    // 9999-12-31 23:59:59.9999 stays a date.
    if (ms == 1000 && h == 23 && mi == 59 && s == 59) ms = 999;
    if (ms == 1000) {  // .9995 and up
        ms = 0;
        ++s;
        TDateTime base;
        if (!TryEncodeTime(h, mi, 0, 0, base)) return false;
        result = base + s / 86400.0;
        return s <= 60;
    }
    return TryEncodeTime(h, mi, s, ms, result);
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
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
    result = ((hour * 3600000.0) + minute * 60000.0 + second * 1000.0 + milliSecond) / MsPerDay;
    return true;
}

TDateParts DecodeDateTime(TDateTime value) {
    TDateParts p;
    double whole = std::trunc(value);
    std::int64_t day = static_cast<std::int64_t>(whole);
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

namespace {
// Writes value as exactly width digits (value from 0 to 10^width - 1).
char* PutDigits(char* w, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) w[i] = static_cast<char>('0' + value % 10);
    return w + width;
}
}  // namespace

void AppendIso(std::string& out, TDateTime value, IsoKind kind) {
    TDateParts p = DecodeDateTime(value);
    // Written in one piece: an import writes millions of these.
    char buf[48];
    char* w = buf;
    if (kind != IsoKind::Time) {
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
        w = PutDigits(w, p.Hour, 2);
        *w++ = ':';
        w = PutDigits(w, p.Minute, 2);
        *w++ = ':';
        w = PutDigits(w, p.Second, 2);
        if (p.MilliSecond != 0) {
            *w++ = '.';
            w = PutDigits(w, p.MilliSecond, 3);
        }
    }
    out.append(buf, w);
}

bool HasIsoLayout(std::string_view text, IsoKind kind) {
    // Date "YYYY-MM-DD", time "HH:MM:SS" and ".zzz"; '9' stands for a digit.
    static constexpr std::string_view date = "9999-99-99", time = "99:99:99", millis = ".999";
    auto matches = [](std::string_view t, std::string_view layout) {
        if (t.size() != layout.size()) return false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (layout[i] == '9' ? t[i] < '0' || t[i] > '9' : t[i] != layout[i]) return false;
        }
        return true;
    };
    if (kind != IsoKind::Time) {
        if (!matches(text.substr(0, date.size()), date)) return false;
        text.remove_prefix(date.size());
        if (kind == IsoKind::Date) return text.empty();
        if (text.empty() || text.front() != ' ') return false;
        text.remove_prefix(1);
    }
    if (!matches(text.substr(0, time.size()), time)) return false;
    text.remove_prefix(time.size());
    return text.empty() || (matches(text, millis) && text != ".000");
}

bool TryIsoToDateTime(std::string_view text, IsoKind kind, TDateTime& result) {
    std::size_t pos = 0;
    TDateTime date = 0, time = 0;
    switch (kind) {
        case IsoKind::Date:
            if (!ParseDate(text, pos, date)) return false;
            break;
        case IsoKind::Time:
            // The end of the day, a time value some databases hold.
            if (text == "24:00:00") return result = 1, true;
            if (!ParseTime(text, pos, time)) return false;
            break;
        case IsoKind::DateTime:
            if (!ParseDate(text, pos, date)) return false;
            if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
                ++pos;
                if (!ParseTime(text, pos, time)) return false;
            }
            break;
    }
    if (pos != text.size()) return false;
    // Before 1899-12-30 the fraction still counts forward within the day.
    result = date < 0 ? date - time : date + time;
    return true;
}
