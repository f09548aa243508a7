// The MariaDB engine's bulk insert: multi-row INSERTs of prepared statements, written so
// that exactly the refused rows are reported whatever the table's storage engine can
// take back.
#include <algorithm>
#include <map>

#include "MariadbConnection.h"

namespace engines::my {

namespace {
// A statement takes at most 65535 parameters; fewer rows per INSERT gain nothing more.
constexpr std::size_t MaxParams = 65535;
constexpr std::size_t MaxRowsPerInsert = 1000;
constexpr std::size_t MaxInsertBytes = 4 << 20;
constexpr unsigned ErQueryInterrupted = 1317;
// The first server that tells which row of a statement an error is about (ROW_NUMBER).
constexpr unsigned long RowNumberSince = 100701;
}  // namespace

MyConnection::Storage MyConnection::StorageOf(const std::string& table) {
    auto rs =
        Run("SELECT t.ENGINE, e.TRANSACTIONS, e.SAVEPOINTS FROM information_schema.TABLES t"
            " JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE"
            " WHERE t.TABLE_SCHEMA = DATABASE() AND BINARY t.TABLE_NAME = ?",
            {Param::MakeText(table)}, false);
    Storage storage;
    std::string text;
    if (!rs->Next()) return storage;
    if (rs->GetText(0, ftString, text)) storage.engine = text;
    storage.transactions = !rs->GetText(1, ftString, text) || text != "NO";
    storage.savepoints = !rs->GetText(2, ftString, text) || text != "NO";
    return storage;
}

// Rows inserted in multi-row INSERTs, each row stored or reported once:
// - Where a refused INSERT is undone whole (a transactional table), its rows are written
//   again one by one.
// - Where it is not (MyISAM, Aria, MEMORY), the rows before the refused one are stored:
//   the server says which row it refused, and the INSERTs go on after it. A server that
//   cannot say gets one row per INSERT. A stop lets the INSERT under way end first.
// - Where a transaction that wrote to the table cannot set a savepoint (Spider), each
//   row has an INSERT of its own, which the server undoes whole when it refuses it.
class MyConnection::BulkInsert {
public:
    BulkInsert(MyConnection& c, const std::string& table, const std::vector<ColumnInfo>& columns,
               const Storage& storage)
        : c_(c), columns_(columns.size()), undo_(storage.transactions) {
        if (columns.empty()) throw EDatabaseError("No columns to insert into " + table);
        head_ = "INSERT INTO " + c.QuoteIdent(table) + " (";
        for (std::size_t i = 0; i < columns.size(); ++i)
            head_ += (i ? ", " : "") + c.QuoteIdent(columns[i].Name);
        head_ += ") VALUES ";
        tuple_ = "(";
        for (std::size_t i = 0; i < columns.size(); ++i) tuple_ += i ? ", ?" : "?";
        tuple_ += ")";
        perInsert_ = std::clamp<std::size_t>(MaxParams / columns_, 1, MaxRowsPerInsert);
        const bool rowNumbers =
            std::string_view(mysql_get_server_info(c.conn_)).find("MariaDB") != std::string_view::npos &&
            mysql_get_server_version(c.conn_) >= RowNumberSince;
        if ((!undo_ && !rowNumbers) || (undo_ && !storage.savepoints)) perInsert_ = 1;
    }
    ~BulkInsert() {
        for (auto& [rows, stmt] : statements_) mysql_stmt_close(stmt);
    }

    void Write(const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) {
        if (!undo_) return WriteKept(rows, onError);
        for (std::size_t start = 0, end = 0; start < rows.size(); start = end) {
            end = BatchEnd(rows, start);
            std::string message;
            if (Shaped(rows, start, end) && Insert(rows, start, end, message, onError)) continue;
            if (Shaped(rows, start, end) && c_.FatalError()) throw EDatabaseError(message);
            for (std::size_t i = start; i < end; ++i) {
                if (!Shaped(rows, i, i + 1)) {
                    RejectShape(rows, i, onError);
                    continue;
                }
                if (Insert(rows, i, i + 1, message, onError)) continue;
                if (c_.FatalError()) throw EDatabaseError(message);
                onError(i, message);
            }
        }
    }

private:
    // Into a table that keeps what a failed INSERT stored before its refused row.
    void WriteKept(const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) {
        std::int64_t stored = 0;
        const bool finishing = std::exchange(c_.finishBeforeStop_, true);
        struct Restore {
            MyConnection& c;
            bool was;
            ~Restore() { c.finishBeforeStop_ = was; }
        } restore{c_, finishing};
        for (std::size_t start = 0, end = 0; start < rows.size(); start = end) {
            if (c_.check_ && c_.check_() != StopRequest::None)
                throw EPartlyStored("Query execution was interrupted", stored, 0);
            end = BatchEnd(rows, start);
            for (std::size_t i = start; i < end; ++i) {
                if (Shaped(rows, i, i + 1)) continue;
                end = i;  // the rows before it go first
                break;
            }
            if (end == start) {
                RejectShape(rows, start, onError);
                end = start + 1;
                continue;
            }
            std::string message;
            const std::size_t skippedBefore = skipped_;
            if (Insert(rows, start, end, message, onError)) {
                stored += static_cast<std::int64_t>(end - start - (skipped_ - skippedBefore));
                continue;
            }
            const bool cutOff = c_.lost_ || c_.LastErrno() == ErQueryInterrupted;
            if (c_.FatalError())
                throw EPartlyStored(message, stored, cutOff ? static_cast<std::int64_t>(end - start) : 0);
            std::size_t refused = 1;
            try {
                if (end - start > 1) refused = RefusedRow();
            } catch (const EDatabaseError&) {
                refused = 0;  // not known
            }
            // Without the row's number, what the INSERT kept is not known.
            if (refused == 0 || refused > end - start)
                throw EPartlyStored(message, stored, static_cast<std::int64_t>(end - start));
            stored += static_cast<std::int64_t>(refused - 1);
            onError(start + refused - 1, message);
            end = start + refused;
        }
    }

    // The row (from 1) of the last INSERT that the server refused, 0 when it does not say.
    std::size_t RefusedRow() {
        c_.RunSimple("GET DIAGNOSTICS CONDITION 1 @rowferry_row = ROW_NUMBER");
        auto rs = c_.Run("SELECT @rowferry_row", {}, false);
        std::string text;
        if (!rs->Next() || !rs->GetText(0, ftString, text)) return 0;
        return static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
    }

    bool Shaped(const std::vector<std::vector<Param>>& rows, std::size_t start, std::size_t end) const {
        return std::all_of(rows.begin() + static_cast<std::ptrdiff_t>(start),
                           rows.begin() + static_cast<std::ptrdiff_t>(end),
                           [&](const std::vector<Param>& r) { return r.size() == columns_; });
    }
    void RejectShape(const std::vector<std::vector<Param>>& rows, std::size_t i,
                     const RowErrorHandler& onError) const {
        onError(i, "The row has " + std::to_string(rows[i].size()) + " values for " +
                       std::to_string(columns_) + " columns");
    }

    // The end of the rows from start that one INSERT takes: at most perInsert_ of them and,
    // but for the first, no more than MaxInsertBytes of values, well within the packet
    // size a server takes by default.
    std::size_t BatchEnd(const std::vector<std::vector<Param>>& rows, std::size_t start) const {
        std::size_t bytes = 0, end = start;
        while (end < rows.size() && end - start < perInsert_) {
            for (const Param& p : rows[end]) bytes += p.s.size() + 9;
            if (end > start && bytes > MaxInsertBytes) break;
            ++end;
        }
        return end;
    }

    // Rows [start, end) in one INSERT; false with the server's error.
    bool Insert(const std::vector<std::vector<Param>>& rows, std::size_t start, std::size_t end,
                std::string& message, const RowErrorHandler& onError) {
        MYSQL_STMT* stmt = StatementFor(end - start);
        BoundParams b((end - start) * columns_);
        for (std::size_t r = start; r < end; ++r)
            for (const Param& p : rows[r]) b.Add(p);
        if (!c_.TryExecute(stmt, b, message)) return false;
        // A row the server left out without an error (none in a plain INSERT, but a
        // trigger may): counted, as the database does not say which.
        const auto stored = mysql_stmt_affected_rows(stmt);
        for (auto n = stored; n < end - start; ++n) {
            ++skipped_;
            onError(end - start == 1 ? start : SkippedRow, SkippedRowMessage);
        }
        return true;
    }

    MYSQL_STMT* StatementFor(std::size_t rows) {
        auto& stmt = statements_[rows];
        if (!stmt) {
            std::string sql = head_;
            sql.reserve(head_.size() + rows * (tuple_.size() + 2));
            for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + tuple_;
            stmt = c_.Prepare(sql);
        }
        return stmt;
    }

    MyConnection& c_;
    const std::size_t columns_;
    const bool undo_;  // a refused INSERT is undone whole
    std::string head_, tuple_;
    std::size_t perInsert_ = 1;
    std::size_t skipped_ = 0;                        // rows the server left out without an error
    std::map<std::size_t, MYSQL_STMT*> statements_;  // by rows per INSERT
};

void MyConnection::InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                              const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) {
    WriteRows(table, columns, rows, onError, true);
}

void MyConnection::WriteRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                             const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError,
                             bool load) {
    const Storage storage = StorageOf(table);
    BulkInsert insert(*this, table, columns, storage);
    const bool own = !explicitTxn_;
    // Where the table keeps its writes, a savepoint would take back nothing; where it
    // refuses one, a failed batch takes the caller's whole transaction with it.
    const bool savepoint = !own && storage.transactions && storage.savepoints;
    if (own || savepoint) RunSimple(own ? "START TRANSACTION" : "SAVEPOINT rowferry_bulk");
    bulkTxn_ = own;
    try {
        if (!load || !LoadRows(table, columns, rows, storage)) insert.Write(rows, onError);
        if (own || savepoint) RunSimple(own ? "COMMIT" : "RELEASE SAVEPOINT rowferry_bulk");
        bulkTxn_ = false;
    } catch (...) {
        bulkTxn_ = false;
        if (!lost_) {
            try {
                if (own || savepoint)
                    RunSimple(own ? "ROLLBACK" : "ROLLBACK TO SAVEPOINT rowferry_bulk");
                else if (storage.transactions)
                    Rollback();
            } catch (const EDatabaseError&) {
            }
        }
        throw;
    }
}

}  // namespace engines::my
