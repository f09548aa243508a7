/*
 * Passes each call on to the one format object the constructor created; the other optional stays
 * empty, so testing csv_ is enough to know that tdf_ can be used.
 */
#include "ExchangeFile.h"

#include "Table.h"
#include "TdfCodecs.h"

TExchangeFile::TExchangeFile(TFileFormat format, const std::string& path) {
    if (format == TFileFormat::Csv)
        csv_.emplace(path);
    else
        tdf_.emplace(TdfHeaderPath(path));
}

void TExchangeFile::SetProgressHandler(TTdfProgressHandler handler) {
    if (csv_)
        csv_->SetProgressHandler(std::move(handler));
    else
        tdf_->SetProgressHandler(std::move(handler));
}

TTdfExportResult TExchangeFile::ExportTable(TTable& table) {
    return csv_ ? csv_->ExportTable(table) : tdf_->ExportTable(table.TableName(), table);
}

TTdfImportResult TExchangeFile::ImportTable(TTable& table) {
    return csv_ ? csv_->ImportTable(table) : tdf_->ImportTable(table.TableName(), table);
}

std::string TExchangeFile::RecordsFile(const std::string& tableName) const {
    // DataFileName drops the header's extension before adding the table name: "x.TDF" and "T" give
    // "xT.dat".
    return csv_ ? csv_->FileName() : DataFileName(tdf_->FileName(), tableName);
}
