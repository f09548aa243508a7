// CopyTable: the records of one database's table into another's, value by value.
//
// The source's reader gives each value as its engine holds it (ResultSet::GetParam); the
// value is bound to the target as it is where the target binds that kind alike, and goes
// through the target's own binding of the data layer's text only where it would bind it
// otherwise (a boolean, a number into a text column). The records go through the bulk
// append of the imports, with their batches, rejects and counts.
#include "TableCopy.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "BulkWriter.h"
#include "DbError.h"
#include "Session.h"
#include "StrUtils.h"
#include "Table.h"
#include "Transfer.h"

using engines::Param;

namespace {

bool IsNumberType(TFieldType t) { return IsIntegerType(t) || t == ftFloat || t == ftBCD || t == ftCurrency; }

// A database whose statements that make tables commit the transaction they are in.
bool DefinitionsCommit(const std::string& driver) { return driver == "MARIADB"; }

// v, as the source gave it, bound as the target binds a value of type.
void BindForTarget(Param& v, TFieldType type, const engines::Connection& to, std::string& text) {
    switch (v.kind) {
        case Param::Null:
            return;
        case Param::Integer:
        case Param::Float: {
            if (IsNumberType(type)) return;  // every engine binds a number as it is
            char buf[32];
            const auto r = v.kind == Param::Integer ? std::to_chars(buf, buf + sizeof buf, v.i)
                                                    : std::to_chars(buf, buf + sizeof buf, v.f);
            text.assign(buf, r.ptr);
            to.ToParamInto(type, text, v);
            return;
        }
        case Param::Blob:
            if (IsBinaryType(type)) return;
            v.kind = Param::Text;  // the same bytes, for a text column
            return;
        case Param::Text:
            // Text, decimals and dates go over in the source's own form, which keeps every
            // digit and microsecond; the engines read the forms of one another.
            if (IsBinaryType(type)) {
                v.kind = Param::Blob;
            } else if (type == ftBoolean || IsIntegerType(type) || type == ftFloat) {
                text.swap(v.s);
                to.ToParamInto(type, text, v);
            }
            return;
    }
}

const engines::ColumnInfo* FindColumn(const engines::TableInfo& info, const std::string& name) {
    for (const auto& c : info.Columns)
        if (c.Name == name) return &c;
    return nullptr;
}

// The "(p,s)" of a declared type, "" when it has none.
std::string Precision(const std::string& declared) {
    const auto open = declared.find('(');
    if (open == std::string::npos) return {};
    const auto close = declared.find(')', open);
    return close == std::string::npos ? std::string() : declared.substr(open, close - open + 1);
}

// The digits before the comma of "(p,s)", 0 when there are none.
int PrecisionDigits(const std::string& precision) {
    int p = 0;
    if (precision.size() > 1) std::from_chars(precision.data() + 1, precision.data() + precision.size(), p);
    return p;
}

class TCopyRun {
public:
    TCopyRun(TTable& source, const TCopyRequest& request, const TTdfProgressHandler& progress)
        : source_(source), request_(request), progress_(progress) {}

    TTdfImportResult Run();

private:
    void MakeTable();
    void PairFields();
    void CopyRecords();
    bool Cancelled();
    void Undo();

    TTable& source_;
    const TCopyRequest& request_;
    const TTdfProgressHandler& progress_;
    TDatabase* targetDb_ = nullptr;
    engines::Connection* to_ = nullptr;
    engines::TableInfo sourceInfo_;
    std::string sourceDriver_;
    std::vector<std::string> indexStatements_;  // made after the records: one sort each
    TOpenTable target_;                         // the paired columns of the target, for the bulk append
    std::vector<int> sourceField_;              // for each of them, the source's field
    std::optional<TBulkWriter> bulk_;
    transfer::TImportCounts counts_;
    TTdfImportResult result_;
    std::int64_t records_ = 0;
    std::int64_t total_ = -1;
    bool made_ = false;  // the table was made here
    bool ownTransaction_ = false;
};

TTdfImportResult TCopyRun::Run() {
    if (!source_.Active()) throw EDatabaseError("No table is open");
    targetDb_ = TSession::Default().FindDatabase(request_.TargetDatabase);
    if (!targetDb_) throw EDatabaseError("Not connected: " + request_.TargetDatabase);
    to_ = &targetDb_->Connection();
    TDatabase* sourceDb = TSession::Default().FindDatabase(source_.DatabaseName());
    if (!sourceDb) throw EDatabaseError("Not connected: " + source_.DatabaseName());
    engines::Connection& from = sourceDb->Connection();
    sourceInfo_ = from.Describe(source_.TableName());
    sourceDriver_ = from.Driver();
    counts_.unit = "record";
    try {
        // Everything in one transaction where the engine can take its table back so; a
        // table made where it cannot is dropped again should the copy not finish.
        if (!to_->InTransaction() && !(request_.Create && DefinitionsCommit(to_->Driver()))) {
            to_->Begin();
            ownTransaction_ = true;
        }
        if (request_.Create) MakeTable();
        PairFields();
        result_.MatchedFields = static_cast<std::int64_t>(sourceField_.size());
        if (sourceField_.empty()) {
            result_.Summary = "No field of " + source_.TableName() + " matches a field of the table " +
                              request_.TargetTable + "; no records were appended";
            Undo();
            return result_;
        }
        CopyRecords();
    } catch (...) {
        Undo();
        throw;
    }
    return result_;
}

void TCopyRun::MakeTable() {
    std::vector<std::string> statements =
        CreateTableStatements(sourceInfo_, sourceDriver_, *to_, request_.TargetTable);
    // The existing table is the user's: it is neither replaced nor, on a failure, dropped.
    const std::vector<std::string> names = to_->TableNames();
    if (std::find(names.begin(), names.end(), request_.TargetTable) != names.end())
        throw EDatabaseError("The table " + request_.TargetTable + " exists already");
    to_->Execute(statements.front(), {});
    made_ = true;
    indexStatements_.assign(statements.begin() + 1, statements.end());
}

void TCopyRun::PairFields() {
    TTable table;
    table.SetDatabaseName(targetDb_->DatabaseName());
    table.SetTableName(request_.TargetTable);
    table.Open();
    const engines::TableInfo info = to_->Describe(request_.TargetTable);
    target_.Conn = to_;
    target_.Info = info;
    target_.Info.Columns.clear();
    for (int i = 0; i < source_.FieldCount(); ++i) {
        const TField& f = source_.Fields(i);
        if (f.FieldKind() != fkData) continue;
        FieldMapEntry entry;
        transfer::MatchTableField(table, f.FieldName(), nullptr, entry);
        const engines::ColumnInfo* column =
            entry.FieldIndex < 0 ? nullptr : FindColumn(info, table.Fields(entry.FieldIndex).FieldName());
        if (!column) {
            result_.Warnings.push_back("the field " + QuotedValue(f.FieldName()) +
                                       " has no field in the table " + request_.TargetTable +
                                       "; its values are not copied");
            continue;
        }
        target_.Info.Columns.push_back(*column);
        sourceField_.push_back(i);
    }
}

void TCopyRun::CopyRecords() {
    bulk_.emplace(target_);
    bulk_->Begin([this](std::int64_t tag, const std::string& message) {
        ++counts_.refusedAtPost;
        if (tag < 0)
            ++counts_.skipped;
        else
            counts_.Reject(tag, message);
    });
    if (const TTable::RowCountInfo known = source_.KnownRowCount(); known.Exact) total_ = known.Rows;
    // The reader ends before the commit: a SQLite file copied into itself takes no
    // commit while a read of it is open.
    std::unique_ptr<TRecordReader> reader = source_.ReadRecords();
    std::vector<Param> row;
    std::string text;
    const std::size_t width = sourceField_.size();
    while (reader->Next()) {
        ++records_;
        row.resize(width);
        for (std::size_t c = 0; c < width; ++c) {
            row[c] = reader->Stored(sourceField_[c]);
            BindForTarget(row[c], target_.Info.Columns[c].Type, *to_, text);
        }
        bulk_->SetTag(records_);
        try {
            bulk_->QueueRow(row);
            ++counts_.posted;
            bulk_->FlushWhenFull();
        } catch (const EBulkWriteError& e) {
            counts_.LoseBatch(e.Lost());
            throw;
        }
        if (records_ % transfer::ProgressEvery == 0 && Cancelled()) return;
    }
    reader.reset();
    // The last report comes before the commit: a cancel up to here stores nothing.
    if (Cancelled()) return;
    try {
        bulk_->Flush();
        bulk_->End();
    } catch (const EBulkWriteError& e) {
        counts_.LoseBatch(e.Lost());
        throw;
    }
    bulk_.reset();
    for (const std::string& sql : indexStatements_) to_->Execute(sql, {});
    if (ownTransaction_) {
        ownTransaction_ = false;
        to_->Commit();
    }
    made_ = false;
    counts_.Fill(result_);
    result_.Summary =
        std::to_string(result_.Appended) + " records copied to " + request_.TargetTable + ", " +
        std::to_string(result_.RejectedCount) + " records rejected" +
        (result_.Skipped > 0 ? ", " + std::to_string(result_.Skipped) + " records skipped by the database"
                             : std::string());
}

bool TCopyRun::Cancelled() {
    TTdfProgress report;
    report.Records = records_;
    report.Total = total_;
    if (!progress_ || progress_(report)) return false;
    Undo();
    result_ = TTdfImportResult();
    result_.Cancelled = true;
    result_.Summary = "Copy cancelled at record " + std::to_string(records_) + "; no records were appended";
    return true;
}

// Leaves the target as it was: what was written is rolled back, a table made is dropped.
void TCopyRun::Undo() {
    try {
        if (bulk_ && bulk_->Active()) bulk_->Cancel();
        bulk_.reset();
        if (ownTransaction_ && to_->InTransaction()) to_->Rollback();
        ownTransaction_ = false;
        if (made_) {
            made_ = false;
            // Where the engine took its table back with the rollback, there is none to drop.
            const std::vector<std::string> names = to_->TableNames();
            if (std::find(names.begin(), names.end(), request_.TargetTable) != names.end())
                to_->Execute("DROP TABLE " + to_->QuoteIdent(request_.TargetTable), {});
        }
    } catch (...) {  // the error that got us here is the one to report
    }
}

}  // namespace

std::string TargetColumnType(const engines::ColumnInfo& c, const std::string& from, const std::string& to,
                             bool inKey) {
    // Within one engine the column's own type says it best.
    if (from == to && to != "POSTGRESQL" && !c.DeclaredType.empty()) return c.DeclaredType;
    const bool sqlite = to == "SQLITE", pg = to == "POSTGRESQL";
    const auto pick = [&](const char* s, const char* p, const char* m) {
        return std::string(sqlite ? s : pg ? p : m);
    };
    const std::string precision = Precision(c.DeclaredType);
    switch (c.Type) {
        case ftSmallint:
            return pick("SMALLINT", "smallint", "SMALLINT");
        case ftWord:
            return pick("WORD", "integer", "SMALLINT UNSIGNED");
        case ftInteger:
            if (c.Holds64Bits) return pick("INTEGER", "bigint", "BIGINT");
            return pick("INT", "integer", "INT");
        case ftAutoInc:
        case ftLargeint:
            return pick("BIGINT", "bigint", "BIGINT");
        case ftBoolean:
            return pick("BOOLEAN", "boolean", "BOOLEAN");
        case ftFloat:
            return pick("REAL", "double precision", "DOUBLE");
        case ftCurrency:
            return pick("MONEY", "money", "DECIMAL(19,4)");
        case ftBCD:
            // SQLite keeps only 15 digits of a number: the digits are kept as text there.
            if (sqlite)
                return PrecisionDigits(precision) > 0 && PrecisionDigits(precision) <= 15 ? "NUMERIC"
                                                                                          : "DECIMAL TEXT";
            if (pg) return "numeric" + precision;
            return "DECIMAL" + (precision.empty() || PrecisionDigits(precision) > 65 ? std::string("(65,30)")
                                                                                     : precision);
        case ftDate:
            return pick("DATE TEXT", "date", "DATE");
        case ftTime:
            return pick("TIME TEXT", "time", "TIME(6)");
        case ftDateTime:
            if (pg && c.DeclaredType.find("with time zone") != std::string::npos)
                return "timestamp with time zone";
            return pick("DATETIME TEXT", "timestamp", "DATETIME(6)");
        case ftFixedChar:
        case ftString:
        case ftWideString:
            if (c.Size > 0) return pick("VARCHAR", "varchar", "VARCHAR") + "(" + std::to_string(c.Size) + ")";
            // A key of MariaDB needs a length.
            return pick("TEXT", "text", inKey ? "VARCHAR(768)" : "LONGTEXT");
        case ftGuid:
            return pick("GUID TEXT", "uuid", "UUID");
        default:
            if (IsMemoType(c.Type)) return pick("CLOB", "text", "LONGTEXT");
            if (IsBinaryType(c.Type)) return pick("BLOB", "bytea", inKey ? "VARBINARY(3072)" : "LONGBLOB");
            return pick("TEXT", "text", "LONGTEXT");  // a type of the source's own: its text
    }
}

std::vector<std::string> CreateTableStatements(const engines::TableInfo& source,
                                               const std::string& sourceDriver,
                                               const engines::Connection& target, const std::string& name) {
    const std::string targetDriver = target.Driver();
    const auto inAnIndex = [&](const std::string& column) {
        for (const auto& index : source.Indexes)
            if (std::find(index.Columns.begin(), index.Columns.end(), column) != index.Columns.end())
                return true;
        return false;
    };
    const auto list = [&](const std::vector<std::string>& columns) {
        std::string text;
        for (const std::string& c : columns) text += (text.empty() ? "" : ", ") + target.QuoteIdent(c);
        return text;
    };
    std::string sql = "CREATE TABLE " + target.QuoteIdent(name) + " (";
    for (std::size_t i = 0; i < source.Columns.size(); ++i) {
        const engines::ColumnInfo& c = source.Columns[i];
        sql += (i ? ", " : "") + target.QuoteIdent(c.Name) + " " +
               TargetColumnType(c, sourceDriver, targetDriver, inAnIndex(c.Name));
        if (c.NotNull) sql += " NOT NULL";
    }
    if (!source.KeyColumns.empty()) sql += ", PRIMARY KEY (" + list(source.KeyColumns) + ")";
    std::vector<std::string> statements{sql + ")"};
    for (const auto& index : source.Indexes) {
        if (index.Primary || index.Columns.empty()) continue;  // an expression's index is the engine's own
        // Index names are the schema's on some engines: they take the table's name, in place of
        // the source's where they begin with it ("t_code" of t becomes "t2_code" of t2).
        const std::string& from = source.Relation.empty() ? source.Name : source.Relation;
        const std::string indexName =
            index.Name.rfind(from, 0) == 0 ? name + index.Name.substr(from.size()) : name + "_" + index.Name;
        statements.push_back(std::string("CREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX " +
                             target.QuoteIdent(indexName) + " ON " + target.QuoteIdent(name) + " (" +
                             list(index.Columns) + ")");
    }
    return statements;
}

TTdfImportResult CopyTable(TTable& source, const TCopyRequest& request, const TTdfProgressHandler& progress) {
    TCopyRun run(source, request, progress);
    return run.Run();
}
