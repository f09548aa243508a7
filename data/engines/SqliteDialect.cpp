// The SQL that the SQLite engine speaks: names quoted, values bound, types read from the
// declared ones.
#include "SqliteDialect.h"

#include <charconv>

#include "Binding.h"
#include "DateUtil.h"
#include "NumText.h"
#include "StrUtils.h"

namespace engines::sqlite {
namespace {

void SetInt(Param& p, std::int64_t v) {
    p.kind = Param::Integer;
    p.i = v;
}

void SetFloat(Param& p, double v) {
    p.kind = Param::Float;
    p.f = v;
}

}  // namespace

TFieldType MapDeclaredType(std::string_view declared, int& size) {
    size = 0;
    std::string up = UpperText(TrimSpace(declared));
    std::string base = up;
    if (auto open = up.find('('); open != std::string::npos) {
        base = std::string(TrimSpace(std::string_view(up).substr(0, open)));
        auto close = up.find(')', open);
        const std::string_view arg = TrimSpace(std::string_view(up).substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
        int n = 0;
        auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
        if (ec == std::errc() && p == arg.data() + arg.size()) size = n;
    }
    struct Name {
        const char* name;
        TFieldType type;
    };
    static const Name names[] = {
        {"SMALLINT", ftSmallint}, {"INT2", ftSmallint},
        {"WORD", ftWord},         {"INT", ftInteger},
        {"INTEGER", ftInteger},   {"MEDIUMINT", ftInteger},
        {"BIGINT", ftLargeint},   {"INT8", ftLargeint},
        {"BOOLEAN", ftBoolean},   {"BOOL", ftBoolean},
        {"REAL", ftFloat},        {"FLOAT", ftFloat},
        {"DOUBLE", ftFloat},      {"DOUBLE PRECISION", ftFloat},
        {"MONEY", ftCurrency},    {"CURRENCY", ftCurrency},
        {"DECIMAL", ftBCD},       {"NUMERIC", ftBCD},
        {"DATE", ftDate},         {"TIME", ftTime},
        {"DATETIME", ftDateTime}, {"TIMESTAMP", ftDateTime},
        {"TEXT", ftString},       {"VARCHAR", ftString},
        {"CHAR", ftString},       {"", ftString},
        {"MEMO", ftMemo},         {"CLOB", ftMemo},
        {"LONGTEXT", ftMemo},     {"BLOB", ftBlob},
        {"BINARY", ftBlob},       {"VARBINARY", ftBlob},
        {"GRAPHIC", ftGraphic},   {"IMAGE", ftGraphic},
        {"GUID", ftGuid},         {"UUID", ftGuid},
        {"ANY", ftString},  // a STRICT table's column of any value: read as its text
    };
    const auto named = [](std::string_view name) {
        for (const Name& n : names) {
            if (name == n.name) return n.type;
        }
        return ftUnknown;
    };
    if (const TFieldType type = named(base); type != ftUnknown) {
        if (type != ftString) size = 0;
        return type;
    }
    // "GUID TEXT", "DATETIME TEXT", "GRAPHIC BLOB": SQLite gives most of these names
    // numeric affinity, which stores a GUID of digits or a memo "007" as a number. The
    // word after the name gives the column the affinity that keeps its values' bytes,
    // and the name still decides the field type.
    if (const auto blank = base.rfind(' '); blank != std::string::npos) {
        const std::string_view word = std::string_view(base).substr(blank + 1);
        const TFieldType type = named(std::string_view(base).substr(0, blank));
        const bool text =
            type == ftMemo || type == ftDate || type == ftTime || type == ftDateTime || type == ftGuid;
        if ((text && word == "TEXT") || (type == ftGraphic && word == "BLOB")) return size = 0, type;
    }
    // SQLite's own affinity rules, in their order.
    if (base.find("INT") != std::string::npos) return size = 0, ftInteger;
    if (base.find("CHAR") != std::string::npos || base.find("CLOB") != std::string::npos ||
        base.find("TEXT") != std::string::npos)
        return ftString;
    if (base.find("BLOB") != std::string::npos) return size = 0, ftBlob;
    size = 0;
    return ftFloat;  // REAL and NUMERIC affinity alike hold numbers
}

std::string TSqliteDialect::QuoteIdent(std::string_view name) const {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string TSqliteDialect::Placeholder(int n) const { return "?" + std::to_string(n); }

std::string TSqliteDialect::ByteOrderCollation() const { return ""; }

std::string TSqliteDialect::NullSafeEqual(const ColumnInfo&, const std::string& operand,
                                          const std::string& value) const {
    // By bytes whatever the column's collation ("a" IS "A" under NOCASE).
    return operand + " COLLATE BINARY IS " + value;
}

// SQLite's own lower() and LIKE know the ASCII letters only: both sides are lowered
// by the function that OpenSqlite registers.
std::pair<std::string, std::string> TSqliteDialect::CaseFoldedLike(const std::string& operand) const {
    return {std::string(LowerFunction) + "(" + operand + ") LIKE " + LowerFunction + "(", ") ESCAPE '!'"};
}

Param TSqliteDialect::ToParam(TFieldType type, std::string_view text) const {
    Param p;
    ToParamInto(type, text, p);
    return p;
}

void TSqliteDialect::ToParamInto(TFieldType type, std::string_view text, Param& out) const {
    const auto bytes = [&](Param::Kind kind) {
        out.kind = kind;
        out.s.assign(text);
    };
    if (BindBytesOrNumber(type, text, out)) return;
    switch (type) {
        case ftBoolean: {
            if (SameText(text, "true") || text == "1") return SetInt(out, 1);
            if (SameText(text, "false") || text == "0") return SetInt(out, 0);
            std::int64_t i = 0;  // a number other than 0 and 1 that the column held
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
            if (ec == std::errc() && p == text.data() + text.size() && !text.empty()) return SetInt(out, i);
            break;
        }
        case ftBCD: {
            std::int64_t i = 0;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
            if (ec == std::errc() && p == text.data() + text.size() && !text.empty()) return SetInt(out, i);
            double v = 0;
            if (TryTextToFloat(text, v)) return SetFloat(out, v);
            break;
        }
        case ftDate:
        case ftTime:
        case ftDateTime: {
            // Stored as the ISO text; a text already laid out so needs no parse.
            const IsoKind kind = IsoKindOf(type);
            if (!HasIsoLayout(text, kind) && TryIsoToCanonical(text, kind, out.s)) {
                out.kind = Param::Text;
                return;
            }
            break;
        }
        default:
            break;
    }
    bytes(Param::Text);
}

bool TSqliteDialect::NullsFirstAscending() const { return true; }
bool TSqliteDialect::StrictColumnTypes() const { return false; }
bool TSqliteDialect::IndexesEndInRowIdentity() const { return true; }
std::string TSqliteDialect::NoIndexClause() const { return " NOT INDEXED"; }

// A text stored in a blob column counts its bytes too.
std::string TSqliteDialect::ByteLength(const std::string& expr) const {
    return "length(CAST(" + expr + " AS BLOB))";
}

std::string TSqliteDialect::RowIdExpression(const TableInfo& table) const {
    // Also for a table with a primary key: every index carries the rowid, so it is
    // the cheapest tie-breaker and stays put when a key column is edited.
    if (!table.HasRowId) return "";
    return RowIdName(table);
}

std::string TSqliteDialect::RowIdName(const TableInfo& table) {
    for (const char* name : {"_rowid_", "rowid", "oid"}) {
        bool taken = false;
        for (const ColumnInfo& c : table.Columns) taken = taken || SameText(c.Name, name);
        if (!taken) return name;
    }
    return "";
}

}  // namespace engines::sqlite
