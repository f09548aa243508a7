#include "TdfFile.h"

#include <unistd.h>

#include <algorithm>

#include "DbError.h"
#include "EnumNames.h"
#include "FileTarget.h"
#include "StrUtils.h"
#include "Table.h"
#include "TdfCodecs.h"
#include "Transfer.h"

namespace {

using transfer::TUnwritable;

// The data file of a table; a table name that would reach into another folder (or cut
// the path short) names no data file.
std::string CheckedDataFileName(const std::string& header, const std::string& tableName) {
    if (tableName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throw EFileError("The table name " + tableName +
                         " cannot name a data file: it holds \"/\" or a null byte");
    return DataFileName(header, tableName);
}

}  // namespace

TTdfFile::TTdfFile(std::string fileName) : TProfileFile(std::move(fileName)) {}

std::string TTdfFile::ListFieldNames() {
    NoOfFields = 0;
    std::string result;
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TField& f = Table->Fields(i);
        if (f.FieldKind() != fkData) continue;
        result += f.FieldName();
        result += '|';
        ++NoOfFields;
    }
    return result;
}

std::string TTdfFile::ListFieldTypes() {
    TEnumNameList names(TypeInfoOfFieldType());
    NoOfFields = 0;
    std::string result;
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TField& f = Table->Fields(i);
        if (f.FieldKind() != fkData) continue;
        names.Value = f.DataType();
        result += names.Name();
        result += '|';
        ++NoOfFields;
    }
    return result;
}

namespace {

// The values of the table's current record, read the way a TRecordReader reads a record's.
struct TCurrentRecord {
    TTable& table;
    bool Text(int i, std::string_view& text) {
        const TField& f = table.Fields(i);
        text = f.AsString();
        return !f.IsNull();
    }
    double AsFloat(int i) { return table.Fields(i).AsFloat(); }
};

// Appends the escaped line of a record, without line end. A value that an import could
// not read back as it was (a date past the years 1 to 9999, a number beyond a double, a
// "|" or "#$" escape in it: counted in ambiguous) stops the line there and is put in
// bad; the caller drops what was appended.
// A null date-time is written as day 0, "18991230." (the format has no null form for
// it), and counted; so is a time or date-time cut to the millisecond.
struct TLineCounts {
    std::int64_t NullDateTimes = 0, SubMilliseconds = 0;
};

template <class Values>
void AppendLine(std::string& out, const std::vector<TTdfFile::TLineField>& fields, Values& values,
                TTable& table, std::int64_t& ambiguous, TUnwritable& bad, TLineCounts& counts) {
    std::string_view text;
    const auto unwritable = [&](int index) {
        bad.field = index;
        values.Text(index, text);
        bad.value = text;
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto [index, type] = fields[i];
        switch (type) {
            case ftDateTime:  // digits and "." only: nothing to escape
                if (!values.Text(index, text))
                    ++counts.NullDateTimes;
                else if (HasSubMillisecond(text))
                    ++counts.SubMilliseconds;  // the day count is cut to the millisecond
                try {
                    AppendDateTimeTdfText(out, values.AsFloat(index));
                } catch (const EConvertError&) {
                    return unwritable(index);
                } catch (const EDatabaseError&) {
                    return unwritable(index);
                }
                break;
            case ftGraphic:
                values.Text(index, text);
                AppendGraphicTdfText(out, text);
                break;
            case ftBoolean:
                // The format knows True and False only; a boolean column holding another
                // number would come back as 1.
                values.Text(index, text);
                if (!text.empty() && text != "True" && text != "False") return unwritable(index);
                out += text;
                break;
            case ftTime:
                values.Text(index, text);
                if (!text.empty() && !table.Fields(index).AcceptsText(text)) return unwritable(index);
                if (AppendMillisecondTime(out, text)) ++counts.SubMilliseconds;
                break;
            case ftCurrency:
                // Read back as a double: more digits than 15 would come back rounded.
                values.Text(index, text);
                if (!text.empty() && (!table.Fields(index).AcceptsText(text) || !FitsFifteenDigits(text)))
                    return unwritable(index);
                out += text;
                break;
            default:
                values.Text(index, text);
                if (!text.empty() && !table.Fields(index).AcceptsText(text)) return unwritable(index);
                // A "|" would split the value in two, and every later value of the line
                // would move one field on.
                if (AppendEscapedValue(out, text)) return ++ambiguous, unwritable(index);
        }
        out += '|';
    }
}

}  // namespace

std::vector<TTdfFile::TLineField> TTdfFile::LineFields() const { return transfer::DataFields(*Table); }

std::string TTdfFile::BuildRecordLine() {
    std::string line;
    TCurrentRecord record{*Table};
    std::int64_t ambiguous = 0;
    TLineCounts counts;
    TUnwritable bad;
    AppendLine(line, LineFields(), record, *Table, ambiguous, bad, counts);
    if (bad.field >= 0)
        throw EConvertError("The value " + QuotedValue(bad.value) + " of field " +
                            Table->Fields(bad.field).FieldName() + " cannot be written to the file");
    return line;
}

namespace {

// What of a header section will not read back, one warning each.
void WarnOfHeader(const std::string& tableName, TTable& table, const std::string& names,
                  const std::string& types, std::vector<std::string>& warnings) {
    for (int i = 0; i < table.FieldCount(); ++i) {
        TField& f = table.Fields(i);
        if (f.FieldKind() == fkData && f.FieldName().find('|') != std::string::npos)
            warnings.push_back("the field name " + QuotedValue(f.FieldName()) +
                               " contains \"|\", which separates the header's names; an import of "
                               "this file will refuse it");
    }
    transfer::WarnOfCaseTwins(table, warnings);
    const std::size_t longest = std::max(names.size(), types.size());
    if (longest > MaxProfileValueLength)
        warnings.push_back("the field list of " + tableName + " is " + std::to_string(longest) +
                           " characters long, longer than the " + std::to_string(MaxProfileValueLength) +
                           " that other readers of profile files may cut it to");
}

// A field of the file that names a field of the table but has another type is not
// imported: say so, with both types, so that the user sees why its values are missing.
void WarnOfOtherTypes(TTable& table, std::string_view names, std::string_view types,
                      std::vector<std::string>& warnings) {
    const std::vector<std::string_view> nameItems = SplitHeaderList(names);
    const std::vector<std::string_view> typeItems = SplitHeaderList(types);
    for (std::size_t p = 0; p < nameItems.size(); ++p) {
        const std::string_view type = p < typeItems.size() ? typeItems[p] : std::string_view();
        bool sameType = false;
        const TField* other = nullptr;
        for (int i = 0; i < table.FieldCount() && !sameType; ++i) {
            const TField& f = table.Fields(i);
            if (f.FieldKind() != fkData || !SameText(f.FieldName(), nameItems[p])) continue;
            if (SameText(FieldTypeName(f.DataType()), type))
                sameType = true;
            else if (!other)
                other = &f;
        }
        if (!sameType && other)
            warnings.push_back("the field " + QuotedValue(std::string(nameItems[p])) + " of the file (" +
                               std::string(type) + ") is not imported: the table's field " +
                               other->FieldName() + " is " + FieldTypeName(other->DataType()));
    }
}

}  // namespace

void TTdfFile::CheckExportTarget(const std::string& tableName) const {
    const std::string& header = FileName();
    const std::size_t slash = header.rfind('/');
    if (header.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, ".TDF") == 0)
        throw EFileError("Cannot export to " + header + ": the file name is empty");
    // Section names are read without blanks at either end, so such a name's section would
    // be its trimmed twin's.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (!tableName.empty() && (blank(tableName.front()) || blank(tableName.back()))) {
        std::string_view trimmed = tableName;
        while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
        const std::string twin(trimmed);
        throw EFileError("The table name " + QuotedValue(tableName) +
                         " begins or ends with a blank, which a header section name cannot keep: it would "
                         "share the section [" +
                         twin + "] with the table " + twin);
    }
    // Before the header is read: a FIFO there would hold the read up, a device is no header.
    ReplaceTarget(header);
    // A section that a header read finds for this table but that is spelt otherwise
    // belongs to another table (PostgreSQL tells "T" from "t"; a data file name does too).
    for (const std::string& section : ReadSections()) {
        if (SameText(section, tableName) && section != tableName)
            throw EFileError("The header " + header + " holds the section [" + section +
                             "], whose name differs from " + tableName +
                             " only in letter case; export it to another header file");
    }
}

TTdfExportResult TTdfFile::ExportTable(const std::string& tableName, TTable& table) {
    if (!table.Active()) throw EDatabaseError("No table is open");
    Table = &table;
    TTdfExportResult result;
    std::string names = ListFieldNames();
    std::string types = ListFieldTypes();

    const std::string dataPath = CheckedDataFileName(FileName(), tableName);
    // The data file is first written under its name and a temporary suffix: a name too
    // long for that fails here, before the header is touched.
    transfer::TPendingFile::CheckNameRoom(dataPath);
    CheckExportTarget(tableName);
    transfer::TPendingFile data(dataPath);
    const std::vector<TLineField> fields = LineFields();
    const auto writeLine = [&](std::string& out, TRecordReader& record, std::int64_t& ambiguous,
                               TUnwritable& bad) {
        TLineCounts counts;  // counted for the records written only
        AppendLine(out, fields, record, table, ambiguous, bad, counts);
        if (bad.field < 0) {
            result.NullDateTimes += counts.NullDateTimes;
            result.SubMillisecondValues += counts.SubMilliseconds;
        }
    };
    if (!transfer::WriteRecords(table, fields, data, progress_, writeLine, "\r\n", result)) return result;
    CommitWithSection(tableName, names, types, data);

    transfer::WarnOfLeftOut(result);
    if (result.AmbiguousValues > 0)
        result.Warnings.push_back(std::to_string(result.AmbiguousValues) +
                                  " of them hold \"|\" or a \"#$\" escape in a value, which a data line "
                                  "cannot keep apart from the next value: a CSV file carries any bytes");
    if (result.NullDateTimes > 0)
        result.Warnings.push_back(std::to_string(result.NullDateTimes) +
                                  " null date-time value(s) were written as \"18991230.\", the format having "
                                  "no null date-time: they read back as 1899-12-30 00:00:00, not as null (a "
                                  "CSV file keeps the null)");
    if (result.SubMillisecondValues > 0)
        result.Warnings.push_back(std::to_string(result.SubMillisecondValues) +
                                  " time value(s) had digits below a millisecond, which the format does not "
                                  "hold: they were written cut to the millisecond (a CSV file keeps them)");
    WarnOfHeader(tableName, table, names, types, result.Warnings);
    return result;
}

// The header goes after the data is complete, in one update, and the new data file
// replaces the old one only once the header is written; should that fail, the section
// is put back as it was.
void TTdfFile::CommitWithSection(const std::string& tableName, const std::string& names,
                                 const std::string& types, transfer::TPendingFile& data) {
    const std::vector<TKeyChange> section = {{"FieldNames", names},
                                             {"FieldTypes", types},
                                             {"NoOfFields", IntText(NoOfFields)},
                                             {"NoOfRecords", std::nullopt}};
    const auto old = UpdateKeys(tableName, section);
    try {
        data.Commit();
    } catch (const EFileError& e) {
        std::vector<TKeyChange> back;
        for (std::size_t i = 0; i < section.size(); ++i) back.emplace_back(section[i].first, old[i]);
        try {
            UpdateKeys(tableName, back);
        } catch (const EFileError& restore) {
            throw EFileError(std::string(e.what()) +
                             "; the header section could not be put back: " + restore.what());
        }
        throw;
    }
}

void TTdfFile::MatchField(std::string_view name, std::string_view typeName, FieldMapEntry& entry) const {
    transfer::MatchTableField(*Table, name, &typeName, entry);
}
void TTdfFile::BuildFieldMap(std::string names, std::string types) {
    const std::vector<std::string_view> nameItems = SplitHeaderList(names);
    const std::vector<std::string_view> typeItems = SplitHeaderList(types);
    // A header may claim any count; positions past its lists match nothing, so the map
    // need not follow a count far beyond them.
    std::size_t count = static_cast<std::size_t>(std::max(NoOfFields, 0));
    count = std::min(count, nameItems.size() + 1024);
    fieldMap_.assign(count, FieldMapEntry());
    for (std::size_t p = 0; p < count; ++p) {
        MatchField(p < nameItems.size() ? nameItems[p] : std::string_view(),
                   p < typeItems.size() ? typeItems[p] : std::string_view(), fieldMap_[p]);
        fieldMap_[p].Position = static_cast<std::int32_t>(p);
    }
}

void TTdfFile::ReadHeader(const std::string& tableName, std::string& names, std::string& types) {
    const std::string where = "The section [" + tableName + "] of the header " + FileName();
    if (!SectionExists(tableName)) {
        if (::access(FileName().c_str(), F_OK) != 0) throw EFileError("File not found: " + FileName());
        throw EConvertError("The header " + FileName() + " has no section for the table " + tableName);
    }
    // The lists whole, however long: a wide table's are longer than a profile read gives.
    names = ReadString(tableName, "FieldNames", "", std::string::npos);
    types = ReadString(tableName, "FieldTypes", "", std::string::npos);
    const std::string count = ReadString(tableName, "NoOfFields", "");
    if (!TryStrToInt(count, NoOfFields) || NoOfFields < 0)
        throw EConvertError(where + " has no valid NoOfFields: " + QuotedValue(count));
    // Lists that do not agree with the count would pair values with the wrong fields.
    std::string mismatch = CheckHeaderLists(names, types, NoOfFields);
    if (!mismatch.empty()) throw EConvertError(where + " does not agree with itself: " + mismatch);
}

namespace {

// The data lines of a data file, each unescaped and split into its values.
class TTdfLines : public transfer::TRecordSource {
public:
    TTdfLines(const std::string& path, std::size_t count, std::int64_t& lineNumber)
        : file_(path),
          reader_([this](char* buf, std::size_t size) { return file_.Read(buf, size); }, 1 << 20,
                  file_.LineEnd()),
          count_(static_cast<int>(count)),
          line_(lineNumber) {
        line_ = 0;
    }
    bool Next(std::vector<TFileValue>& values) override {
        try {
            if (!reader_.ReadLine(text_)) return false;
        } catch (const EConvertError&) {
            ++line_;  // the line too long to hold is the one named
            throw;
        }
        ++line_;
        // A byte-order mark that an editor put before the first line is no data.
        if (line_ == 1 && text_.rfind("\xEF\xBB\xBF", 0) == 0) text_.erase(0, 3);
        UnescapeInPlace(text_);
        if (SplitLineValues(text_, count_, split_) && longLines_++ == 0) firstLong_ = line_;
        values.resize(split_.size());
        for (std::size_t p = 0; p < split_.size(); ++p) values[p].Text = split_[p];
        return true;
    }
    std::int64_t Line() const override { return line_; }
    std::uint64_t BytesRead() const override { return reader_.BytesRead(); }
    std::uint64_t TotalBytes() const override { return file_.Size(); }
    // Lines with more values than the header lists, whose extra values are not imported
    // (a value holding "|" written by another program splits so).
    std::int64_t LongLines() const { return longLines_; }
    std::int64_t FirstLongLine() const { return firstLong_; }

private:
    std::int64_t longLines_ = 0, firstLong_ = 0;
    transfer::TInputFile file_;
    TTdfLineReader reader_;
    int count_;
    std::int64_t& line_;
    std::string text_;
    std::vector<std::string_view> split_;
};

void SetTdfValue(TField& f, TFieldType type, const TFileValue& value, std::string& bytes) {
    switch (type) {
        case ftDateTime:
            f.SetAsDateTime(TdfTextToDateTime(value.Text));
            break;
        case ftGraphic: {
            std::int32_t length;
            TdfTextToGraphic(value.Text, length, bytes);
            f.SetAsString(bytes);
            break;
        }
        case ftString:
        case ftMemo:
        case ftFixedChar:
        case ftWideString:
            // A column that holds no null held the empty text.
            if (value.Text.empty() && f.Required())
                f.SetEmptyText();
            else
                f.SetAsString(value.Text);
            break;
        default:
            f.SetAsString(value.Text);
    }
}

}  // namespace

TTdfImportResult TTdfFile::ImportTable(const std::string& tableName, TTable& table) {
    Table = &table;
    if (!table.Active()) table.Open();
    if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
    lineNumber_ = 0;
    fieldMap_.clear();
    NoOfFields = 0;

    TTdfImportResult result;
    std::string names, types;
    ReadHeader(tableName, names, types);
    WarnOfOtherTypes(*Table, names, types, result.Warnings);
    BuildFieldMap(std::move(names), std::move(types));
    if (!transfer::CountMatched(fieldMap_, tableName, result)) return result;
    TTdfLines lines(CheckedDataFileName(FileName(), tableName), fieldMap_.size(), lineNumber_);
    transfer::ImportRecords(*Table, fieldMap_, lines, SetTdfValue, transfer::TMissingFields::InitialValues,
                            progress_, result);
    if (lines.LongLines() > 0 && !result.Cancelled)
        result.Warnings.push_back(std::to_string(lines.LongLines()) + " line(s) hold more values than the " +
                                  std::to_string(fieldMap_.size()) +
                                  " fields the header lists; the values past them were not imported (the "
                                  "first is line " +
                                  std::to_string(lines.FirstLongLine()) + ")");
    return result;
}
