#pragma once
// A file of records in the format the user chose, for the commands that let them choose:
// a Tagged Data File or a comma-separated file, exported and imported alike.
#include <optional>
#include <string>

#include "CsvFile.h"
#include "JsonFile.h"
#include "TdfFile.h"
#include "XlsxFile.h"

enum class TFileFormat { Tdf, Csv, Json, Jsonl, Xlsx };

// The format a file's name says: ".csv" a comma-separated file, ".tdf" a Tagged Data
// File header, ".json" a JSON array, ".jsonl" JSON Lines (letters in any case); none
// for any other name.
std::optional<TFileFormat> FormatOfName(const std::string& path);
// The format of a --format word ("tdf", "csv", "json", "jsonl"), none for another.
std::optional<TFileFormat> FormatOfWord(const std::string& word);
// "" when the file named may be read or written as format; else why not, naming the
// file and both formats (a ".csv" file as TDF, a ".TDF" header as CSV).
std::string FormatMismatch(const std::string& path, TFileFormat format);

class TExchangeFile {
public:
    // path as the user named it: a CSV file itself, or a TDF header once its extension
    // is ".TDF" (TdfHeaderPath).
    TExchangeFile(TFileFormat format, const std::string& path);

    void SetProgressHandler(TTdfProgressHandler handler);
    // For a comma-separated file its separator, quote, header, null text and mark.
    void SetCsvOptions(const TCsvOptions& options, std::vector<std::string> columnFields = {}) {
        if (!csv_) return;
        csv_->SetOptions(options);
        csv_->SetColumnFields(std::move(columnFields));
    }
    // As TTdfFile and TCsvFile do, for the open table under its own name. A spreadsheet
    // is only written: its import raises EConvertError.
    TTdfExportResult ExportTable(TTable& table);
    TTdfImportResult ImportTable(TTable& table);
    // The file that holds the records of the table: the CSV file, or the data file
    // beside the TDF header.
    std::string RecordsFile(const std::string& tableName) const;

private:
    std::optional<TTdfFile> tdf_;
    std::optional<TCsvFile> csv_;
    std::optional<TJsonFile> json_;
    std::optional<TXlsxFile> xlsx_;
};
