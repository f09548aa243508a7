/*
 * Writes an open table as comma-separated rows and appends the rows of such a file to a table. On
 * export AppendRow turns a record into a row while transfer::WriteRecords drives it, and the
 * pending file is committed after the last row. On import TCsvRows hands parsed rows to
 * transfer::ImportRecords, with SetCsvValue to put a value into its field and fieldMap_ to pair
 * columns with fields. The width that rows are checked against comes from ReadNames or SetWidth,
 * so one of them has to run before the first Next.
 */
#include "CsvFile.h"

#include <cmath>

#include "CsvCodecs.h"
#include "DbError.h"
#include "StrUtils.h"
#include "Table.h"
#include "Transfer.h"

using transfer::TUnwritable;

namespace {

// The types in which an empty text is a value apart from null. ftGraphic is not among them, so
// SetCsvValue makes an empty graphic null.
bool HoldsText(TFieldType type) {
    return type == ftString || type == ftMemo || type == ftFixedChar || type == ftWideString ||
           type == ftBlob;
}

// A date-time in the data layer's one ISO form, or as the column's own text (infinity, a
// BC date); false when it has neither (the stored text is no date).
bool AppendDateTime(std::string& out, TRecordReader& values, int index, const TField& field,
                    std::string_view text) {
    // Text that already has the ISO layout is kept byte for byte instead of going through a
    // double. If the field refuses it, the function fails here and does not try the number below.
    if (HasIsoLayout(text, IsoKind::DateTime) || field.IsOwnText(text)) {
        if (!field.AcceptsText(text) && !field.IsOwnText(text)) return false;
        AppendCsvField(out, text);
        return true;
    }
    double value;
    try {
        value = values.AsFloat(index);
    } catch (const EDatabaseError&) {
        return false;
    }
    // isfinite is needed besides the bounds: a NaN is neither below the one nor above the other
    // and would pass both comparisons.
    if (!std::isfinite(value) || value < -700000.0 || value > 3000000.0) return false;
    const std::size_t at = out.size();
    AppendIso(out, value, IsoKind::DateTime);
    // Checks just the part appended here, since out may already hold earlier fields of the row. On
    // false that part stays in out, so the row is of no use.
    return field.AcceptsText(std::string_view(out).substr(at));
}

bool PlainOptions(const TCsvOptions& o) { return o.Separator == ',' && o.Quote == '"' && !o.HasNullText; }

// Appends a record's row without line end. A value that cannot be written so that it
// reads back goes into bad, and the caller drops the row. Other options than the plain
// ones put each value through scratch, to be quoted by them.
void AppendRow(std::string& row, const std::vector<TTdfFile::TLineField>& fields, TRecordReader& values,
               TTable& table, TUnwritable& bad, const TCsvOptions& options, std::string& scratch) {
    const bool plain = PlainOptions(options);
    std::string_view text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) row += options.Separator;
        const auto [index, type] = fields[i];
        if (!values.Text(index, text)) {  // a null is an empty field, or the null text
            // Written without quotes, which tells it from a text that happens to be equal: with
            // the null text NULL, a null becomes NULL and the text NULL becomes "NULL".
            if (options.HasNullText) row.append(options.NullText);
            continue;
        }
        std::string& out = plain ? row : scratch;
        if (!plain) scratch.clear();
        const TField& field = table.Fields(index);
        bool written = true;
        if (type == ftGraphic)
            AppendGraphicTdfText(out, text);
        else if (type == ftDateTime)
            written = AppendDateTime(out, values, index, field, text);
        else if (!text.empty() && !field.AcceptsText(text) && !field.IsOwnText(text))
            written = false;
        else
            AppendCsvField(out, text);
        if (!written) {
            bad.field = index;
            bad.value = text;
            return;
        }
        // Graphic and date-time values were converted into scratch and are used from there. Other
        // values are taken again from text: a,b stands in scratch as "a,b", and with ';' as
        // separator quoting that once more would write """a,b""" instead of a,b.
        if (!plain) {
            // The plain writer quoted what needs it; here it is quoted as options say.
            if (type != ftGraphic && type != ftDateTime) scratch = text;
            AppendCsvField(row, scratch, options);
        }
    }
}

// The rows of the file after its row of names.
class TCsvRows : public transfer::TRecordSource {
public:
    TCsvRows(const std::string& path, const TCsvOptions& options)
        : path_(path),
          file_(path),
          reader_([this](char* buf, std::size_t size) { return file_.Read(buf, size); }),
          options_(options) {
        reader_.SetOptions(options);
    }
    // Without a row of names: the number of columns a row has.
    void SetWidth(std::size_t width) { width_ = width; }

    // Takes the first record off the reader, so the next one read is data. The names are copied
    // into strings because the reader's views last only until its next record.
    std::vector<std::string> ReadNames() {
        std::vector<TFileValue> values;
        if (!reader_.ReadRecord(values))
            throw EConvertError("The file " + path_ + " is empty: it has no row of field names");
        if (!reader_.Error().empty())
            throw EConvertError("The row of field names of " + path_ + " cannot be read: " + reader_.Error());
        std::vector<std::string> names;
        for (const TFileValue& v : values) names.emplace_back(v.Text);
        width_ = names.size();
        return names;
    }
    // Returns true for a malformed row too; Refusal tells what is wrong with it, and reading can
    // go on with the next row.
    bool Next(std::vector<TFileValue>& values) override {
        if (!reader_.ReadRecord(values)) return false;
        // The count is kept before padding so that Refusal still sees a short row. With a width of
        // 3, the row a,b gives count_ 2 and three values, the last one empty. A longer row keeps
        // its extra values and is refused by the same comparison.
        count_ = values.size();
        if (values.size() < width_) values.resize(width_);
        // An unquoted null text becomes an unquoted empty value, the form that SetCsvValue treats
        // as an empty field. The same text in quotes remains a text.
        if (options_.HasNullText) {
            for (TFileValue& v : values)
                if (!v.Quoted && v.Text == options_.NullText) v.Text = {};
        }
        return true;
    }
    std::int64_t Line() const override { return reader_.Line(); }
    std::uint64_t BytesRead() const override { return reader_.BytesRead(); }
    std::uint64_t TotalBytes() const override { return file_.Size(); }
    std::string Refusal() const override {
        if (!reader_.Error().empty()) return reader_.Error();
        if (count_ == width_) return {};
        return "the row has " + std::to_string(count_) + " values where " +
               (options_.Header ? "the first row names " : "the table has ") + std::to_string(width_) +
               (options_.Header ? " fields" : " data fields");
    }

private:
    std::string path_;
    transfer::TInputFile file_;
    TCsvReader reader_;
    TCsvOptions options_;
    std::size_t width_ = 0, count_ = 0;
};

// In a text field that may be null, the middle value of a,,b becomes null and that of a,"",b the
// empty text. In an ftInteger field both become null.
void SetCsvValue(TField& f, TFieldType type, const TFileValue& value, std::string& bytes) {
    if (value.Text.empty()) {
        // "" is the empty text; an empty field too where no null can go.
        if (HoldsText(type) && (value.Quoted || f.Required()))
            f.SetEmptyText();
        else
            f.Clear();
    } else if (type == ftGraphic) {
        std::int32_t length;
        TdfTextToGraphic(value.Text, length, bytes);
        f.SetAsString(bytes);
    } else {
        f.SetAsString(value.Text);
    }
}

}  // namespace

TCsvFile::TCsvFile(std::string fileName) : fileName_(std::move(fileName)) {}

TTdfExportResult TCsvFile::ExportTable(TTable& table) {
    if (!table.Active()) throw EDatabaseError("No table is open");
    transfer::TPendingFile::CheckNameRoom(fileName_);
    const std::vector<TTdfFile::TLineField> fields = transfer::DataFields(table);
    transfer::TPendingFile data(fileName_);
    std::string names;
    // Added as raw bytes in front of the first name; AppendCsvField would put a text beginning
    // with the mark in quotes.
    if (options_.ByteOrderMark) names = "\xEF\xBB\xBF";
    if (options_.Header) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) names += options_.Separator;
            AppendCsvField(names, table.Fields(fields[i].Index).FieldName(), options_);
        }
        names += "\r\n";
    }
    if (!names.empty()) data.Write(names);

    TTdfExportResult result;
    std::string scratch;
    const auto writeRow = [&](std::string& out, TRecordReader& record, std::int64_t&, TUnwritable& bad) {
        return AppendRow(out, fields, record, table, bad, options_, scratch);
    };
    if (!transfer::WriteRecords(table, fields, data, progress_, writeRow, "\r\n", result)) return result;
    data.Commit();
    transfer::WarnOfLeftOut(result);
    transfer::WarnOfCaseTwins(table, result.Warnings);
    return result;
}

TTdfImportResult TCsvFile::ImportTable(TTable& table) {
    if (!table.Active()) table.Open();
    if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
    // FieldMap() hands this out, so the pairs of an earlier import must not outlast a failure in
    // this one.
    fieldMap_.clear();

    TTdfImportResult result;
    TCsvRows rows(fileName_, options_);
    if (!columnFields_.empty() || !options_.Header) {
        // The columns go to the fields chosen for them, else to the data fields in order.
        std::vector<std::string> fields = columnFields_;
        if (fields.empty()) {
            for (const TTdfFile::TLineField& f : transfer::DataFields(table))
                fields.push_back(table.Fields(f.Index).FieldName());
        } else if (options_.Header) {
            rows.ReadNames();
        }
        fieldMap_.resize(fields.size());
        std::vector<bool> chosen(static_cast<std::size_t>(table.FieldCount()), false);
        for (std::size_t p = 0; p < fields.size(); ++p) {
            if (!fields[p].empty()) transfer::MatchTableField(table, fields[p], nullptr, fieldMap_[p]);
            fieldMap_[p].Position = static_cast<std::int32_t>(p);
            if (const int field = fieldMap_[p].FieldIndex; field != -1) {
                // Two spellings can lead to one field, so the check goes by field index and not by
                // the names chosen. It runs before ImportRecords, while nothing is stored yet.
                if (chosen[static_cast<std::size_t>(field)])
                    throw EConvertError("The field " + fieldMap_[p].FieldName +
                                        " is chosen for two columns; no records were appended");
                chosen[static_cast<std::size_t>(field)] = true;
            }
        }
        // Must follow ReadNames, which sets the width to the number of names in the header; here
        // the number of chosen columns takes its place.
        rows.SetWidth(fields.size());
        if (!transfer::CountMatched(fieldMap_, table.TableName(), result)) return result;
        transfer::ImportRecords(table, fieldMap_, rows, SetCsvValue, transfer::TMissingFields::Default,
                                progress_, result);
        return result;
    }
    const std::vector<std::string> names = rows.ReadNames();
    fieldMap_.resize(names.size());
    // 0 stands for no column yet. Where id and ID both match one field, the header id,name,ID
    // stores 1 for it at the first column, and the third finds that and reports columns 1 and 3.
    std::vector<std::size_t> columnOf(static_cast<std::size_t>(table.FieldCount()), 0);  // from 1
    for (std::size_t p = 0; p < names.size(); ++p) {
        transfer::MatchTableField(table, names[p], nullptr, fieldMap_[p]);
        fieldMap_[p].Position = static_cast<std::int32_t>(p);
        // Two columns for one field: which of them holds its value cannot be told.
        if (const int field = fieldMap_[p].FieldIndex; field != -1) {
            std::size_t& first = columnOf[static_cast<std::size_t>(field)];
            if (first != 0)
                throw EConvertError("The row of field names of " + fileName_ + " names the field " +
                                    fieldMap_[p].FieldName + " twice (columns " + std::to_string(first) +
                                    " and " + std::to_string(p + 1) + "); no records were appended");
            first = p + 1;
        }
        // Such a column stays in the map, and a row must still have a value for it, as the width
        // counts the names in the file.
        if (fieldMap_[p].FieldIndex == -1)
            result.Warnings.push_back("the column " + QuotedValue(names[p]) +
                                      " of the file names no field of the table " + table.TableName() +
                                      "; its values are not imported");
    }
    if (!transfer::CountMatched(fieldMap_, table.TableName(), result)) return result;
    transfer::ImportRecords(table, fieldMap_, rows, SetCsvValue, transfer::TMissingFields::Default, progress_,
                            result);
    return result;
}
