#pragma once
// A file of records in the format the user chose, for the commands that let them choose:
// a Tagged Data File or a comma-separated file, exported and imported alike.
#include <optional>
#include <string>

#include "CsvFile.h"
#include "TdfFile.h"

enum class TFileFormat { Tdf, Csv };

class TExchangeFile {
public:
    // path as the user named it: a CSV file itself, or a TDF header once its extension
    // is ".TDF" (TdfHeaderPath).
    TExchangeFile(TFileFormat format, const std::string& path);

    void SetProgressHandler(TTdfProgressHandler handler);
    // As TTdfFile and TCsvFile do, for the open table under its own name.
    TTdfExportResult ExportTable(TTable& table);
    TTdfImportResult ImportTable(TTable& table);
    // The file that holds the records of the table: the CSV file, or the data file
    // beside the TDF header.
    std::string RecordsFile(const std::string& tableName) const;

private:
    std::optional<TTdfFile> tdf_;
    std::optional<TCsvFile> csv_;
};
