/*
 * Tells a file's format from its name or from a word, and passes export and import on to the class
 * for that format. The constructor of TExchangeFile fills one of four optionals, and the other
 * methods find the format again by testing which one is filled, with tdf_ as the last resort.
 */
#include "ExchangeFile.h"

#include "Errors.h"
#include "StrUtils.h"
#include "Table.h"
#include "TdfCodecs.h"

namespace {

struct TFormatName {
    TFileFormat format;
    const char* extension;  // compared without letter case
    const char* name;
};
// The first row is also what NameOf returns for a format that is not listed.
constexpr TFormatName formats[] = {
    {TFileFormat::Tdf, "tdf", "a Tagged Data File"}, {TFileFormat::Csv, "csv", "a comma-separated file"},
    {TFileFormat::Json, "json", "a JSON file"},      {TFileFormat::Jsonl, "jsonl", "a JSON Lines file"},
    {TFileFormat::Xlsx, "xlsx", "a spreadsheet"},
};

const TFormatName& NameOf(TFileFormat format) {
    for (const TFormatName& f : formats)
        if (f.format == format) return f;
    return formats[0];
}

}  // namespace

std::optional<TFileFormat> FormatOfName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in /data.csv/records the dot is at 5 and
    // the slash at 9, so the name has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    const std::string_view extension = std::string_view(path).substr(dot + 1);
    for (const TFormatName& f : formats)
        if (SameText(extension, f.extension)) return f.format;
    return std::nullopt;
}

std::optional<TFileFormat> FormatOfWord(const std::string& word) {
    // Compared exactly, unlike a file's extension: csv is found, CSV is not.
    for (const TFormatName& f : formats)
        if (word == f.extension) return f.format;
    return std::nullopt;
}

std::string FormatMismatch(const std::string& path, TFileFormat format) {
    const std::optional<TFileFormat> named = FormatOfName(path);
    // A name with an unknown extension or none contradicts no format, so it passes.
    if (!named || *named == format) return {};
    return "The name of " + path + " says it is " + NameOf(*named).name + ", not " + NameOf(format).name;
}

// Just one member is filled, which lets the methods below use tdf_ without a test once the others
// are ruled out.
TExchangeFile::TExchangeFile(TFileFormat format, const std::string& path) {
    if (format == TFileFormat::Csv)
        csv_.emplace(path);
    else if (format == TFileFormat::Xlsx)
        xlsx_.emplace(path);
    else if (format == TFileFormat::Json || format == TFileFormat::Jsonl)
        json_.emplace(path, format == TFileFormat::Jsonl);
    else
        tdf_.emplace(TdfHeaderPath(path));
}

void TExchangeFile::SetProgressHandler(TTdfProgressHandler handler) {
    if (csv_)
        csv_->SetProgressHandler(std::move(handler));
    else if (json_)
        json_->SetProgressHandler(std::move(handler));
    else if (xlsx_)
        xlsx_->SetProgressHandler(std::move(handler));
    else
        tdf_->SetProgressHandler(std::move(handler));
}

TTdfExportResult TExchangeFile::ExportTable(TTable& table) {
    if (json_) return json_->ExportTable(table);
    if (xlsx_) return xlsx_->ExportTable(table);
    // The TDF calls also take the table's name, because the records lie in a data file named after
    // the header and the table, not in the header.
    return csv_ ? csv_->ExportTable(table) : tdf_->ExportTable(table.TableName(), table);
}

TTdfImportResult TExchangeFile::ImportTable(TTable& table) {
    if (json_) return json_->ImportTable(table);
    if (xlsx_) throw EConvertError("Spreadsheets are written only; export the sheet as CSV to import it");
    return csv_ ? csv_->ImportTable(table) : tdf_->ImportTable(table.TableName(), table);
}

std::string TExchangeFile::RecordsFile(const std::string& tableName) const {
    if (json_) return json_->FileName();
    if (xlsx_) return xlsx_->FileName();
    return csv_ ? csv_->FileName() : DataFileName(tdf_->FileName(), tableName);
}
