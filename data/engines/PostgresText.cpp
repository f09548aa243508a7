/*
 * Converts values between the server's text, the data layer's text form, bound parameters and COPY
 * fields. A column's oid is mapped to a kind, and that kind picks one of two paths: the display
 * path, which rounds times to milliseconds and reformats floats, or the rebind path, which keeps
 * full precision so that the value still matches its row. The functions that build text append to
 * the caller's string and leave what it already holds. Times, timestamps and floats that do not
 * parse are passed on as sent rather than raised as errors.
 */
#include "PostgresText.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "NumText.h"
#include "StrUtils.h"

namespace engines::pg {
namespace {

// Type oids of the built-in types; fixed in every server version.
constexpr Oid BoolOid = 16, ByteaOid = 17, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, OidOid = 26,
              Float4Oid = 700, Float8Oid = 701, MoneyOid = 790, TimeOid = 1083, TimestampOid = 1114,
              TimestamptzOid = 1184;

constexpr char HexDigits[] = "0123456789abcdef";

// Compares against the ASCII range, so the locale plays no part and a negative char (a byte from
// 128 up) is simply no digit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Left bare, these bytes would be read by COPY as an escape, the field separator or a line end.
bool IsCopySpecial(char c) { return c == '\\' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte of [s, end) that COPY's text format escapes, or end. Eight bytes at a
// time while none of them is a backslash or below 14 (where tab, LF and CR are).
const char* NextCopySpecial(const char* s, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (true) {
        // The mask may stop on a block with none of the four bytes, for instance one holding a
        // byte 1; the byte loop below then settles it, and the scan goes on after the block.
        for (; end - s >= 8; s += 8) {
            std::uint64_t w;
            // s may stand at any address, so the eight bytes are copied rather than read through a
            // cast pointer.
            std::memcpy(&w, s, 8);
            const std::uint64_t x = w ^ (ones * '\\');
            // A byte's high bit ends up set when the byte is below 14 or, after the XOR, zero.
            // Tab: 9 - 14 wraps to 0xFB and ~9 has its high bit set, so it is flagged. 'A': 65 -
            // 14 = 51, not flagged. Bytes from 0x80 up are cleared by ~w. A borrow can flag a byte
            // above a real hit, but it cannot hide one.
            if ((((w - ones * 14) & ~w) | ((x - ones) & ~x)) & highs) break;
        }
        // Checks the flagged block, or the last bytes when at most eight are left. Reaching stop
        // without a hit resumes the fast loop.
        for (const char* stop = end - s > 8 ? s + 8 : end; s < stop; ++s) {
            if (IsCopySpecial(*s)) return s;
        }
        if (s == end) return end;
    }
}

// Reads the decimal digits of t[pos, pos+width) into value.
bool ReadNumber(std::string_view t, std::size_t pos, std::size_t width, int& value) {
    // Too short a text leaves value untouched, and a non-digit leaves it half built, so callers
    // may use it only after true.
    if (pos + width > t.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (!IsDigit(t[i])) return false;
        value = value * 10 + (t[i] - '0');
    }
    return true;
}

// Needs v in 0 to 99: 100 would come out as ":0".
void AppendTwoDigits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m indexes the table, so it must be 1 to 12; AppendTimestamp checks that before it gets here.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// "HH:MM:SS[.ffffff]" at the start of t, rounded to milliseconds. Returns false when t
// does not have that shape. dayCarry tells whether the caller has a date to move on when
// rounding reaches 24:00:00; without one the time stays at 23:59:59.999 (a time of day
// keeps a stored 24:00:00, a valid time value).
bool AppendRoundedTime(std::string_view t, bool dayCarry, std::string& out, bool& nextDay) {
    int h, mi, s;
    // The size test stands before t[2] and t[5] are read; the first ReadNumber does its own bounds
    // check.
    if (!ReadNumber(t, 0, 2, h) || t.size() < 8 || t[2] != ':' || !ReadNumber(t, 3, 2, mi) || t[5] != ':' ||
        !ReadNumber(t, 6, 2, s))
        return false;
    int ms = 0;
    std::size_t pos = 8;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < t.size() && IsDigit(t[pos])) {
            // Three digits are kept and the fourth alone decides the rounding: .1234 gives 123,
            // .1235 gives 124, and .9996 gives 1000, which is carried into the seconds below.
            if (digits < 3)
                ms = ms * 10 + (t[pos] - '0');
            else if (digits == 3 && t[pos] >= '5')
                ++ms;  // half a millisecond and up rounds up
            ++digits;
            ++pos;
        }
        // A short fraction is scaled up: ".5" has one digit, so 5 becomes 500.
        for (; digits < 3; ++digits) ms *= 10;
    }
    // Trailing text such as a zone or " BC" is refused. The returns of false all come before the
    // first append, so out is unchanged then and nextDay is not set.
    if (pos != t.size()) return false;
    nextDay = false;
    // A time of day never rounds to 24:00:00, nor the last day of 9999 to the next.
    if (ms == 1000 && !dayCarry && h == 23 && mi == 59 && s == 59) ms = 999;
    // With dayCarry, 23:59:59.9996 runs through every step: seconds, minutes and hours go to 0 and
    // nextDay becomes true.
    if (ms == 1000) {
        ms = 0;
        if (++s == 60) {
            s = 0;
            if (++mi == 60) {
                mi = 0;
                if (++h == 24 && dayCarry) {
                    h = 0;
                    nextDay = true;
                }
            }
        }
    }
    AppendTwoDigits(out, h);
    out += ':';
    AppendTwoDigits(out, mi);
    out += ':';
    AppendTwoDigits(out, s);
    // Whole seconds get no fraction; otherwise it has three digits, so 50 gives ".050".
    if (ms != 0) {
        out += '.';
        out += static_cast<char>('0' + ms / 100);
        AppendTwoDigits(out, ms % 100);
    }
    return true;
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" rounded to milliseconds; anything else (BC dates,
// infinity) as it is.
void AppendTimestamp(std::string_view t, std::string& out) {
    const std::size_t blank = t.find(' ');
    int y, m, d;
    // The date is measured back from the blank, because years past 9999 have more digits: in
    // "12024-05-06 ..." the blank is at 11 and the year takes the first 5 characters. Testing npos
    // and blank < 10 first keeps the subtractions from wrapping.
    if (blank == std::string_view::npos || blank < 10 || t[blank - 3] != '-' || t[blank - 6] != '-' ||
        !ReadNumber(t, 0, blank - 6, y) || !ReadNumber(t, blank - 5, 2, m) ||
        !ReadNumber(t, blank - 2, 2, d) || m < 1 || m > 12 || d < 1) {
        out.append(t);
        return;
    }
    // Built apart from out, since rounding the time can still change the date that has to be
    // written before it.
    std::string time;
    bool nextDay = false;
    const bool lastDay = y == 9999 && m == 12 && d == 31;
    if (!AppendRoundedTime(t.substr(blank + 1), !lastDay, time, nextDay)) {
        out.append(t);
        return;
    }
    if (!nextDay) {
        out.append(t.substr(0, blank + 1));
    } else {
        // 2023-02-28 23:59:59.9996 becomes 2023-03-01 00:00:00, while in 2024 the same moment
        // becomes 02-29.
        if (++d > DaysInMonth(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
        const std::string year = std::to_string(y);
        // to_string drops leading zeros, so year 99 is padded back to "0099".
        if (year.size() < 4) out.append(4 - year.size(), '0');
        out += year;
        out += '-';
        AppendTwoDigits(out, m);
        out += '-';
        AppendTwoDigits(out, d);
        out += ' ';
    }
    out += time;
}

// The session shows timestamptz in UTC, so the "+00" suffix carries nothing.
std::string_view StripZone(std::string_view t) {
    // Cutting at the sign would also remove the " BC" and turn the value into a date of our era.
    // Kept whole, it fails AppendTimestamp's time check and is shown as sent.
    if (t.size() > 3 && t.substr(t.size() - 3) == " BC") return t;  // left as it is below
    const std::size_t blank = t.find(' ');
    if (blank == std::string_view::npos) return t;
    // The search starts at the blank to pass over the hyphens of the date. The result is a view
    // into t and lives no longer than t's bytes.
    const std::size_t sign = t.find_first_of("+-", blank);
    return sign == std::string_view::npos ? t : t.substr(0, sign);
}

// money under lc_monetary C prints as "-$1,234.56": keep the sign, digits and point.
std::string MoneyDecimal(std::string_view t) {
    // The example becomes "-1234.56"; the thousands commas must go before the text can be parsed
    // as a number.
    std::string s;
    s.reserve(t.size());
    for (char c : t) {
        if (IsDigit(c) || c == '.' || c == '-') s += c;
    }
    return s;
}

void AppendFloatFromText(std::string_view t, std::string& out) {
    double v;
    if (TryTextToFloat(t, v))
        AppendFloatText(out, v);
    else
        out.append(t);
}

}  // namespace

ValueKind KindOfType(Oid type) {
    switch (type) {
        case Int2Oid:
        case Int4Oid:
        case Int8Oid:
        case OidOid:
            return ValueKind::Integer;
        case Float4Oid:
        case Float8Oid:
            return ValueKind::Float;
        case MoneyOid:
            return ValueKind::Money;
        case BoolOid:
            return ValueKind::Bool;
        case TimeOid:
            return ValueKind::Time;
        case TimestampOid:
            return ValueKind::Timestamp;
        case TimestamptzOid:
            return ValueKind::TimestampTz;
        case ByteaOid:
            return ValueKind::Bytea;
        default:
            // Types without a case here are shown and bound again as the text the server sent.
            return ValueKind::Plain;
    }
}

void DecodeBytea(std::string_view t, std::string& out) {
    if (t.size() >= 2 && t[0] == '\\' && t[1] == 'x') {
        out.reserve(out.size() + (t.size() - 2) / 2);
        // For "\x0aff" the pairs "0a" and "ff" give two bytes. A last digit without a partner is
        // left out.
        for (std::size_t i = 2; i + 1 < t.size(); i += 2) {
            out += static_cast<char>(HexDigitValue(t[i]) << 4 | HexDigitValue(t[i + 1]));
        }
        return;
    }
    // The escape form: \\ for a backslash, \ooo in octal for other bytes.
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (t[i] == '\\' && i + 3 < t.size() && IsDigit(t[i + 1])) {
            // Each octal digit holds three bits: \377 gives 3 << 6 | 7 << 3 | 7 = 255.
            out += static_cast<char>((t[i + 1] - '0') << 6 | (t[i + 2] - '0') << 3 | (t[i + 3] - '0'));
            i += 3;
        } else {
            out += t[i];
        }
    }
}

void AppendTextForm(ValueKind kind, std::string_view value, std::string& out) {
    switch (kind) {
        case ValueKind::Plain:
        case ValueKind::Integer:
            out.append(value);
            break;
        case ValueKind::Float:
            AppendFloatFromText(value, out);
            break;
        case ValueKind::Money:
            // The temporary string lives until the call returns, so the view passed on stays
            // valid.
            AppendFloatFromText(MoneyDecimal(value), out);
            break;
        case ValueKind::Bool:
            out += (!value.empty() && value[0] == 't') ? "True" : "False";
            break;
        case ValueKind::Time: {
            bool nextDay;
            const std::size_t start = out.size();
            // There is no date to carry into, so 23:59:59.9996 stays at 23:59:59.999.
            if (!AppendRoundedTime(value, false, out, nextDay)) {
                out.resize(start);
                out.append(value);
            }
            break;
        }
        case ValueKind::Timestamp:
            AppendTimestamp(value, out);
            break;
        case ValueKind::TimestampTz:
            AppendTimestamp(StripZone(value), out);
            break;
        case ValueKind::Bytea:
            DecodeBytea(value, out);
            break;
    }
}

Param ParamOf(ValueKind kind, std::string_view value) {
    switch (kind) {
        case ValueKind::Integer: {
            std::int64_t i;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), i);
            // The whole text must be read; a partial or overflowing number is bound as text
            // instead.
            if (ec == std::errc() && end == value.data() + value.size()) return Param::MakeInt(i);
            break;
        }
        case ValueKind::Float: {
            // The server sends the shortest text that reads back to the same value.
            double f;
            if (TryTextToFloat(value, f)) return Param::MakeFloat(f);
            break;
        }
        case ValueKind::Money:
            // Bound as text because a double could lose the cents of a very large amount.
            return Param::MakeText(MoneyDecimal(value));
        case ValueKind::Bool:
            return Param::MakeText(!value.empty() && value[0] == 't' ? "true" : "false");
        case ValueKind::Bytea: {
            std::string bytes;
            DecodeBytea(value, bytes);
            return Param::MakeBlob(std::move(bytes));
        }
        default:
            break;
    }
    // Also takes times and timestamps with their microseconds: bound in the rounded display form,
    // they would no longer equal the stored value.
    return Param::MakeText(std::string(value));
}

TFieldType FieldTypeOf(std::string_view udt, std::string_view domain, bool autoIncrement) {
    // Ignores ASCII case in a only, so b must be given in lower case. The length test keeps b[i]
    // within its string.
    auto is = [](std::string_view a, const char* b) {
        if (a.size() != std::strlen(b)) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != b[i]) return false;
        }
        return true;
    };
    // The order decides: numbering by the server wins over a domain, and a domain over its base
    // type. "graphic" counts only over bytea, "memo" over whatever base it has.
    if (autoIncrement && (udt == "int2" || udt == "int4" || udt == "int8")) return ftAutoInc;
    if (is(domain, "memo")) return ftMemo;
    if (is(domain, "graphic") && udt == "bytea") return ftGraphic;
    static const struct {
        const char* name;
        TFieldType type;
    } map[] = {
        {"int2", ftSmallint}, {"int4", ftInteger},   {"int8", ftLargeint},      {"bool", ftBoolean},
        {"float4", ftFloat},  {"float8", ftFloat},   {"money", ftCurrency},     {"numeric", ftBCD},
        {"date", ftDate},     {"time", ftTime},      {"timestamp", ftDateTime}, {"timestamptz", ftDateTime},
        {"text", ftString},   {"varchar", ftString}, {"bpchar", ftString},      {"json", ftMemo},
        {"jsonb", ftMemo},    {"xml", ftMemo},       {"bytea", ftBlob},         {"uuid", ftGuid},
    };
    for (const auto& m : map) {
        if (udt == m.name) return m.type;
    }
    return ftUnknown;
}

void AppendParamText(const Param& p, std::string& out) {
    // Large enough that the error code need not be checked: an int64 takes at most 20 characters
    // and a shortest double 24.
    char buf[32];
    std::to_chars_result r{};
    if (p.kind == Param::Integer)
        r = std::to_chars(buf, buf + sizeof buf, p.i);
    else if (p.kind == Param::Float)
        r = std::to_chars(buf, buf + sizeof buf, p.f);  // shortest exact
    else {
        // Appended raw, without escapes; null is not told apart here, so the caller has to handle
        // it first.
        out += p.s;
        return;
    }
    out.append(buf, r.ptr);
}

void AppendCopyField(const Param& p, std::string& out) {
    switch (p.kind) {
        case Param::Null:
            // A text value of \N cannot be mistaken for this, as its backslash is doubled below.
            // An empty text gives an empty field. Separators and line ends are left to the caller.
            out += "\\N";
            break;
        case Param::Integer:
        case Param::Float:
            AppendParamText(p, out);
            break;
        case Param::Text: {
            // Copy runs of ordinary bytes at once; only four bytes need a backslash.
            const char* s = p.s.data();
            const char* end = s + p.s.size();
            while (s < end) {
                // For "a", tab, "b" this appends "a", then a backslash and "t", and goes on at
                // "b".
                const char* run = NextCopySpecial(s, end);
                out.append(s, run);
                if (run == end) break;
                out += '\\';
                out += *run == '\\' ? '\\' : *run == '\t' ? 't' : *run == '\n' ? 'n' : 'r';
                s = run + 1;
            }
            break;
        }
        case Param::Blob: {
            // bytea's input form \x..., with its backslash doubled for COPY.
            std::size_t at = out.size();
            // Three characters of prefix and two per byte: the bytes 0a ff take 7. The write
            // pointer is taken after the resize, which may move the buffer.
            out.resize(at + 3 + 2 * p.s.size());
            char* w = out.data() + at;
            *w++ = '\\';
            *w++ = '\\';
            *w++ = 'x';
            // unsigned char keeps c >> 4 within 0 to 15; a negative char would index before the
            // table.
            for (unsigned char c : p.s) {
                *w++ = HexDigits[c >> 4];
                *w++ = HexDigits[c & 15];
            }
            break;
        }
    }
}

}  // namespace engines::pg
