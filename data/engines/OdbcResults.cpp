// The ODBC engine's result sets: each row read whole with SQLGetData, its values put in
// the data layer's text forms.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "DateUtil.h"
#include "NumText.h"
#include "OdbcConnection.h"
#include "StrUtils.h"

namespace engines::odbc {
namespace {

constexpr SQLLEN FirstCellBytes = 256;

bool IsBinarySqlType(SQLSMALLINT t) {
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}
bool IsIntegerSqlType(SQLSMALLINT t) {
    return t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_BIGINT || t == SQL_BIT;
}
bool IsFloatSqlType(SQLSMALLINT t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }

// A money text ("-$1,234.56", "1.234,56 €" is not read) as the number it shows, or false.
bool MoneyOf(std::string_view text, double& v) {
    if (TryTextToFloat(text, v)) return true;
    std::string digits;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')
            digits += c;
        else if (c != '$' && c != ',' && c != ' ')
            return false;
    }
    return TryTextToFloat(digits, v);
}

// The value's text in the data layer's form for a field of that type, where the driver's
// text differs from it (booleans as digits, floats with more digits, fractions of a
// second to the microsecond); as the driver gave it where it does not read as that type.
bool Normalize(TFieldType type, const std::string& text, std::string& out) {
    switch (type) {
        case ftBoolean: {
            const int b = BooleanOf(text);
            if (b < 0) return false;
            out = b ? "True" : "False";
            return true;
        }
        case ftFloat:
        case ftCurrency: {
            double v = 0;
            if (!(type == ftCurrency ? MoneyOf(text, v) : TryTextToFloat(text, v))) return false;
            out.clear();
            AppendFloatText(out, v);
            return true;
        }
        case ftDate:
        case ftTime:
        case ftDateTime: {
            const IsoKind kind = IsoKindOf(type);
            if (HasIsoLayout(text, kind)) return false;
            // To the microsecond, the finest the text form keeps.
            std::string canonical;
            if (!TryIsoToCanonical(text, kind, canonical)) return false;
            out = std::move(canonical);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// The words of a boolean (BooleanWordValue), and the Y and N some drivers give.
int BooleanOf(std::string_view text) {
    if (const int value = BooleanWordValue(text); value >= 0) return value;
    return SameText(text, "y") ? 1 : SameText(text, "n") ? 0 : -1;
}

// ---------------------------------------------------------------- result sets

OdbcResultSet::OdbcResultSet(OdbcConnection& owner, StmtHandle stmt, std::vector<Param> params,
                             std::vector<SQLLEN> lengths, bool noRows)
    : owner_(owner),
      stmt_(std::move(stmt)),
      params_(std::move(params)),
      lengths_(std::move(lengths)),
      changed_(0) {
    // SQL_NO_DATA: a statement that changed no row.
    SQLLEN changed = 0;
    if (!noRows && SQL_SUCCEEDED(SQLRowCount(stmt_.get(), &changed)) && changed > 0) changed_ = changed;
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_.get(), &count))) count = 0;
    columns_.resize(static_cast<std::size_t>(std::max<SQLSMALLINT>(count, 0)));
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLCHAR name[256];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLength, &type,
                       &size, &digits, &nullable);
        Column& c = columns_[static_cast<std::size_t>(i)];
        c.SqlType = type;
        c.Binary = IsBinarySqlType(type);
        // SQLite's driver, stepping rows, types an expression (COUNT(*)) as text: a column of
        // no table holds a value of any type.
        if (owner_.Kind() == Dbms::Sqlite) {
            SQLCHAR table[256] = {0};
            SQLSMALLINT length = 0;
            c.AnyType =
                SQL_SUCCEEDED(SQLColAttribute(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1),
                                              SQL_DESC_TABLE_NAME, table, sizeof table, &length, nullptr)) &&
                table[0] == 0;
        }
    }
    done_ = columns_.empty();
}

OdbcResultSet::~OdbcResultSet() {
    if (!done_) {
        OdbcConnection::Running running(owner_, stmt_.get());
        SQLCloseCursor(stmt_.get());
    }
}

bool OdbcResultSet::Next() {
    if (done_) return false;
    OdbcConnection::Running running(owner_, stmt_.get());
    const SQLRETURN rc = SQLFetch(stmt_.get());
    if (rc == SQL_NO_DATA) {
        done_ = true;
        return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
        done_ = true;
        owner_.Fail(SQL_HANDLE_STMT, stmt_.get());
    }
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        Column& col = columns_[c];
        const SQLSMALLINT cType = col.Binary ? SQL_C_BINARY : SQL_C_CHAR;
        const std::size_t terminator = col.Binary ? 0 : 1;
        std::string& v = col.Value;
        v.resize(std::max<std::size_t>(v.capacity(), FirstCellBytes));
        std::size_t have = 0;
        col.Null = false;
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN r = SQLGetData(stmt_.get(), static_cast<SQLUSMALLINT>(c + 1), cType,
                                           v.data() + have, static_cast<SQLLEN>(v.size() - have), &indicator);
            if (r == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(r)) {
                done_ = true;
                owner_.Fail(SQL_HANDLE_STMT, stmt_.get());
            }
            if (indicator == SQL_NULL_DATA) {
                col.Null = true;
                break;
            }
            const std::size_t room = v.size() - have - terminator;
            if (r == SQL_SUCCESS ||
                (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= room)) {
                have += static_cast<std::size_t>(indicator);
                break;
            }
            // Cut to the buffer: the rest comes with the next call.
            have += room;
            const std::size_t rest =
                indicator == SQL_NO_TOTAL ? v.size() : static_cast<std::size_t>(indicator) - room;
            v.resize(have + rest + terminator + 1);
        }
        v.resize(col.Null ? 0 : have);
    }
    return true;
}

const OdbcResultSet::Column& OdbcResultSet::Cell(int col) const {
    if (col < 0 || col >= ColumnCount())
        throw EDatabaseError("Column index out of range: " + std::to_string(col));
    return columns_[static_cast<std::size_t>(col)];
}

bool OdbcResultSet::GetText(int col, TFieldType type, std::string& out) {
    std::string_view view;
    std::string scratch;
    const bool notNull = GetTextView(col, type, view, scratch);
    out.assign(view);
    return notNull;
}

bool OdbcResultSet::GetTextView(int col, TFieldType type, std::string_view& out, std::string& scratch) {
    const Column& c = Cell(col);
    out = {};
    if (c.Null) return false;
    if (!c.Binary && Normalize(type, c.Value, scratch))
        out = scratch;
    else
        out = c.Value;
    return true;
}

Param OdbcResultSet::GetParam(int col) {
    const Column& c = Cell(col);
    if (c.Null) return Param::MakeNull();
    if (c.Binary) return Param::MakeBlob(c.Value);
    // A SQLite column may hold a value of any type: a number only where it reads as one.
    if (IsIntegerSqlType(c.SqlType) || c.AnyType) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(c.Value.data(), c.Value.data() + c.Value.size(), v);
        if (ec == std::errc() && p == c.Value.data() + c.Value.size() && !c.Value.empty())
            return Param::MakeInt(v);
    }
    if (IsFloatSqlType(c.SqlType) || c.AnyType) {
        double v = 0;
        if (TryTextToFloat(c.Value, v)) return Param::MakeFloat(v);
    }
    return Param::MakeText(c.Value);
}

std::int64_t OdbcResultSet::RowCount() const { return changed_; }

bool OdbcResultSet::AutoUnique(int col) {
    SQLLEN value = SQL_FALSE;
    if (!SQL_SUCCEEDED(SQLColAttribute(stmt_.get(), static_cast<SQLUSMALLINT>(col + 1),
                                       SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &value)))
        return false;
    return value == SQL_TRUE;
}

}  // namespace engines::odbc
