#pragma once
// The MariaDB engine's type mapping and the text forms of the values its client library
// hands over in binary form. Internal to the engine.
#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Engine.h"

namespace engines::my {

// How a result column is bound and turned into the data layer's text form, decided once
// per column from the server's field type.
enum class ValueKind : unsigned char {
    Integer,  // every integer type and YEAR
    Double,   // DOUBLE: re-formatted with 15 significant digits
    Single,   // FLOAT: its shortest text, then as a double
    Time,     // DATE, TIME, DATETIME, TIMESTAMP through MYSQL_TIME
    Bits,     // BIT: the bytes as an unsigned big-endian number
    Text,     // exact bytes: text, DECIMAL, blobs, JSON, ENUM, SET, UUID, geometry
};

ValueKind KindOfField(enum_field_types type);

// The field type of a column from information_schema.COLUMNS: DATA_TYPE, COLUMN_TYPE
// (with its width and UNSIGNED) and whether EXTRA says auto_increment.
TFieldType FieldTypeOf(std::string_view dataType, std::string_view columnType, bool autoIncrement);

// "YYYY-MM-DD", "HH:MM:SS[.zzz[uuu]]" or "YYYY-MM-DD HH:MM:SS[.zzz[uuu]]", to the
// microsecond as stored; a negative or long TIME keeps its sign and hours, a zero date
// its zeros.
void AppendTimeText(const MYSQL_TIME& t, std::string& out);
// The same value in full (microseconds kept), for binding it again.
std::string ExactTimeText(const MYSQL_TIME& t);

// Whether text is an unsigned 64-bit number in decimal digits, and which.
bool IsUnsignedText(std::string_view text, std::uint64_t& value);
// The texts a column holds outside the data layer's text form of its field type: TIMEs
// beyond a day or negative, zero dates, unsigned numbers above 2^63 - 1.
Connection::OwnTextFn OwnTextOf(const ColumnInfo& col);

// The unsigned big-endian number of a BIT value's bytes.
unsigned long long BitsValue(std::string_view bytes);

}  // namespace engines::my
