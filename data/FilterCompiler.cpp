#include "FilterCompiler.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "DateUtil.h"
#include "DbError.h"
#include "NumText.h"
#include "StrUtils.h"
#include "Utf8Text.h"

using engines::ColumnInfo;
using engines::Param;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The escape character of the LIKE patterns that CONTAINS and STARTS bind.
constexpr char LikeEscape = engines::Dialect::LikeEscape;

// The text as a LIKE pattern whose own wildcards (and the escape) match themselves.
std::string LikePattern(std::string_view text) {
    std::string pattern;
    pattern.reserve(text.size());
    for (const char ch : text) {
        if (ch == '%' || ch == '_' || ch == LikeEscape) pattern += LikeEscape;
        pattern += ch;
    }
    return pattern;
}

// Where an unquoted name glued to what follows it ends.
constexpr const char* NameStopChars = "<>=')";

[[noreturn]] void BadValue(std::string_view literal, const ColumnInfo& col, const char* expected) {
    throw EDatabaseError("'" + std::string(literal) + "' is not a valid value for field '" + col.Name +
                         "' (" + expected + " is expected)");
}

// Fails on empty text, on anything left after the digits and on values beyond 64 bits.
bool ParseInt(std::string_view s, std::int64_t& v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

// An exact decimal: optional sign, digits with at most one ".", at least one digit.
bool IsDecimalText(std::string_view s) {
    // "-.5" and "12." pass; "." has no digit and "1e3" has a letter, so both fail.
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

// 36 characters: hex digits in groups of 8, 4, 4, 4 and 12 between hyphens.
bool IsGuidText(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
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
            std::string canonical;
            if (!TryIsoToCanonical(t, kind, canonical))
                BadValue(literal, col,
                         kind == IsoKind::Date   ? "a date YYYY-MM-DD"
                         : kind == IsoKind::Time ? "a time HH:MM:SS"
                                                 : "a date and time YYYY-MM-DD HH:MM:SS");
            return dialect.ToParam(col.Type, canonical);
        }
        case ftGuid: {
            // Braces are the GUID's written form; the engines store it without.
            std::string_view g = t;
            if (g.size() == 38 && g.front() == '{' && g.back() == '}') g = g.substr(1, 36);
            if (!IsGuidText(g)) BadValue(literal, col, "a GUID xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
            return dialect.ToParam(col.Type, g);
        }
        default:
            throw EDatabaseError("Field '" + col.Name + "' cannot be compared in a filter");
    }
}

bool IsValidUtf8(std::string_view s) {
    char32_t cp;
    for (std::size_t i = 0, n; i < s.size(); i += n)
        if ((n = DecodeUtf8(s, i, cp)) == 0) return false;
    return true;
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
    // The usual case: "Sha" gives "Shb". Trailing FF bytes were dropped above because they cannot
    // grow, so "a" followed by FF gives "b".
    b.back() = static_cast<char>(static_cast<unsigned char>(b.back()) + 1);
    // A prefix that was not valid UTF-8 to begin with keeps the bytewise result, as there are no
    // characters to count up.
    if (!IsValidUtf8(prefix) || IsValidUtf8(b)) return b;

    // Example: the bytes C3 BF would become C3 C0, which is invalid. Decoded they are code point
    // FF hex; the next one, 100 hex, is written as C4 80.
    std::string s(prefix);
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const std::string_view ch(s.data() + start, s.size() - start);
        char32_t cp = static_cast<unsigned char>(ch[0]);
        if (ch.size() > 1) {
            // Strips the length marks from the lead byte: five, four or three payload bits remain
            // for two, three or four bytes.
            cp &= ch.size() == 2 ? 0x1F : ch.size() == 3 ? 0x0F : 0x07;
            for (std::size_t k = 1; k < ch.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
        }
        // ch points into s, so the character must be decoded before it is cut off here.
        s.resize(start);
        if (cp == 0x10FFFF) continue;  // nothing above it: increment the character before
        ++cp;
        // Code points D800 to DFFF hex are surrogates, which UTF-8 does not allow, so the count
        // jumps over them.
        if (cp == 0xD800) cp = 0xE000;
        AppendUtf8(s, cp);
        return s;
    }
    return std::nullopt;
}

// Reads the filter expression term by term; positions in messages count from 1.
class FilterParser {
public:
    // Keeps a view of the text and a reference to the table, so both must outlive the parser.
    FilterParser(std::string_view text, const engines::TableInfo& table) : text_(text), table_(table) {}

    TFilterConditions Parse() {
        SkipBlanks();
        if (pos_ == text_.size()) return {};  // an empty expression filters nothing
        for (;;) {
            Term();
            SkipBlanks();
            if (pos_ == text_.size()) break;
            // AND counts in any case, but it must be followed by a blank, a bracket or the end, so
            // "ANDY" is not taken for it.
            if (text_.size() - pos_ >= 3 && SameText(text_.substr(pos_, 3), "and") &&
                (pos_ + 3 == text_.size() || IsBlank(text_[pos_ + 3]) || text_[pos_ + 3] == '(')) {
                pos_ += 3;
                SkipBlanks();
                // Without this test the loop would call Term at the end of the text and report a
                // missing bracket without mentioning AND.
                if (pos_ == text_.size()) Fail("'(' expected after AND");
            } else {
                Fail("AND or the end of the expression expected");
            }
        }
        // Moves the result out, so a parser object serves for one call.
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
        TFilterCondition& c = out_.emplace_back();
        c.Field = FieldName().Name;
        SkipBlanks();
        c.Op = Operator();
        SkipBlanks();
        if (!IsNullTest(c.Op)) {
            c.Value = Literal();
            SkipBlanks();
        }
        if (AtEnd() || text_[pos_] != ')') Fail("')' expected");
        ++pos_;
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
        // First try: everything up to the next blank, so a field whose name contains an operator
        // sign is found whole.
        std::size_t end = start;
        while (end < text_.size() && !IsBlank(text_[end])) ++end;
        if (const ColumnInfo* col = FindColumn(table_, text_.substr(start, end - start))) {
            pos_ = end;
            return *col;
        }
        // Second try, for a name glued to its operator. In (Price>= '5') the text "Price>=" names
        // no field, so the name ends at ">" and pos_ is left there for Operator to read ">=".
        std::size_t stop = start;
        while (stop < end && std::string_view(NameStopChars).find(text_[stop]) == std::string_view::npos)
            ++stop;
        if (stop == start) Fail("field name expected");
        const std::string_view name = text_.substr(start, stop - start);
        const ColumnInfo* col = FindColumn(table_, name);
        if (!col) throw EDatabaseError("Field '" + std::string(name) + "' not found");
        pos_ = stop;
        return *col;
    }

    // A comparison's signs run to the first other character, so that a number may follow
    // them unspaced; a word operator runs to a blank, IS and NOT take the words after them.
    TFilterOperator Operator() {
        const std::size_t start = pos_;
        const auto isSign = [](char c) { return c == '<' || c == '>' || c == '='; };
        const bool signs = !AtEnd() && isSign(text_[pos_]);
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != '\'' && text_[pos_] != ')' &&
               (!signs || isSign(text_[pos_])))
            ++pos_;
        std::string op(text_.substr(start, pos_ - start));
        if (op.empty()) FailAt("operator expected", start);
        while (SameText(op, "IS") || SameText(op, "IS NOT")) {
            SkipBlanks();
            const std::size_t word = pos_;
            while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            if (pos_ == word) FailAt("NULL expected after " + UpperText(op), word);
            op += " " + std::string(text_.substr(word, pos_ - word));
        }
        const std::optional<TFilterOperator> known = FilterOperatorOf(op);
        if (!known) FailAt("unknown operator '" + op + "'", start);
        return *known;
    }

    // A quoted value, or a number as it stands.
    std::string Literal() {
        if (!AtEnd() && text_[pos_] == '\'') return Quoted('\'', "unterminated quoted value");
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != ')') ++pos_;
        const std::string number(text_.substr(start, pos_ - start));
        double v;
        if (number.empty() || !TryTextToFloat(number, v)) FailAt("quoted value or number expected", start);
        return number;
    }

    // The text between the quote at pos_ and its closing quote; two quotes stand for one.
    std::string Quoted(char quote, const char* unterminated) {
        // Remembers the opening quote, so an unterminated text is reported where it began and not
        // at the end of the expression.
        const std::size_t start = pos_++;
        std::string value;
        for (;;) {
            if (AtEnd()) FailAt(unterminated, start);
            if (text_[pos_] == quote) {
                // Must be tested before the closing quote: in 'O''Brien' the second quote would
                // otherwise end the value after the O.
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

    std::string_view text_;
    const engines::TableInfo& table_;
    std::size_t pos_ = 0;
    TFilterConditions out_;
};

}  // namespace

// An exact match anywhere in the table wins over one that differs in case, so columns "Name" and
// "name" can both be reached. The pointer leads into the table's column list and is good while
// that list is unchanged; null means no such column.
const ColumnInfo* FindColumn(const engines::TableInfo& table, std::string_view name) {
    for (const auto& c : table.Columns)
        if (c.Name == name) return &c;
    for (const auto& c : table.Columns)
        if (SameText(c.Name, name)) return &c;
    return nullptr;
}

std::string_view FilterOperatorText(TFilterOperator op) {
    switch (op) {
        case TFilterOperator::LT:
            return "<";
        case TFilterOperator::LE:
            return "<=";
        case TFilterOperator::EQ:
            return "=";
        case TFilterOperator::NE:
            return "<>";
        case TFilterOperator::GE:
            return ">=";
        case TFilterOperator::GT:
            return ">";
        case TFilterOperator::Contains:
            return "CONTAINS";
        case TFilterOperator::Starts:
            return "STARTS";
        case TFilterOperator::IsNull:
            return "IS NULL";
        case TFilterOperator::NotNull:
            return "IS NOT NULL";
    }
    return "=";
}

const char* FilterOperatorWords(TFilterOperator op) {
    switch (op) {
        case TFilterOperator::LT:
            return "is below";
        case TFilterOperator::LE:
            return "is at most";
        case TFilterOperator::EQ:
            return "is";
        case TFilterOperator::NE:
            return "is not";
        case TFilterOperator::GE:
            return "is at least";
        case TFilterOperator::GT:
            return "is above";
        case TFilterOperator::Contains:
            return "contains";
        case TFilterOperator::Starts:
            return "starts with";
        case TFilterOperator::IsNull:
            return "is empty";
        case TFilterOperator::NotNull:
            return "is not empty";
    }
    return "is";
}

std::optional<TFilterOperator> FilterOperatorOf(std::string_view text) {
    for (const TFilterOperator op : AllFilterOperators)
        if (SameText(FilterOperatorText(op), text)) return op;
    return std::nullopt;
}

TFilterConditions ParseFilter(std::string_view expression, const engines::TableInfo& table) {
    return FilterParser(expression, table).Parse();
}

std::string FilterExpression(const TFilterConditions& conditions) {
    std::string out;
    for (const TFilterCondition& c : conditions) {
        if (!out.empty()) out += " AND ";
        // A name the parser would not read to its end unquoted is quoted.
        const bool plain = !c.Field.empty() && c.Field.front() != '"' &&
                           c.Field.find_first_of(std::string(" \t\r\n") + NameStopChars) == std::string::npos;
        out += "(" + (plain ? c.Field : "\"" + ReplaceAll(c.Field, "\"", "\"\"") + "\"") + " " +
               std::string(FilterOperatorText(c.Op));
        if (!IsNullTest(c.Op)) out += " '" + ReplaceAll(c.Value, "'", "''") + "'";
        out += ")";
    }
    return out;
}

std::string FilterInWords(const TFilterConditions& conditions) {
    std::string out;
    for (const TFilterCondition& c : conditions) {
        if (!out.empty()) out += " and ";
        double number;
        const bool numeric = TryTextToFloat(c.Value, number) && TrimSpace(c.Value) == c.Value;
        out += c.Field + " " + FilterOperatorWords(c.Op);
        if (!IsNullTest(c.Op)) out += " " + (numeric ? c.Value : "\"" + c.Value + "\"");
    }
    return out;
}

TFilter::TFilter(TFilterConditions conditions, const engines::TableInfo& table,
                 const engines::Dialect& dialect)
    : conditions_(std::move(conditions)) {
    // There is one more piece than there are values: the text before the first value, between
    // values and after the last. Sql depends on this.
    pieces_.emplace_back();
    for (TFilterCondition& c : conditions_) {
        const ColumnInfo* col = FindColumn(table, c.Field);
        if (!col) throw EDatabaseError("Field '" + c.Field + "' not found");
        // Conditions need not come from the parser, so the name is brought to the table's spelling
        // here as well.
        c.Field = col->Name;
        // True from the second condition on, since compiling one leaves text or a value behind.
        if (pieces_.size() > 1 || !pieces_[0].empty()) Text(" AND ");
        Compile(c, *col, dialect);
    }
}

void TFilter::Bind(Param value) {
    values_.push_back(std::move(value));
    // Opens the piece for the SQL that follows this value.
    pieces_.emplace_back();
}

void TFilter::BindEach(const std::string& sql, const Param& value) {
    for (std::size_t from = 0;;) {
        const std::size_t at = sql.find('?', from);
        Text(sql.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return;
        Bind(value);
        from = at + 1;
    }
}

void TFilter::CompareBytes(const ColumnInfo& col, const engines::Dialect& dialect, const std::string& name,
                           const std::string& op, const Param& value, bool negated) {
    // A value the column cannot hold is equal to none of its values: a negated test
    // passes every value there is, the others none.
    const std::string holds = dialect.ColumnHoldsValue(col);
    Text("(");
    if (!holds.empty()) {
        BindEach("(" + holds + ")", value);
        Text(" AND ");
    }
    Text(dialect.ByteOrderOperand(col, name) + " " + op + " ");
    BindEach(dialect.ByteOrderValue(col), value);
    if (op.find("LIKE") != std::string::npos) Text(" ESCAPE '!'");
    if (!holds.empty() && negated) {
        Text(" OR NOT ");
        BindEach("(" + holds + ")", value);
        Text(" AND " + name + " IS NOT NULL");
    }
    Text(")");
}

void TFilter::Compile(const TFilterCondition& c, const ColumnInfo& col, const engines::Dialect& dialect) {
    const std::string name = dialect.QuoteIdent(col.Name);
    const bool text = IsTextType(col.Type) && col.Type != ftMemo;
    const bool equality = c.Op == TFilterOperator::EQ || c.Op == TFilterOperator::NE;
    // Only the ordering comparisons need the byte-order collation where equality under a
    // deterministic collation is byte equality already, and so keeps the column's index.
    const std::string ordered = text ? dialect.ByteOrderOperand(col, name) : name;
    const std::string& literal = c.Value;
    const bool eq = c.Op == TFilterOperator::EQ;
    if (IsNullTest(c.Op)) {
        Text("(" + name + (c.Op == TFilterOperator::IsNull ? " IS NULL)" : " IS NOT NULL)"));
        return;
    }
    if (IsTextMatch(c.Op)) {
        if (!IsTextType(col.Type))
            throw EDatabaseError("Field '" + col.Name + "' is no text: " +
                                 (c.Op == TFilterOperator::Contains ? "contains" : "starts with") +
                                 " compares text only");
        std::string pattern = (c.Op == TFilterOperator::Contains ? "%" : "") + LikePattern(literal) + "%";
        const auto [before, after] = dialect.CaseFoldedLike(name);
        Text("(" + before);
        Bind(Param::MakeText(std::move(pattern)));
        Text(after + ")");
        return;
    }
    if (text && equality && literal.size() >= 2 && literal.back() == '*') {
        const std::string_view prefix(literal.data(), literal.size() - 1);
        if (dialect.PrefixAsLike()) {
            CompareBytes(col, dialect, name, eq ? "LIKE" : "NOT LIKE",
                         dialect.ToParam(col.Type, LikePattern(prefix) + "%"), !eq);
            return;
        }
        // A prefix test as a range, so that an index on the column serves it. NULL fails
        // both bounds, so a null never passes either form.
        const std::optional<std::string> upper = PrefixUpperBound(prefix);
        Text("(" + ordered + (eq ? " >= " : " < "));
        Bind(dialect.ToParam(col.Type, prefix));
        if (upper) {
            Text(eq ? " AND " + ordered + " < " : " OR " + ordered + " >= ");
            Bind(dialect.ToParam(col.Type, *upper));
        }
        Text(")");
        return;
    }
    Param value = ConvertLiteral(col, literal, dialect);
    // A plain comparison with NULL is never true, so no null passes.
    const bool plainEquality = equality && !dialect.EqualityNeedsByteOrder();
    if (text && !plainEquality) {
        CompareBytes(col, dialect, name, std::string(FilterOperatorText(c.Op)), value,
                     c.Op == TFilterOperator::NE);
        return;
    }
    Text("(" + name + " " + std::string(FilterOperatorText(c.Op)) + " ");
    Bind(std::move(value));
    Text(")");
}

// Placeholders are numbered after the values already in params: with two there, the first one here
// is number 3. Pass the dialect the filter was compiled for, as names and values are already in
// its form. Without conditions the result is empty and params stays unchanged, so the caller must
// leave out the WHERE or AND around it.
std::string TFilter::Sql(const engines::Dialect& dialect, std::vector<Param>& params) const {
    if (conditions_.empty()) return {};
    std::string sql = pieces_[0];
    for (std::size_t i = 0; i < values_.size(); ++i) {
        params.push_back(values_[i]);
        sql += dialect.Placeholder(static_cast<int>(params.size()));
        // Piece i + 1 is the text that stood after value i.
        sql += pieces_[i + 1];
    }
    return sql;
}

// Parsing and compiling use the same table, so a name found by the parser is found again by
// TFilter. An error in either step raises EDatabaseError and no filter is made.
TFilter CompileFilter(std::string_view expression, const engines::TableInfo& table,
                      const engines::Dialect& dialect) {
    return TFilter(ParseFilter(expression, table), table, dialect);
}
