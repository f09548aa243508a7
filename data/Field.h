#pragma once
// A column of an open table with its value in the current record.
#include <cstdint>
#include <string>
#include <string_view>

#include "DateUtil.h"
#include "FieldTypes.h"

class TTable;

// Whether a column of an engine holds a text as its value although the data layer's
// text form of the field's type has none for it (PostgreSQL's infinity and BC dates,
// MariaDB's zero dates and long times): such a value is taken and kept as it is.
using TOwnTextFn = bool (*)(std::string_view text);

// What TField::AsFloat and AsDateTime give for a value (not null) of that type in its text
// form, raising the same errors (naming fieldName).
double FieldTextAsFloat(TFieldType type, std::string_view text, const std::string& fieldName);
TDateTime FieldTextAsDateTime(TFieldType type, std::string_view text, const std::string& fieldName);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

class TField {
public:
    TField(TTable* table, int index, std::string name, TFieldType type, int size);

    const std::string& FieldName() const { return name_; }
    TFieldType DataType() const { return type_; }
    TFieldKind FieldKind() const { return fkData; }
    int Size() const { return size_; }  // declared length of a text column, else 0
    int Index() const { return index_; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }
    TTable* Table() const { return table_; }
    // An ftInteger field whose column holds 64-bit values: it takes them too.
    void SetHolds64Bits() { holds64Bits_ = true; }
    // A column of the table's primary key.
    bool InKey() const { return inKey_; }
    void SetInKey() { inKey_ = true; }
    // A column that holds no null (NOT NULL).
    bool Required() const { return required_; }
    void SetRequired() { required_ = true; }
    // Whether text (not empty) is a value in the data layer's text form of the field's
    // type, the form every file format reads.
    bool AcceptsText(std::string_view text) const;
    // Whether the field's column holds text as a value of its own, outside that form.
    bool IsOwnText(std::string_view text) const { return ownText_ && ownText_(text); }
    void SetOwnText(TOwnTextFn fn) { ownText_ = fn; }

    bool IsNull() const { return null_; }
    // The value in the data layer's text form; the empty text for null. Large objects
    // give their exact bytes.
    const std::string& AsString() const { return text_; }
    // Conversions of the current value; EDatabaseError naming the field when the
    // stored value is not of that kind (a stored text that does not parse, a number out
    // of range). A null gives 0, 0.0 or false.
    std::int32_t AsInteger() const;
    std::int64_t AsLargeInt() const;
    double AsFloat() const;  // date and time fields: the day count
    TDateTime AsDateTime() const;
    bool AsBoolean() const;

    // Assignments; the table must be in insert or edit state. A text that does not
    // convert to the field's type raises EDatabaseError naming the field and the text;
    // the empty text sets null. Large objects take the bytes as they are; a text of the
    // column's own (IsOwnText) is kept as it is.
    void SetAsString(std::string_view text);
    void SetAsInteger(std::int64_t value);
    void SetAsFloat(double value);
    void SetAsDateTime(TDateTime value);
    void SetAsBoolean(bool value);
    void Clear();         // sets null
    void SetEmptyText();  // a text field's empty text, which is not null

    // Used by the table when it loads a record; no state check, no conversion.
    void LoadValue(bool isNull, std::string text) {
        null_ = isNull;
        text_ = std::move(text);
    }
    std::string& Buffer() { return text_; }
    void SetNullFlag(bool isNull) { null_ = isNull; }

private:
    TTable* table_;
    int index_;
    std::string name_;
    TFieldType type_;
    int size_;
    bool visible_ = true;
    bool holds64Bits_ = false;
    bool required_ = false;
    bool inKey_ = false;
    TOwnTextFn ownText_ = nullptr;
    bool null_ = true;
    std::string text_;
};
