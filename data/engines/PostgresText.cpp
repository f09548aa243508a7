#include "PostgresText.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "DateUtil.h"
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

// A time or timestamp in the canonical form, to the microsecond as stored; anything else
// (BC dates, infinity, years past 9999) as it is.
void AppendDateTime(std::string_view t, IsoKind kind, std::string& out) {
    std::string canonical;
    if (TryIsoToCanonical(t, kind, canonical))
        out += canonical;
    else
        out.append(t);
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

// money under lc_monetary C prints as "-$1,234.56": the sign, digits and point, every
// digit kept (its extremes have more than a double holds). A negative amount in
// parentheses keeps its sign too.
std::string MoneyDecimal(std::string_view t) {
    std::string s;
    s.reserve(t.size());
    if (t.find('(') != std::string_view::npos && t.find('-') == std::string_view::npos) s += '-';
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
            out += MoneyDecimal(value);
            break;
        case ValueKind::Bool:
            out += (!value.empty() && value[0] == 't') ? "True" : "False";
            break;
        case ValueKind::Time:
            AppendDateTime(value, IsoKind::Time, out);
            break;
        case ValueKind::Timestamp:
            AppendDateTime(value, IsoKind::DateTime, out);
            break;
        case ValueKind::TimestampTz:
            AppendDateTime(StripZone(value), IsoKind::DateTime, out);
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

namespace {

// What a date or timestamp column holds beyond the years 1 to 9999: infinity, BC dates
// (with the zone of a timestamptz), years of five digits and more.
bool IsOwnDateText(std::string_view t) {
    if (t == "infinity" || t == "-infinity") return true;
    const bool bc = t.size() > 3 && t.substr(t.size() - 3) == " BC";
    if (bc) t.remove_suffix(3);
    const std::size_t dash = t.find('-');
    if (dash == std::string_view::npos || dash < 4 || (!bc && dash < 5)) return false;
    return t.find_first_not_of("0123456789-:. +") == std::string_view::npos;
}

// A numeric's NaN and infinities, and numbers written out that a double does not reach.
bool IsOwnNumericText(std::string_view t) {
    if (t == "NaN" || t == "Infinity" || t == "-Infinity") return true;
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    const std::size_t dot = t.find('.');
    const auto digits = [](std::string_view d) {
        return d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return !t.empty() && t.front() != '.' &&
           (dot == std::string_view::npos ? digits(t)
                                          : digits(t.substr(0, dot)) && digits(t.substr(dot + 1)));
}

}  // namespace

Connection::OwnTextFn OwnTextOf(TFieldType type) {
    switch (type) {
        case ftDate:
        case ftDateTime:
            return IsOwnDateText;
        case ftBCD:
            return IsOwnNumericText;
        default:
            return nullptr;
    }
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
