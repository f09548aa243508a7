#pragma once
// A table copied from one database to another, of any engines, without a file between:
// the records of the source's view (its order and filter) stream from a reader of the
// source to the target's bulk append. Each value goes over as the source engine holds it
// (a 64-bit integer, a decimal's digits, a blob's bytes, a timestamp's microseconds),
// converted only where the target engine binds that type otherwise (a boolean's word).
#include <string>
#include <vector>

#include "TdfFile.h"
#include "engines/Engine.h"

class TTable;

struct TCopyRequest {
    std::string TargetDatabase;  // the DatabaseName of a connected TDatabase
    std::string TargetTable;
    // Make the target table from the source's columns (types mapped between the
    // engines), primary key and indexes; else the records go into an existing table,
    // fields paired by name as an import pairs them.
    bool Create = false;
};

// The column types of a table made on the target engine for the source's columns:
// "CREATE TABLE" with the primary key, then one "CREATE INDEX" for each other index.
// Index names take the new table's name, since some engines name indexes per schema.
std::vector<std::string> CreateTableStatements(const engines::TableInfo& source,
                                               const std::string& sourceDriver,
                                               const engines::Connection& target, const std::string& name);
// The target engine's type for a source column.
std::string TargetColumnType(const engines::ColumnInfo& column, const std::string& sourceDriver,
                             const std::string& targetDriver, bool inKey);

// Copies the records of the open table source, from its first to its end in its current
// order and filter, into the target as the request says, all in one bulk append: a record
// the target refuses is rejected as "record K: message" (K its number in the source's
// order) and the others are stored. A cancel through progress leaves the target as it
// was: no record appended, and a table it made is gone. Raises EDatabaseError for a
// target table that exists when it is to be made, or none when it is not; an error that is
// no record's (a lost connection) ends the copy leaving the target as it was.
TTdfImportResult CopyTable(TTable& source, const TCopyRequest& request, const TTdfProgressHandler& progress);
