#include "MariadbText.h"

#include <cstring>

#include "NumText.h"
#include "StrUtils.h"

namespace engines::my {
namespace {

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : m >= 1 && m <= 12 ? days[m - 1] : 31;
}

// One second later, carried into the minutes, hours and (for a date-time) the date.
void AddSecond(MYSQL_TIME& t, bool hasDate) {
    if (++t.second < 60) return;
    t.second = 0;
    if (++t.minute < 60) return;
    t.minute = 0;
    if (++t.hour < 24 || !hasDate) return;
    t.hour = 0;
    if (++t.day <= DaysInMonth(t.year, t.month)) return;
    t.day = 1;
    if (++t.month <= 12) return;
    t.month = 1;
    ++t.year;
}

void AppendDate(const MYSQL_TIME& t, std::string& out) {
    AppendPaddedInt(out, static_cast<int>(t.year), 4);
    out += '-';
    AppendPaddedInt(out, static_cast<int>(t.month), 2);
    out += '-';
    AppendPaddedInt(out, static_cast<int>(t.day), 2);
}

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
        default:
            return ValueKind::Text;
    }
}

TFieldType FieldTypeOf(std::string_view dataType, std::string_view columnType, bool autoIncrement) {
    const std::string type = UpperText(dataType);
    const std::string full = UpperText(columnType);
    const bool isUnsigned = full.find("UNSIGNED") != std::string::npos;
    const bool integer = type == "TINYINT" || type == "SMALLINT" || type == "MEDIUMINT" || type == "INT" ||
                         type == "INTEGER" || type == "BIGINT";
    if (integer && autoIncrement) return ftAutoInc;
    if (type == "TINYINT") return full.rfind("TINYINT(1)", 0) == 0 ? ftBoolean : ftSmallint;
    if (type == "SMALLINT") return isUnsigned ? ftWord : ftSmallint;
    if (type == "MEDIUMINT") return ftInteger;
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

void AppendTimeText(const MYSQL_TIME& value, std::string& out) {
    MYSQL_TIME t = value;
    if (t.time_type == MYSQL_TIMESTAMP_DATE) {
        AppendDate(t, out);
        return;
    }
    const bool hasDate = t.time_type == MYSQL_TIMESTAMP_DATETIME;
    unsigned long ms = (t.second_part + 500) / 1000;
    if (ms == 1000) {
        // The last millisecond of a day stays in it when there is no date to move on.
        if (!hasDate && t.hour == 23 && t.minute == 59 && t.second == 59) {
            ms = 999;
        } else if (hasDate && t.year == 9999 && t.month == 12 && t.day == 31 && t.hour == 23 &&
                   t.minute == 59 && t.second == 59) {
            ms = 999;
        } else {
            ms = 0;
            AddSecond(t, hasDate);
        }
    }
    if (hasDate) {
        AppendDate(t, out);
        out += ' ';
    }
    AppendClock(t, out);
    if (ms != 0) {
        out += '.';
        AppendPaddedInt(out, static_cast<int>(ms), 3);
    }
}

std::string ExactTimeText(const MYSQL_TIME& t) {
    std::string out;
    if (t.time_type != MYSQL_TIMESTAMP_TIME) AppendDate(t, out);
    if (t.time_type == MYSQL_TIMESTAMP_DATE) return out;
    if (!out.empty()) out += ' ';
    AppendClock(t, out);
    if (t.second_part) {
        out += '.';
        AppendPaddedInt(out, static_cast<int>(t.second_part), 6);
    }
    return out;
}

unsigned long long BitsValue(std::string_view bytes) {
    unsigned long long v = 0;
    for (unsigned char c : bytes) v = v << 8 | c;
    return v;
}

}  // namespace engines::my
