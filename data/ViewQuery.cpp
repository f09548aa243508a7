#include "ViewQuery.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "DateUtil.h"
#include "DbError.h"
#include "NumText.h"
#include "StrUtils.h"

using engines::ColumnInfo;
using engines::Param;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An exact match wins over one that differs only in letter case (PostgreSQL tables may
// hold both "a" and "A").
const ColumnInfo* FindColumn(const engines::TableInfo& table, std::string_view name) {
    for (const auto& c : table.Columns)
        if (c.Name == name) return &c;
    for (const auto& c : table.Columns)
        if (SameText(c.Name, name)) return &c;
    return nullptr;
}

[[noreturn]] void BadValue(std::string_view literal, const ColumnInfo& col, const char* expected) {
    throw EDatabaseError("'" + std::string(literal) + "' is not a valid value for field '" + col.Name +
                         "' (" + expected + " is expected)");
}

bool ParseInt(std::string_view s, std::int64_t& v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

// An exact decimal: optional sign, digits with at most one ".", at least one digit.
bool IsDecimalText(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// The literal as a bound value of the column's type.
Param ConvertLiteral(const ColumnInfo& col, const std::string& literal, const engines::Dialect& dialect) {
    const std::string_view t = TrimSpace(literal);
    switch (col.Type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
            return dialect.ToParam(col.Type, literal);
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint: {
            std::int64_t v;
            if (col.Type == ftSmallint) {
                if (!ParseInt(t, v) || v < -32768 || v > 32767)
                    BadValue(literal, col, "an integer from -32768 to 32767");
            } else if (col.Type == ftWord) {
                if (!ParseInt(t, v) || v < 0 || v > 65535)
                    BadValue(literal, col, "an integer from 0 to 65535");
            } else if (!ParseInt(t, v)) {
                BadValue(literal, col, "an integer");
            }
            return dialect.ToParam(col.Type, std::to_string(v));
        }
        case ftFloat:
        case ftCurrency: {
            // Bound as the parsed double itself: a detour through text could round it.
            double v;
            if (!TryTextToFloat(t, v) || !std::isfinite(v)) BadValue(literal, col, "a number");
            return Param::MakeFloat(v);
        }
        case ftBCD: {
            if (!IsDecimalText(t)) BadValue(literal, col, "a decimal number");
            std::string_view d = t;
            if (d.front() == '+') d.remove_prefix(1);
            return dialect.ToParam(col.Type, d);
        }
        case ftBoolean: {
            bool v;
            if (SameText(t, "true") || t == "1") {
                v = true;
            } else if (SameText(t, "false") || t == "0") {
                v = false;
            } else {
                BadValue(literal, col, "True or False");
            }
            return dialect.ToParam(col.Type, v ? "True" : "False");
        }
        case ftDate:
        case ftTime:
        case ftDateTime: {
            // Bound as the canonical ISO text: what SQLite stores, and what PostgreSQL parses.
            const IsoKind kind = IsoKindOf(col.Type);
            TDateTime v;
            if (!TryIsoToDateTime(t, kind, v))
                BadValue(literal, col,
                         kind == IsoKind::Date   ? "a date YYYY-MM-DD"
                         : kind == IsoKind::Time ? "a time HH:MM:SS"
                                                 : "a date and time YYYY-MM-DD HH:MM:SS");
            return dialect.ToParam(col.Type, DateTimeToIso(v, kind));
        }
        default:
            throw EDatabaseError("Field '" + col.Name + "' cannot be compared in a filter");
    }
}

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The smallest text above every text that begins with prefix, in byte order; none when
// the prefix is all 0xFF bytes. Incrementing the last byte is exact for any bytes; but
// when that would turn valid UTF-8 into invalid text (a last byte 0x7F or 0xBF), the
// last character is incremented instead, since PostgreSQL refuses invalid UTF-8 and UTF-8
// byte order is code point order.
std::optional<std::string> PrefixUpperBound(std::string_view prefix) {
    std::string b(prefix);
    while (!b.empty() && static_cast<unsigned char>(b.back()) == 0xFF) b.pop_back();
    if (b.empty()) return std::nullopt;
    b.back() = static_cast<char>(static_cast<unsigned char>(b.back()) + 1);
    if (!IsValidUtf8(prefix) || IsValidUtf8(b)) return b;

    std::string s(prefix);
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const std::string_view ch(s.data() + start, s.size() - start);
        char32_t cp = static_cast<unsigned char>(ch[0]);
        if (ch.size() > 1) {
            cp &= ch.size() == 2 ? 0x1F : ch.size() == 3 ? 0x0F : 0x07;
            for (std::size_t k = 1; k < ch.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
        }
        s.resize(start);
        if (cp == 0x10FFFF) continue;  // nothing above it: increment the character before
        ++cp;
        if (cp == 0xD800) cp = 0xE000;
        AppendUtf8(s, cp);
        return s;
    }
    return std::nullopt;
}

// Reads the filter expression term by term; positions in messages count from 1.
class FilterParser {
public:
    FilterParser(std::string_view text, const engines::TableInfo& table, const engines::Dialect& dialect,
                 int firstPlaceholder)
        : text_(text), table_(table), dialect_(dialect), next_(firstPlaceholder) {}

    TSqlText Parse() {
        SkipBlanks();
        if (pos_ == text_.size()) return {};  // an empty expression filters nothing
        for (;;) {
            if (!out_.Sql.empty()) out_.Sql += " AND ";
            Term();
            SkipBlanks();
            if (pos_ == text_.size()) break;
            if (text_.size() - pos_ >= 3 && SameText(text_.substr(pos_, 3), "and") &&
                (pos_ + 3 == text_.size() || IsBlank(text_[pos_ + 3]) || text_[pos_ + 3] == '(')) {
                pos_ += 3;
                SkipBlanks();
                if (pos_ == text_.size()) Fail("'(' expected after AND");
            } else {
                Fail("AND or the end of the expression expected");
            }
        }
        return std::move(out_);
    }

private:
    [[noreturn]] void Fail(const std::string& what) const { FailAt(what, pos_); }
    [[noreturn]] void FailAt(const std::string& what, std::size_t at) const {
        throw EDatabaseError("Invalid filter expression at position " + std::to_string(at + 1) + ": " + what);
    }
    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }

    void Term() {
        if (AtEnd() || text_[pos_] != '(') Fail("'(' expected");
        ++pos_;
        SkipBlanks();
        const ColumnInfo& col = FieldName();
        SkipBlanks();
        const std::string op = Operator();
        SkipBlanks();
        const std::string literal = Literal();
        SkipBlanks();
        if (AtEnd() || text_[pos_] != ')') Fail("')' expected");
        ++pos_;
        Emit(col, op, literal);
    }

    const ColumnInfo& FieldName() {
        if (AtEnd()) Fail("field name expected");
        if (text_[pos_] == '"') {
            // A quoted name, for names with blanks.
            const std::string name = Quoted('"', "unterminated field name");
            const ColumnInfo* col = FindColumn(table_, name);
            if (!col) throw EDatabaseError("Field '" + name + "' not found");
            return *col;
        }
        // A name runs to the next blank, as the filter bar writes it. A name glued to its
        // operator is found too, if the table has no field of the longer name.
        const std::size_t start = pos_;
        std::size_t end = start;
        while (end < text_.size() && !IsBlank(text_[end])) ++end;
        if (const ColumnInfo* col = FindColumn(table_, text_.substr(start, end - start))) {
            pos_ = end;
            return *col;
        }
        std::size_t stop = start;
        while (stop < end && std::string_view("<>=')").find(text_[stop]) == std::string_view::npos) ++stop;
        if (stop == start) Fail("field name expected");
        const std::string_view name = text_.substr(start, stop - start);
        const ColumnInfo* col = FindColumn(table_, name);
        if (!col) throw EDatabaseError("Field '" + std::string(name) + "' not found");
        pos_ = stop;
        return *col;
    }

    std::string Operator() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != '\'') ++pos_;
        const std::string op(text_.substr(start, pos_ - start));
        if (op.empty()) FailAt("operator expected", start);
        if (op != "<" && op != "<=" && op != "=" && op != "<>" && op != ">=" && op != ">")
            FailAt("unknown operator '" + op + "'", start);
        return op;
    }

    std::string Literal() {
        if (AtEnd() || text_[pos_] != '\'') Fail("quoted value expected");
        return Quoted('\'', "unterminated quoted value");
    }

    // The text between the quote at pos_ and its closing quote; two quotes stand for one.
    std::string Quoted(char quote, const char* unterminated) {
        const std::size_t start = pos_++;
        std::string value;
        for (;;) {
            if (AtEnd()) FailAt(unterminated, start);
            if (text_[pos_] == quote) {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == quote) {
                    value += quote;
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return value;
            }
            value += text_[pos_++];
        }
    }

    std::string Bind(Param p) {
        out_.Params.push_back(std::move(p));
        return dialect_.Placeholder(next_++);
    }

    void Emit(const ColumnInfo& col, const std::string& op, const std::string& literal) {
        const std::string name = dialect_.QuoteIdent(col.Name);
        const bool text = IsTextType(col.Type) && col.Type != ftMemo;
        // Only the ordering comparisons need the byte-order collation where equality under a
        // deterministic collation is byte equality already, and so keeps the column's index.
        const std::string ordered = text && !col.ByteOrdered ? name + dialect_.ByteOrderCollation() : name;
        if (text && (op == "=" || op == "<>") && literal.size() >= 2 && literal.back() == '*') {
            // A prefix test as a range, so that an index on the column serves it. NULL fails
            // both bounds, so a null never passes either form.
            const std::string_view prefix(literal.data(), literal.size() - 1);
            const std::optional<std::string> upper = PrefixUpperBound(prefix);
            const std::string lo = Bind(dialect_.ToParam(col.Type, prefix));
            if (op == "=") {
                out_.Sql += "(" + ordered + " >= " + lo;
                if (upper) out_.Sql += " AND " + ordered + " < " + Bind(dialect_.ToParam(col.Type, *upper));
            } else {
                out_.Sql += "(" + ordered + " < " + lo;
                if (upper) out_.Sql += " OR " + ordered + " >= " + Bind(dialect_.ToParam(col.Type, *upper));
            }
            out_.Sql += ")";
            return;
        }
        Param value = ConvertLiteral(col, literal, dialect_);
        // A plain comparison with NULL is never true, so no null passes.
        const bool equality = (op == "=" || op == "<>") && !dialect_.EqualityNeedsByteOrder();
        out_.Sql += "(" + (equality ? name : ordered) + " " + op + " " + Bind(std::move(value)) + ")";
    }

    std::string_view text_;
    const engines::TableInfo& table_;
    const engines::Dialect& dialect_;
    int next_;
    std::size_t pos_ = 0;
    TSqlText out_;
};

}  // namespace

TSqlText CompileFilter(std::string_view expression, const engines::TableInfo& table,
                       const engines::Dialect& dialect, int firstPlaceholder) {
    return FilterParser(expression, table, dialect, firstPlaceholder).Parse();
}

// ---------------------------------------------------------------------------------------

TViewQuery::TViewQuery(const engines::Dialect& dialect, const engines::TableInfo& table,
                       std::vector<std::string> indexColumns, bool descending, std::string_view filter)
    : dialect_(dialect), table_(table), indexColumns_(indexColumns), descending_(descending) {
    auto keyPosition = [&](const std::string& name) -> int {
        for (std::size_t i = 0; i < keyCols_.size(); ++i)
            if (keyCols_[i].Name == name) return static_cast<int>(i);
        return -1;
    };
    const auto addColumn = [&](const ColumnInfo& col) {
        keyCols_.push_back(col);
        keyExprs_.push_back(dialect.QuoteIdent(col.Name));
        keyTableColumns_.push_back(static_cast<int>(&col - table.Columns.data()));
    };
    for (const auto& name : indexColumns) {
        const ColumnInfo* col = FindColumn(table, name);
        if (!col) throw EDatabaseError("Field '" + name + "' not found");
        if (keyPosition(col->Name) < 0) addColumn(*col);
    }

    // The row identity. On SQLite the rowid is preferred: every index carries it, so the
    // tie-breaker costs nothing. A single INTEGER PRIMARY KEY column is the rowid itself.
    // A table as wide as the engine's result sets has no room for the rowid beside its
    // columns: there the primary key serves, or the table has no identity (read-only).
    std::vector<std::string> identityColumns;
    const std::string rowid = table.HasRowId ? dialect.RowIdExpression(table) : std::string();
    const ColumnInfo* rowidAlias = nullptr;
    if (table.HasRowId && table.KeyColumns.size() == 1) {
        const ColumnInfo* pk = FindColumn(table, table.KeyColumns[0]);
        if (pk && pk->Type == ftAutoInc) rowidAlias = pk;
    }
    if (rowidAlias) {
        identityColumns.push_back(rowidAlias->Name);
    } else if (!rowid.empty() && WidestSelect() < dialect.MaxResultColumns()) {
        ColumnInfo col;
        col.Name = rowid;
        col.Type = ftAutoInc;
        col.NotNull = true;
        identityPositions_.push_back(static_cast<int>(keyCols_.size()));
        identityExprs_.push_back(rowid);
        keyCols_.push_back(col);
        keyExprs_.push_back(rowid);
        keyTableColumns_.push_back(-1);
    } else {
        identityColumns = table.KeyColumns;
        // Still the order's last word, so that pages read by OFFSET keep their places.
        if (identityColumns.empty())
            orderTail_ = !rowid.empty() ? rowid : !keyCols_.empty() ? dialect.OrderTieBreaker(table) : "";
    }
    for (const auto& name : identityColumns) {
        const ColumnInfo* col = FindColumn(table, name);
        if (!col) throw EDatabaseError("Field '" + name + "' not found");
        int pos = keyPosition(col->Name);
        if (pos < 0) {
            pos = static_cast<int>(keyCols_.size());
            addColumn(*col);
        }
        // Primary key columns hold no NULL (a rowid alias, SQLite WITHOUT ROWID tables and
        // PostgreSQL enforce it), which lets paging use the simple comparison.
        keyCols_[pos].NotNull = true;
        identityPositions_.push_back(pos);
        identityExprs_.push_back(dialect.QuoteIdent(col->Name));
    }

    PlaceKeyColumns();
    filterText_ = std::string(filter);
    filter_ = CompileFilter(filter, table, dialect, 1);
}

std::unique_ptr<TViewQuery> TViewQuery::Reversed() const {
    auto q = std::make_unique<TViewQuery>(dialect_, table_, indexColumns_, !descending_, filterText_);
    q->preview_ = preview_;
    return q;
}

int TViewQuery::ColumnCount() const { return static_cast<int>(table_.Columns.size()); }

int TViewQuery::KeyWidth() const { return static_cast<int>(keyCols_.size()); }

bool TViewQuery::KeyReadFromItsColumn(std::size_t i, bool mayPreview) const {
    // Read as compared (with a collation) or cut short for a preview, it is a value of its own.
    const TFieldType type = keyCols_[i].Type;
    return keyTableColumns_[i] >= 0 && KeyOperand(i) == keyExprs_[i] &&
           !(mayPreview && (IsMemoType(type) || IsBinaryType(type)));
}

void TViewQuery::PlaceKeyColumns() {
    for (const bool preview : {false, true}) {
        std::vector<int>& at = keyResultColumns_[preview];
        at.clear();
        int next = ColumnCount();
        for (std::size_t i = 0; i < keyCols_.size(); ++i)
            at.push_back(KeyReadFromItsColumn(i, preview) ? keyTableColumns_[i] : next++);
    }
}

int TViewQuery::KeyResultColumn(int i) const {
    return keyResultColumns_[preview_][static_cast<std::size_t>(i)];
}

int TViewQuery::WidestSelect() const {
    int width = ColumnCount();
    for (std::size_t i = 0; i < keyCols_.size(); ++i) width += KeyReadFromItsColumn(i, true) ? 0 : 1;
    return width;
}

const std::vector<int>& TViewQuery::IdentityKeyPositions() const { return identityPositions_; }

const std::vector<std::string>& TViewQuery::IdentityExpressions() const { return identityExprs_; }

std::string TViewQuery::KeyOperand(std::size_t i) const {
    return IsTextType(keyCols_[i].Type) && !keyCols_[i].ByteOrdered
               ? keyExprs_[i] + dialect_.ByteOrderCollation()
               : keyExprs_[i];
}

std::string TViewQuery::KeyEqualOperand(std::size_t i) const {
    // Equality needs no collation where a deterministic one is equal only on equal bytes.
    return dialect_.EqualityNeedsByteOrder() ? KeyOperand(i) : keyExprs_[i];
}

std::string TViewQuery::OrderBy(bool reverse) const {
    // Exactly what an index on the key columns delivers, scanned forwards or backwards:
    // no NULLS FIRST/LAST, so nulls sit where the engine's index puts them.
    if (keyCols_.empty() && orderTail_.empty()) return {};
    const bool desc = descending_ != reverse;
    std::string sql = " ORDER BY ";
    for (std::size_t i = 0; i < keyCols_.size(); ++i) {
        if (i) sql += ", ";
        sql += KeyOperand(i);
        if (desc) sql += " DESC";
    }
    if (!orderTail_.empty()) sql += (keyCols_.empty() ? "" : ", ") + orderTail_ + (desc ? " DESC" : "");
    return sql;
}

std::vector<TViewQuery::KeyArm> TViewQuery::KeyArms(const std::vector<Param>& key, bool reverse) const {
    const bool desc = descending_ != reverse;
    // Where nulls come in this scan: an index scanned backwards reverses the null position too.
    const bool nullsFirst = dialect_.NullsFirstAscending() != desc;
    const auto nullable = [&](std::size_t i) { return !keyCols_[i].NotNull; };
    const auto equalPrefix = [&](std::size_t i) {
        KeyArm arm;
        for (std::size_t j = 0; j < i; ++j)
            arm.push_back({key[j].kind == Param::Null ? KeyTerm::IsNull : KeyTerm::Equal, j});
        return arm;
    };

    bool anyNullValue = false;
    for (const auto& p : key) anyNullValue = anyNullValue || p.kind == Param::Null;

    // An OR of these would make the engine scan the index from one end and filter, so
    // each stays a range of its own (an equality prefix and one bound), and the page query
    // reads each arm through the index and merges them.
    std::vector<KeyArm> arms;
    if (!anyNullValue) {
        // One row-value comparison, which an index serves as a range. A NULL in a row makes
        // it unknown, which is right where nulls come first (they lie before the key); where
        // nulls come last, the rows with a NULL after an equal lead are arms of their own.
        arms.push_back({{KeyTerm::RowAfter, 0}});
        if (!nullsFirst) {
            for (std::size_t i = 0; i < key.size(); ++i) {
                if (!nullable(i)) continue;
                KeyArm arm = equalPrefix(i);
                arm.push_back({KeyTerm::IsNull, i});
                arms.push_back(std::move(arm));
            }
        }
        return arms;
    }
    // The general chain: equal on the first i columns and after on column i.
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i].kind == Param::Null) {
            // Nothing comes after NULL where nulls come last; every value where they come first.
            if (!nullsFirst || !nullable(i)) continue;
            KeyArm arm = equalPrefix(i);
            arm.push_back({KeyTerm::IsNotNull, i});
            arms.push_back(std::move(arm));
            continue;
        }
        KeyArm arm = equalPrefix(i);
        arm.push_back({KeyTerm::After, i});
        arms.push_back(std::move(arm));
        if (!nullsFirst && nullable(i)) {
            KeyArm nulls = equalPrefix(i);
            nulls.push_back({KeyTerm::IsNull, i});
            arms.push_back(std::move(nulls));
        }
    }
    return arms;
}

std::string TViewQuery::ArmSql(const KeyArm& arm, const std::vector<Param>& key, bool reverse,
                               TSqlText& q) const {
    const char* after = descending_ != reverse ? " < " : " > ";
    // Placeholders are bound in text order ("?" counts by position).
    auto bind = [&](const Param& p) {
        q.Params.push_back(p);
        return dialect_.Placeholder(static_cast<int>(q.Params.size()));
    };
    std::string sql;
    for (const KeyTerm& t : arm) {
        if (!sql.empty()) sql += " AND ";
        switch (t.Kind) {
            case KeyTerm::Equal:
                sql += KeyEqualOperand(t.Col) + " = " + bind(key[t.Col]);
                break;
            case KeyTerm::IsNull:
                sql += keyExprs_[t.Col] + " IS NULL";
                break;
            case KeyTerm::IsNotNull:
                sql += keyExprs_[t.Col] + " IS NOT NULL";
                break;
            case KeyTerm::After:
                sql += KeyOperand(t.Col) + after + bind(key[t.Col]);
                break;
            case KeyTerm::RowAfter: {
                std::string lhs, rhs;
                for (std::size_t i = 0; i < key.size(); ++i) {
                    if (i) lhs += ", ", rhs += ", ";
                    lhs += KeyOperand(i);
                    rhs += bind(key[i]);
                }
                sql += key.size() == 1 ? lhs + after + rhs : "(" + lhs + ")" + after + "(" + rhs + ")";
                break;
            }
        }
    }
    return sql;
}

std::string TViewQuery::ArmWhere(const KeyArm* arm, const std::vector<Param>& key, bool reverse,
                                 TSqlText& q) const {
    const std::string filter = FilterSql(q);
    if (!arm) return filter.empty() ? "" : " WHERE " + filter;
    const std::string pred = arm->empty() ? "1 = 0" : ArmSql(*arm, key, reverse, q);
    return filter.empty() ? " WHERE " + pred : " WHERE (" + filter + ") AND (" + pred + ")";
}

void TViewQuery::RequireIdentity(const std::vector<Param>& key) const {
    if (identityPositions_.empty())
        throw std::logic_error("keyset paging needs a row identity; table " + table_.Name + " has none");
    if (key.size() != keyCols_.size()) throw std::logic_error("key has the wrong number of values");
}

std::string TViewQuery::FilterSql(TSqlText& q) const {
    // The filter again for each use, its placeholders numbered on.
    if (filter_.Sql.empty()) return {};
    TSqlText f = q.Params.empty()
                     ? filter_
                     : CompileFilter(filterText_, table_, dialect_, static_cast<int>(q.Params.size()) + 1);
    q.Params.insert(q.Params.end(), f.Params.begin(), f.Params.end());
    return std::move(f.Sql);
}

std::string TViewQuery::WhereWith(const std::string& cond, const Param* value, TSqlText& q) const {
    const std::string filter = FilterSql(q);
    std::string c = cond;
    if (value) {
        q.Params.push_back(*value);
        const auto at = c.find("?v");
        if (at != std::string::npos)
            c.replace(at, 2, dialect_.Placeholder(static_cast<int>(q.Params.size())));
    }
    if (filter.empty()) return c.empty() ? std::string() : " WHERE " + c;
    return " WHERE " + filter + (c.empty() ? "" : " AND " + c);
}

std::string TViewQuery::From() const { return " FROM " + dialect_.QuoteIdent(table_.Name); }

std::string TViewQuery::SelectList(bool keysAsCompared) const {
    std::string sql;
    for (const auto& c : table_.Columns) {
        std::string col = dialect_.QuoteIdent(c.Name);
        if (preview_ && IsMemoType(c.Type))
            col = "substr(CAST(" + col + " AS " + dialect_.TextTypeName() + "), 1, " + std::to_string(PreviewBytes) + ")";
        else if (preview_ && IsBinaryType(c.Type))
            col = "CASE WHEN " + col + " IS NULL THEN NULL ELSE '' END";
        sql += (sql.empty() ? "" : ", ") + col;
    }
    // A key column that is a table column read as it is comes from there, which keeps
    // a table as wide as the engine's result sets readable.
    for (std::size_t i = 0; i < keyExprs_.size(); ++i)
        if (keyResultColumns_[preview_][i] >= ColumnCount())
            sql += (sql.empty() ? "" : ", ") + (keysAsCompared ? KeyOperand(i) : keyExprs_[i]);
    return sql;
}

TSqlText TViewQuery::Select(const std::vector<Param>* key, bool reverse, std::int64_t limit,
                            std::int64_t offset) const {
    const std::string from = From();
    const std::string limitSql = limit > 0 ? " LIMIT " + std::to_string(limit) : "";
    TSqlText q;
    if (key && GroupKeyset(*key, limit)) return SelectAfterInGroups(*key, reverse, limit);
    std::vector<KeyArm> arms = key ? KeyArms(*key, reverse) : std::vector<KeyArm>();
    if (arms.size() > 1) {
        // Each arm is an index range read in the order, at most limit rows of it; the arms
        // are disjoint, so the first limit rows of their union sorted by the key are the
        // page, and at most arms x limit rows are sorted whatever the table's size. The
        // outer order names the key columns by position, selected as compared (with their
        // collation) so that the union sorts them as the index does.
        std::vector<std::string> parts;
        for (const KeyArm& arm : arms)
            parts.push_back("SELECT " + SelectList(true) + from + ArmWhere(&arm, *key, reverse, q) +
                            OrderBy(reverse) + limitSql);
        q.Sql = UnionOfArms(parts, reverse, limit);
        return q;
    }
    q.Sql = "SELECT " + SelectList(false) + from;
    if (key) {
        if (arms.empty()) arms.emplace_back();  // nothing comes after key
        q.Sql += ArmWhere(&arms[0], *key, reverse, q);
    } else {
        q.Sql += ArmWhere(nullptr, {}, reverse, q);
    }
    q.Sql += OrderBy(reverse);
    if (limit > 0) {
        q.Sql += limitSql;
    } else if (offset > 0) {
        q.Sql += " LIMIT 9223372036854775807";  // "no limit" in words both engines accept
    }
    if (offset > 0) q.Sql += " OFFSET " + std::to_string(offset);
    return q;
}

std::string TViewQuery::UnionOfArms(const std::vector<std::string>& arms, bool reverse,
                                    std::int64_t limit) const {
    std::string sql;
    for (std::size_t a = 0; a < arms.size(); ++a)
        sql += (a ? " UNION ALL SELECT * FROM (" : "SELECT * FROM (") + arms[a] + ") AS " +
               dialect_.QuoteIdent("arm" + std::to_string(a));
    sql += " ORDER BY ";
    for (std::size_t i = 0; i < keyExprs_.size(); ++i) {
        if (i) sql += ", ";
        sql += std::to_string(KeyResultColumn(static_cast<int>(i)) + 1);
        if (descending_ != reverse) sql += " DESC";
    }
    if (limit > 0) sql += " LIMIT " + std::to_string(limit);
    return sql;
}

TSqlText TViewQuery::SelectFirst(std::int64_t limit) const { return Select(nullptr, false, limit, 0); }

TSqlText TViewQuery::SelectFirstAlongIdentity(std::int64_t span, std::int64_t limit) const {
    const std::string noIndex = dialect_.NoIndexClause();
    if (filter_.Sql.empty() || noIndex.empty() || keyCols_.size() != 1 || identityPositions_.size() != 1 ||
        span <= 0 || limit <= 0)
        return {};
    // Only where the large values come after every other column: the walk reads the filtered
    // columns of rows that do not pass, and a large value before them would be read through.
    bool large = false;
    for (const auto& c : table_.Columns) {
        if (IsMemoType(c.Type) || IsBinaryType(c.Type))
            large = true;
        else if (large)
            return {};
    }
    const std::string& id = keyExprs_[0];
    TSqlText q;
    q.Sql = "SELECT " + SelectList(false) + From() + noIndex + " WHERE (" + FilterSql(q) + ") AND " + id +
            (descending_ ? " > (SELECT max(" + id + ")" + From() + ") - "
                         : " < (SELECT min(" + id + ")" + From() + ") + ") +
            std::to_string(span) + OrderBy(false) + " LIMIT " + std::to_string(limit);
    return q;
}

TSqlText TViewQuery::SelectAfter(const std::vector<Param>& key, std::int64_t limit) const {
    RequireIdentity(key);
    return Select(&key, false, limit, 0);
}

TSqlText TViewQuery::SelectBefore(const std::vector<Param>& key, std::int64_t limit) const {
    RequireIdentity(key);
    return Select(&key, true, limit, 0);
}

TSqlText TViewQuery::SelectLast(std::int64_t limit) const {
    if (keyCols_.empty())
        throw std::logic_error("the last rows need an order; table " + table_.Name + " has none");
    return Select(nullptr, true, limit, 0);
}

TSqlText TViewQuery::SelectOffset(std::int64_t offset, std::int64_t limit) const {
    return Select(nullptr, false, limit, offset);
}

TSqlText TViewQuery::Count() const {
    TSqlText q;
    q.Sql = "SELECT COUNT(*) FROM " + dialect_.QuoteIdent(table_.Name);
    q.Params = filter_.Params;
    if (!filter_.Sql.empty()) q.Sql += " WHERE " + filter_.Sql;
    return q;
}

TSqlText TViewQuery::CountBefore(const std::vector<Param>& key) const {
    RequireIdentity(key);
    // The rows before key are those after it in the reversed order: a count per arm, so
    // that each is an index range as in the page queries.
    std::vector<KeyArm> arms = KeyArms(key, true);
    if (arms.empty()) arms.emplace_back();
    const std::string count = "SELECT COUNT(*) FROM " + dialect_.QuoteIdent(table_.Name);
    TSqlText q;
    if (arms.size() == 1) {
        q.Sql = count + ArmWhere(&arms[0], key, true, q);
        return q;
    }
    q.Sql = "SELECT ";
    for (std::size_t a = 0; a < arms.size(); ++a)
        q.Sql += (a ? " + (" : "(") + count + ArmWhere(&arms[a], key, true, q) + ")";
    return q;
}

TSqlText TViewQuery::FilterWhere() const {
    if (filter_.Sql.empty()) return {};
    return {"WHERE " + filter_.Sql, filter_.Params};
}

std::string TViewQuery::IdentityWhere(const std::vector<Param>& identity, TSqlText& q) const {
    if (identity.size() != identityExprs_.size() || identity.empty())
        throw std::logic_error("the identity has the wrong number of values");
    std::string sql = " WHERE ";
    for (std::size_t i = 0; i < identity.size(); ++i) {
        q.Params.push_back(identity[i]);
        sql += (i ? " AND " : "") + identityExprs_[i] + " = " +
               dialect_.Placeholder(static_cast<int>(q.Params.size()));
    }
    return sql;
}

std::string TViewQuery::Returning() const {
    std::string sql = " RETURNING ";
    for (std::size_t i = 0; i < identityExprs_.size(); ++i) sql += (i ? ", " : "") + identityExprs_[i];
    return sql;
}

TSqlText TViewQuery::SelectByIdentity(const std::vector<Param>& identity) const {
    TSqlText q;
    q.Sql = "SELECT " + SelectList(false) + From();
    q.Sql += IdentityWhere(identity, q);
    return q;
}

TSqlText TViewQuery::Insert(const std::vector<std::size_t>& columns, std::vector<Param> values) const {
    TSqlText q;
    q.Sql = "INSERT INTO " + dialect_.QuoteIdent(table_.Name);
    if (columns.empty()) {
        q.Sql += dialect_.EmptyInsertValues();
    } else {
        std::string names, placeholders;
        for (std::size_t n = 0; n < columns.size(); ++n) {
            names += (n ? ", " : "") + dialect_.QuoteIdent(table_.Columns[columns[n]].Name);
            placeholders += (n ? ", " : "") + dialect_.Placeholder(static_cast<int>(n + 1));
        }
        q.Sql += " (" + names + ") VALUES (" + placeholders + ")";
        q.Params = std::move(values);
    }
    q.Sql += Returning();
    return q;
}

TSqlText TViewQuery::Update(const std::vector<std::size_t>& columns, std::vector<Param> values,
                            const std::vector<Param>& identity) const {
    TSqlText q;
    q.Params = std::move(values);
    q.Sql = "UPDATE " + dialect_.QuoteIdent(table_.Name) + " SET ";
    for (std::size_t n = 0; n < columns.size(); ++n)
        q.Sql += (n ? ", " : "") + dialect_.QuoteIdent(table_.Columns[columns[n]].Name) + " = " +
                 dialect_.Placeholder(static_cast<int>(n + 1));
    q.Sql += IdentityWhere(identity, q);
    if (dialect_.UpdateReturning()) q.Sql += Returning();
    return q;
}

TSqlText TViewQuery::Delete(const std::vector<Param>& identity) const {
    TSqlText q;
    q.Sql = "DELETE" + From();
    q.Sql += IdentityWhere(identity, q);
    return q;
}

TSqlText TViewQuery::DeleteAll() const { return {"DELETE" + From(), {}}; }

TSqlText TViewQuery::IdentityBounds() const {
    if (identityExprs_.size() != 1) throw std::logic_error("bounds need a one-column identity");
    // Each aggregate alone, so that both engines answer it from an end of the index.
    const std::string& id = identityExprs_[0];
    return {"SELECT (SELECT min(" + id + ")" + From() + "), (SELECT max(" + id + ")" + From() + ")", {}};
}

TSqlText TViewQuery::SampleKeys(double percent) const {
    const std::string sample = dialect_.SampleClause(percent);
    if (sample.empty() || keyCols_.empty()) return {};
    std::string keys;
    for (const std::string& e : keyExprs_) keys += (keys.empty() ? "" : ", ") + e;
    TSqlText q;
    q.Sql = "SELECT " + keys + From() + sample + WhereWith("", nullptr, q) + OrderBy(false);
    return q;
}
