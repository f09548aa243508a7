/*
 * Turns a field's value, held as text beside a null flag, into integers, floats, dates and
 * booleans, and typed values back into that text. The getters parse the text at each call and give
 * 0 or false for null. A setter first asks the table, when there is one, whether the field may be
 * assigned, then checks and normalises the value, clears or sets the null flag, and last tells the
 * table. Setters hand a value over to one another by field type and return straight after, so the
 * table is told once per assignment though it may be asked several times. Values that do not fit
 * raise EDatabaseError.
 */
#include "Field.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "DbError.h"
#include "NumText.h"
#include "StrUtils.h"
#include "Table.h"

namespace {

// from_chars takes no leading "+", so it is stripped here. The parse must end at the end of the
// text: "12.0" and "12 " are refused, as is a number beyond 64 bits.
bool ParseInt(std::string_view text, std::int64_t& v) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && p == text.data() + text.size();
}

// NaN and the infinities are refused, so callers may round, cast or compare the result. Code that
// accepts them calls TryTextToFloat itself.
bool ParseFloat(std::string_view text, double& v) { return TryTextToFloat(text, v) && std::isfinite(v); }

// "true"/"false" in any case, and 1/0.
bool ParseBool(std::string_view text, bool& v) {
    // The result says whether the text was recognised and v holds the truth value: "false" returns
    // true with v false.
    if (SameText(text, "true") || text == "1") return v = true, true;
    if (SameText(text, "false") || text == "0") return v = false, true;
    return false;
}

// A decimal number written out: digits with at most one ".", no exponent.
bool IsPlainDecimal(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    bool digit = false, dot = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !dot)
            dot = true;
        else
            return false;
    }
    // At least one digit is needed: "5." and ".5" pass, while "-" and "." do not.
    return digit;
}

bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD; }
bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

void IntRange(TFieldType t, bool holds64Bits, std::int64_t& lo, std::int64_t& hi) {
    // A field that holds 64 bits gets the full range whatever its declared type.
    switch (holds64Bits ? ftLargeint : t) {
        case ftSmallint:
            lo = -32768, hi = 32767;
            break;
        case ftWord:
            lo = 0, hi = 65535;
            break;
        case ftInteger:
            lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
            break;
        default:
            lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
            break;
    }
}

}  // namespace

// The table may be null: the setters then skip both the check and the notification.
TField::TField(TTable* table, int index, std::string name, TFieldType type, int size)
    : table_(table), index_(index), name_(std::move(name)), type_(type), size_(size) {}

namespace {

[[noreturn]] void NotValid(const std::string& text, const std::string& field) {
    throw EDatabaseError(QuotedValue(text) + " is not a valid value for field '" + field + "'");
}

// What a typed value of a field must look like, in the words the filter uses too.
const char* ExpectedForm(TFieldType type) {
    // Types not matched by an earlier test end up as "a number", so this is meant for integer,
    // float, boolean and date fields, not for text.
    if (IsIntegerType(type)) return "an integer";
    if (type == ftBoolean) return "True or False";
    if (type == ftBCD) return "a decimal number";
    if (!IsDateType(type)) return "a number";
    switch (IsoKindOf(type)) {
        case IsoKind::Date:
            return "a date YYYY-MM-DD";
        case IsoKind::Time:
            return "a time HH:MM:SS";
        default:
            return "a date and time YYYY-MM-DD HH:MM:SS";
    }
}

[[noreturn]] void TypedNotValid(std::string_view text, TFieldType type, const std::string& field) {
    throw EDatabaseError(QuotedValue(std::string(text)) + " is not a valid value for field '" + field +
                         "' (" + ExpectedForm(type) + " is expected)");
}

// For text being read from a field, where the type asked for matters; TypedNotValid is for text
// being assigned and names the form expected.
[[noreturn]] void StoredNotValid(const std::string& text, const char* kind, const std::string& field) {
    throw EDatabaseError(QuotedValue(text) + " is not a valid " + kind + " value of field '" + field + "'");
}

}  // namespace

std::int64_t TField::AsLargeInt() const {
    if (null_) return 0;
    std::int64_t v = 0;
    double f = 0;
    bool b = false;
    // The exact parse comes first because a double has 53 bits of precision: 9007199254740993 read
    // as a float would come back as 9007199254740992.
    if (ParseInt(text_, v)) return v;
    if (type_ == ftBoolean && ParseBool(text_, b)) return b ? 1 : 0;
    if (IsDateType(type_)) {
        TDateTime d;
        // The time of day is cut off, not rounded: a value of 2.75 gives 2.
        if (TryIsoToDateTime(text_, IsoKindOf(type_), d)) return static_cast<std::int64_t>(std::trunc(d));
    } else if (ParseFloat(text_, f)) {
        // A whole number in a float's text form ("1E+20" and the like) still converts.
        const double r = std::round(f);
        // Both bounds are 2^63 as a double. The lower one fits an int64 and is included; the upper
        // one is one too many, and casting it would be undefined. Fractions were rounded half away
        // from zero before this: "2.5" gives 3.
        if (r >= -9.2233720368547758e18 && r < 9.2233720368547758e18) return static_cast<std::int64_t>(r);
        throw EDatabaseError("Value " + text_ + " of field '" + name_ + "' is out of the integer range");
    }
    StoredNotValid(text_, "integer", name_);
}

std::int32_t TField::AsInteger() const {
    // Goes through the 64-bit value, so null, dates and rounding behave as there; the range is
    // tested before the narrowing cast.
    const std::int64_t v = AsLargeInt();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw EDatabaseError("Value " + text_ + " of field '" + name_ + "' is out of the integer range");
    return static_cast<std::int32_t>(v);
}

// Works on a type and a text without a field object, so null has to be dealt with by the caller,
// as AsFloat does.
double FieldTextAsFloat(TFieldType type, std::string_view text, const std::string& fieldName) {
    if (IsDateType(type)) return FieldTextAsDateTime(type, text, fieldName);
    double f = 0;
    bool b = false;
    if (ParseFloat(text, f)) return f;
    if (type == ftBoolean && ParseBool(text, b)) return b ? 1 : 0;
    StoredNotValid(std::string(text), "float", fieldName);
}

TDateTime FieldTextAsDateTime(TFieldType type, std::string_view text, const std::string& fieldName) {
    TDateTime d;
    if (IsDateType(type)) {
        if (TryIsoToDateTime(text, IsoKindOf(type), d)) return d;
    } else if (IsFloatType(type) || IsIntegerType(type)) {
        // TDateTime is a double, so a number is taken as the date value itself: "1.5" gives 1.5.
        if (ParseFloat(text, d)) return d;
    } else if (TryIsoToDateTime(text, IsoKind::DateTime, d)) {
        return d;
    }
    StoredNotValid(std::string(text), "date and time", fieldName);
}

double TField::AsFloat() const { return null_ ? 0 : FieldTextAsFloat(type_, text_, name_); }

TDateTime TField::AsDateTime() const { return null_ ? 0 : FieldTextAsDateTime(type_, text_, name_); }

bool TField::AsBoolean() const {
    if (null_) return false;
    bool b = false;
    // Tried for every type, so a text field holding "true" or "1" converts as well.
    if (ParseBool(text_, b)) return b;
    std::int64_t v = 0;
    // A boolean field may hold a number other than 0 and 1, kept by SetAsString; "2" reads as
    // true.
    if (type_ == ftBoolean && ParseInt(text_, v)) return v != 0;
    double f = 0;
    if ((IsIntegerType(type_) || IsFloatType(type_)) && ParseFloat(text_, f)) return f != 0;
    StoredNotValid(text_, "boolean", name_);
}

// Tells whether text fits the field's type without changing the field. SetAsString uses it to
// decide whether ownText_ has to be asked, so the two must agree on what each type takes.
bool TField::AcceptsText(std::string_view text) const {
    std::int64_t v = 0, lo, hi;
    double f = 0;
    bool b = false;
    TDateTime d;
    if (IsIntegerType(type_)) {
        IntRange(type_, holds64Bits_, lo, hi);
        return ParseInt(text, v) && v >= lo && v <= hi;
    }
    // Float and currency take NaN and the infinities, ftBCD does not; SetAsString makes the same
    // distinction.
    if (type_ == ftFloat || type_ == ftCurrency) return TryTextToFloat(text, f);
    if (type_ == ftBCD) return ParseFloat(text, f);
    if (type_ == ftBoolean) return ParseBool(text, b) || ParseInt(text, v);
    if (IsDateType(type_)) return TryIsoToDateTime(text, IsoKindOf(type_), d);
    return true;
}

void TField::SetAsString(std::string_view text) {
    if (table_) table_->CheckFieldAssign();
    // Empty text means null for every type, text fields included; SetEmptyText stores an empty
    // string that is not null. Clear tells the table itself, hence the return.
    if (text.empty()) {
        Clear();
        return;
    }
    // The value is checked before anything changes; it then goes into the field's own
    // buffer, whose storage the next record reuses (an import assigns millions).
    if (ownText_ && !AcceptsText(text) && ownText_(text)) {
        // Text outside the type's normal form that ownText_ agreed to is stored untouched, so the
        // typed getters may raise for it later.
        text_.assign(text);
    } else if (IsIntegerType(type_)) {
        std::int64_t v = 0, lo, hi;
        if (!ParseInt(text, v)) TypedNotValid(text, type_, name_);
        IntRange(type_, holds64Bits_, lo, hi);
        if (v < lo || v > hi)
            throw EDatabaseError(std::string(text) + " is not a valid value for field '" + name_ +
                                 "': out of range " + std::to_string(lo) + " to " + std::to_string(hi));
        // The longest int64, -9223372036854775808, takes 20 characters, so 24 are enough. Writing
        // the number back normalises it: "+007" is stored as "7".
        char buf[24];
        text_.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    } else if (type_ == ftCurrency && IsPlainDecimal(text)) {
        // Money written out keeps every digit: its extremes have more than a double holds.
        text_.assign(text.front() == '+' ? text.substr(1) : text);
    } else if (type_ == ftFloat || type_ == ftCurrency) {
        // NaN and the infinities too: a float column may hold them.
        double f = 0;
        if (!TryTextToFloat(text, f)) TypedNotValid(text, type_, name_);
        text_.clear();
        AppendFloatText(text_, f);
    } else if (type_ == ftBCD) {
        // Kept as typed, so that no decimal digit is lost on the way to the engine.
        double f = 0;
        // The double serves as a check and is then dropped; "+1.50" is stored as "1.50", its last
        // zero kept.
        if (!ParseFloat(text, f)) TypedNotValid(text, type_, name_);
        text_.assign(text.front() == '+' ? text.substr(1) : text);
    } else if (type_ == ftBoolean) {
        bool b = false;
        std::int64_t v = 0;
        // Comes before ParseInt so that "1" and "0" become True and False; ParseInt then takes the
        // likes of "2", and "01", which becomes True.
        if (ParseBool(text, b)) {
            text_ = b ? "True" : "False";
        } else if (ParseInt(text, v)) {
            // A boolean column may hold another number (MariaDB's tinyint(1), SQLite's
            // BOOLEAN): it stays that number, which True would turn into 1.
            text_ = v == 0 ? "False" : v == 1 ? "True" : std::to_string(v);
        } else {
            TypedNotValid(text, type_, name_);
        }
    } else if (IsDateType(type_)) {
        // To the microsecond, the finest any engine keeps.
        const IsoKind kind = IsoKindOf(type_);
        // Text already in the right layout that also converts is copied as it is; other accepted
        // spellings are rewritten in canonical form.
        if (HasIsoLayout(text, kind) && AcceptsText(text))
            text_.assign(text);
        else if (!TryIsoToCanonical(text, kind, text_))
            TypedNotValid(text, type_, name_);
    } else {
        text_.assign(text);
    }
    // Reached once the value is accepted: a refused one raises earlier, leaving the null flag as
    // it was and the table untold.
    null_ = false;
    if (table_) table_->FieldAssigned(*this);
}

void TField::SetAsInteger(std::int64_t value) {
    if (table_) table_->CheckFieldAssign();
    if (IsDateType(type_)) {
        SetAsDateTime(static_cast<double>(value));
        return;
    }
    // Built apart from text_, so that an out-of-range value raises with the field unchanged.
    std::string text;
    if (IsIntegerType(type_)) {
        std::int64_t lo, hi;
        IntRange(type_, holds64Bits_, lo, hi);
        if (value < lo || value > hi)
            throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + name_ +
                                 "': out of range " + std::to_string(lo) + " to " + std::to_string(hi));
        text = std::to_string(value);
    } else if (type_ == ftFloat || type_ == ftCurrency) {
        text = FloatText(static_cast<double>(value));
    } else if (type_ == ftBoolean) {
        // Any number but 0 becomes True here, whereas SetAsString keeps "2" as 2.
        text = value != 0 ? "True" : "False";
    } else {
        text = std::to_string(value);
    }
    null_ = false;
    text_ = std::move(text);
    if (table_) table_->FieldAssigned(*this);
}

void TField::SetAsFloat(double value) {
    if (table_) table_->CheckFieldAssign();
    // Stricter than SetAsString, which lets a float field take NaN and the infinities.
    if (!std::isfinite(value)) NotValid(FloatText(value), name_);
    if (IsDateType(type_)) {
        SetAsDateTime(value);
        return;
    }
    if (IsIntegerType(type_)) {
        // A fraction would be lost without a word; only whole numbers go in.
        if (value != std::trunc(value) || std::abs(value) >= 9.2233720368547758e18)
            NotValid(FloatText(value), name_);
        // The value is whole and within 64 bits by now, so the cast is exact; SetAsInteger still
        // applies the narrower range of the field, refusing 40000 for an ftSmallint of 16 bits.
        SetAsInteger(static_cast<std::int64_t>(value));
        return;
    }
    if (type_ == ftBoolean) {
        SetAsBoolean(value != 0);
        return;
    }
    null_ = false;
    text_ = FloatText(value);
    if (table_) table_->FieldAssigned(*this);
}

void TField::SetAsDateTime(TDateTime value) {
    if (table_) table_->CheckFieldAssign();
    if (!std::isfinite(value)) NotValid(FloatText(value), name_);
    if (IsFloatType(type_) || IsIntegerType(type_)) {
        // SetAsFloat sends date fields back here, but number fields go on from there, so the two
        // cannot call each other endlessly. An integer field refuses a value with a time part,
        // such as 1.5.
        SetAsFloat(value);
        return;
    }
    if (type_ == ftBoolean) NotValid(DateTimeToIso(value, IsoKind::DateTime), name_);
    text_.clear();
    // A field of another type, such as text, gets the full date and time form.
    AppendIso(text_, value, IsDateType(type_) ? IsoKindOf(type_) : IsoKind::DateTime);
    null_ = false;
    if (table_) table_->FieldAssigned(*this);
}

void TField::SetAsBoolean(bool value) {
    if (table_) table_->CheckFieldAssign();
    if (IsDateType(type_)) NotValid(value ? "True" : "False", name_);
    null_ = false;
    // Number fields get "1" or "0", which their getters can parse; the rest get the words.
    text_ = (IsIntegerType(type_) || IsFloatType(type_)) ? (value ? "1" : "0") : (value ? "True" : "False");
    if (table_) table_->FieldAssigned(*this);
}

void TField::SetEmptyText() {
    if (table_) table_->CheckFieldAssign();
    null_ = false;
    text_.clear();
    if (table_) table_->FieldAssigned(*this);
}

void TField::Clear() {
    if (table_) table_->CheckFieldAssign();
    // The text is emptied along with setting the flag, so no old value stays behind a null.
    null_ = true;
    text_.clear();
    if (table_) table_->FieldAssigned(*this);
}
