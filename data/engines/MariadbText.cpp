/*
 * Sorts MariaDB column types into value kinds and field types, and moves values between the client
 * library's binary forms and text. The functions keep no state and depend only on their arguments.
 * AppendTimeText and ExactTimeText build on the same date and clock helpers and differ in how they
 * write the fraction. OwnTextOf goes the other way: from a column's field type it picks a check
 * that recognises text by its shape.
 */
#include "MariadbText.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "NumText.h"
#include "StrUtils.h"

namespace engines::my {
namespace {

void AppendDate(const MYSQL_TIME& t, std::string& out) {
    AppendPaddedInt(out, static_cast<int>(t.year), 4);
    out += '-';
    AppendPaddedInt(out, static_cast<int>(t.month), 2);
    out += '-';
    AppendPaddedInt(out, static_cast<int>(t.day), 2);
}

// The sign goes before the hours, and the hours may pass 23: a negative TIME of 838 hours, 59
// minutes and 59 seconds gives "-838:59:59".
void AppendClock(const MYSQL_TIME& t, std::string& out) {
    if (t.neg) out += '-';
    AppendPaddedInt(out, static_cast<int>(t.hour), 2);
    out += ':';
    AppendPaddedInt(out, static_cast<int>(t.minute), 2);
    out += ':';
    AppendPaddedInt(out, static_cast<int>(t.second), 2);
}

}  // namespace

ValueKind KindOfField(enum_field_types type) {
    switch (type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            return ValueKind::Integer;
        case MYSQL_TYPE_DOUBLE:
            return ValueKind::Double;
        case MYSQL_TYPE_FLOAT:
            return ValueKind::Single;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            return ValueKind::Time;
        case MYSQL_TYPE_BIT:
            return ValueKind::Bits;
        // DECIMAL lands here too, so its digits never pass through a double and are not rounded.
        default:
            return ValueKind::Text;
    }
}

TFieldType FieldTypeOf(std::string_view dataType, std::string_view columnType, bool autoIncrement) {
    const std::string type = UpperText(dataType);
    const std::string full = UpperText(columnType);
    // Only the full column type carries the attribute, as in "int(10) unsigned"; the bare data
    // type is just "int".
    const bool isUnsigned = full.find("UNSIGNED") != std::string::npos;
    const bool integer = type == "TINYINT" || type == "SMALLINT" || type == "MEDIUMINT" || type == "INT" ||
                         type == "INTEGER" || type == "BIGINT";
    // Tested before the widths, so an auto-increment TINYINT(1) is a key and not a boolean.
    if (integer && autoIncrement) return ftAutoInc;
    // A prefix match, so "tinyint(1) unsigned" is a boolean as well. Other unsigned TINYINTs end
    // at 255 and fit a Smallint.
    if (type == "TINYINT") return full.rfind("TINYINT(1)", 0) == 0 ? ftBoolean : ftSmallint;
    if (type == "SMALLINT") return isUnsigned ? ftWord : ftSmallint;
    if (type == "MEDIUMINT") return ftInteger;
    // Unsigned INT reaches 4294967295, past a signed 32-bit integer, while MEDIUMINT fits one with
    // or without a sign.
    if (type == "INT" || type == "INTEGER") return isUnsigned ? ftLargeint : ftInteger;
    if (type == "BIGINT") return ftLargeint;
    if (type == "BIT") return full == "BIT(1)" ? ftBoolean : ftLargeint;
    if (type == "YEAR") return ftSmallint;
    if (type == "FLOAT" || type == "DOUBLE" || type == "REAL") return ftFloat;
    if (type == "DECIMAL" || type == "NUMERIC") return ftBCD;
    if (type == "DATE") return ftDate;
    if (type == "TIME") return ftTime;
    if (type == "DATETIME" || type == "TIMESTAMP") return ftDateTime;
    if (type == "CHAR" || type == "VARCHAR" || type == "TINYTEXT" || type == "TEXT" || type == "ENUM" ||
        type == "SET")
        return ftString;
    if (type == "MEDIUMTEXT" || type == "LONGTEXT" || type == "JSON") return ftMemo;
    if (type == "TINYBLOB" || type == "BLOB" || type == "MEDIUMBLOB" || type == "LONGBLOB" ||
        type == "BINARY" || type == "VARBINARY")
        return ftBlob;
    if (type == "UUID") return ftGuid;
    return ftUnknown;  // geometry, INET4/INET6 and other plugin types: their bytes as text
}

void AppendTimeText(const MYSQL_TIME& t, std::string& out) {
    if (t.time_type == MYSQL_TIMESTAMP_DATE) {
        AppendDate(t, out);
        return;
    }
    if (t.time_type == MYSQL_TIMESTAMP_DATETIME) {
        AppendDate(t, out);
        out += ' ';
    }
    AppendClock(t, out);
    // The fraction is in microseconds: 0 writes nothing, 120000 writes ".120" and 120500 writes
    // ".120500".
    const int micro = static_cast<int>(t.second_part);
    if (micro != 0) {
        out += '.';
        if (micro % 1000 == 0)
            AppendPaddedInt(out, micro / 1000, 3);
        else
            AppendPaddedInt(out, micro, 6);
    }
}

std::string ExactTimeText(const MYSQL_TIME& t) {
    std::string out;
    if (t.time_type != MYSQL_TIMESTAMP_TIME) AppendDate(t, out);
    if (t.time_type == MYSQL_TIMESTAMP_DATE) return out;
    // The text is still empty only for a TIME, which takes no separator.
    if (!out.empty()) out += ' ';
    AppendClock(t, out);
    // Always six digits when there is a fraction: 120000 gives ".120000", where AppendTimeText
    // gives ".120".
    if (t.second_part) {
        out += '.';
        AppendPaddedInt(out, static_cast<int>(t.second_part), 6);
    }
    return out;
}

namespace {

bool AllDigits(std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// A TIME beyond a day or before 00:00:00: "-838:59:59.999999" and the like.
bool IsOwnTimeText(std::string_view t) {
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon < 2 || !AllDigits(t.substr(0, colon))) return false;
    std::string_view rest = t.substr(colon);
    const std::size_t dot = rest.find('.');
    if (dot != std::string_view::npos && !AllDigits(rest.substr(dot + 1))) return false;
    // Without a dot the position is npos and the whole rest stays. For "-838:59:59.999999" what
    // remains here is ":59:59", the six characters tested next.
    rest = rest.substr(0, dot);
    return rest.size() == 6 && rest[0] == ':' && rest[3] == ':' && AllDigits(rest.substr(1, 2)) &&
           AllDigits(rest.substr(4, 2));
}

// A date with zeros where a calendar has none: "0000-00-00", "2020-00-15 10:00:00".
bool IsOwnDateText(std::string_view t) {
    // The length test comes first because it keeps the indexing in bounds. Month and day need only
    // be digits, which is what lets "00" through.
    if (t.size() < 10 || t[4] != '-' || t[7] != '-' || !AllDigits(t.substr(0, 4)) ||
        !AllDigits(t.substr(5, 2)) || !AllDigits(t.substr(8, 2)))
        return false;
    return t.size() == 10 || (t[10] == ' ' && IsOwnTimeText(t.substr(11)));
}

// Gives IsUnsignedText the one-argument form OwnTextOf returns; the parsed number is dropped.
bool IsOwnUnsignedText(std::string_view t) {
    std::uint64_t u;
    return IsUnsignedText(t, u);
}

}  // namespace

bool IsUnsignedText(std::string_view text, std::uint64_t& value) {
    if (!AllDigits(text)) return false;
    // With only digits left, overflow is the one way to fail: 18446744073709551615 passes, one
    // more is refused and leaves value unchanged.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

Connection::OwnTextFn OwnTextOf(const ColumnInfo& col) {
    switch (col.Type) {
        case ftTime:
            return IsOwnTimeText;
        case ftDate:
        case ftDateTime:
            return IsOwnDateText;
        case ftLargeint:
            return IsOwnUnsignedText;
        // Null means the field type has no such check.
        default:
            return nullptr;
    }
}

unsigned long long BitsValue(std::string_view bytes) {
    unsigned long long v = 0;
    // The bytes are read as unsigned char so that 0xFF adds 255 and not a sign-extended -1. Bytes
    // 01 02 give 1 * 256 + 2 = 258; no bytes give 0.
    for (unsigned char c : bytes) v = v << 8 | c;
    return v;
}

}  // namespace engines::my
