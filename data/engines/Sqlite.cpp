// The SQLite engine: a database file through SQLite's C API.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "DateUtil.h"
#include "DbError.h"
#include "Engine.h"
#include "NumText.h"
#include "SqliteDialect.h"
#include "SqliteFile.h"
#include "SqliteLoad.h"
#include "StrUtils.h"
#include "Utf8Text.h"

namespace engines {
namespace {

void AppendInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

// SQLite's message for a failed call; a full disk is said in plain words first (SQLite's
// own names the disk or the database alike).
std::string ErrorText(sqlite3* db, int rc) {
    std::string message = sqlite3_errmsg(db);
    if ((rc & 0xff) == SQLITE_FULL) return "the disk is full (" + message + ")";
    // The file this connection has open is no longer at its path.
    if (rc == SQLITE_READONLY_DBMOVED)
        return "the database file was replaced, moved or deleted by another program (" + message + ")";
    return message;
}

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail);
        if (rc != SQLITE_OK) throw EDatabaseError(sqlite3_errmsg(db));
        if (!stmt_) throw EDatabaseError("Empty SQL statement");
        tail_ = tail ? std::string(tail) : std::string();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    const std::string& Tail() const { return tail_; }

    // transient: whether SQLite must copy text and blob bytes (they may not outlive the call).
    void Bind(const std::vector<Param>& params, bool transient) {
        const int count = sqlite3_bind_parameter_count(stmt_);
        if (static_cast<int>(params.size()) < count)
            throw EDatabaseError("Too few parameters for the statement");
        auto dtor = transient ? SQLITE_TRANSIENT : SQLITE_STATIC;
        for (int i = 0; i < count; ++i) {
            const Param& p = params[static_cast<std::size_t>(i)];
            int rc = SQLITE_OK;
            switch (p.kind) {
                case Param::Null:
                    rc = sqlite3_bind_null(stmt_, i + 1);
                    break;
                case Param::Integer:
                    rc = sqlite3_bind_int64(stmt_, i + 1, p.i);
                    break;
                case Param::Float:
                    rc = sqlite3_bind_double(stmt_, i + 1, p.f);
                    break;
                case Param::Text:
                    rc = sqlite3_bind_text64(stmt_, i + 1, p.s.data(), p.s.size(), dtor, SQLITE_UTF8);
                    break;
                case Param::Blob:
                    rc = sqlite3_bind_blob64(stmt_, i + 1, p.s.data(), p.s.size(), dtor);
                    break;
            }
            if (rc != SQLITE_OK) throw EDatabaseError(sqlite3_errmsg(db_));
        }
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string tail_;
};

class SqliteResult : public ResultSet {
public:
    SqliteResult(sqlite3* db, std::unique_ptr<Statement> stmt) : db_(db), stmt_(std::move(stmt)) {}

    bool Next() override {
        if (done_) return false;
        int rc = sqlite3_step(stmt_->get());
        if (rc == SQLITE_ROW) return true;
        done_ = true;
        if (rc == SQLITE_DONE) return false;
        throw EDatabaseError(ErrorText(db_, rc));
    }

    int ColumnCount() const override { return sqlite3_column_count(stmt_->get()); }

    bool GetText(int col, TFieldType type, std::string& out) override {
        std::string_view text;
        const bool notNull = GetTextView(col, type, text, out);
        if (text.data() != out.data()) out.assign(text);
        return notNull;
    }

    bool GetTextView(int col, TFieldType type, std::string_view& out, std::string& scratch) override {
        sqlite3_stmt* st = stmt_->get();
        out = {};
        switch (sqlite3_column_type(st, col)) {
            case SQLITE_NULL:
                scratch.clear();
                return false;
            case SQLITE_INTEGER: {
                scratch.clear();
                const std::int64_t v = sqlite3_column_int64(st, col);
                if (IsDate(type) && DateOfSqlite(col, type, scratch)) {
                    out = scratch;
                    return true;
                }
                if (type == ftBoolean) {
                    // Another number stays itself: read as True it would come back as 1.
                    if (v == 0 || v == 1)
                        scratch = v != 0 ? "True" : "False";
                    else
                        AppendInt(scratch, v);
                } else if (type == ftFloat || type == ftCurrency) {
                    // A REAL column hands back whole numbers as integers only when they were
                    // stored with another affinity; shown the way a float is.
                    AppendFloatText(scratch, static_cast<double>(v));
                } else {
                    AppendInt(scratch, v);
                }
                out = scratch;
                return true;
            }
            case SQLITE_FLOAT:
                scratch.clear();
                if (IsDate(type) && DateOfSqlite(col, type, scratch)) {
                    out = scratch;
                    return true;
                }
                AppendFloatText(scratch, sqlite3_column_double(st, col));
                out = scratch;
                return true;
            case SQLITE_BLOB: {
                const void* p = sqlite3_column_blob(st, col);
                const int n = sqlite3_column_bytes(st, col);
                if (n > 0) out = std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n));
                return true;
            }
            default: {
                const unsigned char* p = sqlite3_column_text(st, col);
                const int n = sqlite3_column_bytes(st, col);
                if (n > 0)
                    out = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
                if (InCanonicalForm(type, out)) return true;
                scratch.assign(out);
                if (!NormalizeText(type, scratch) && IsDate(type) && !SameText(scratch, "now"))
                    DateOfSqlite(col, type, scratch);
                out = scratch;
                return true;
            }
        }
    }

    Param GetParam(int col) override {
        sqlite3_stmt* st = stmt_->get();
        switch (sqlite3_column_type(st, col)) {
            case SQLITE_INTEGER:
                return Param::MakeInt(sqlite3_column_int64(st, col));
            case SQLITE_FLOAT:
                return Param::MakeFloat(sqlite3_column_double(st, col));
            case SQLITE_BLOB: {
                const void* p = sqlite3_column_blob(st, col);
                const int n = sqlite3_column_bytes(st, col);
                return Param::MakeBlob(
                    n > 0 ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                          : std::string());
            }
            case SQLITE_TEXT: {
                const unsigned char* p = sqlite3_column_text(st, col);
                const int n = sqlite3_column_bytes(st, col);
                return Param::MakeText(
                    n > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                          : std::string());
            }
            default:
                return Param::MakeNull();
        }
    }

private:
    // Whether NormalizeText would leave the text as it is, told without parsing it.
    static bool InCanonicalForm(TFieldType type, std::string_view text) {
        switch (type) {
            case ftBoolean:
                return text == "True" || text == "False" ||
                       (!SameText(text, "true") && !SameText(text, "false"));
            case ftDate:
            case ftTime:
            case ftDateTime:
                return HasIsoLayout(text, IsoKindOf(type));
            default:
                return true;
        }
    }

    // Text stored in a boolean or date column is shown in the canonical form when it
    // parses as that type, and as stored otherwise (false then).
    static bool NormalizeText(TFieldType type, std::string& text) {
        switch (type) {
            case ftBoolean:
                if (SameText(text, "true"))
                    text = "True";
                else if (SameText(text, "false"))
                    text = "False";
                break;
            case ftDate:
            case ftTime:
            case ftDateTime: {
                // To the microsecond, as stored.
                std::string canonical;
                if (!TryIsoToCanonical(text, IsoKindOf(type), canonical)) return false;
                text = std::move(canonical);
                break;
            }
            default:
                break;
        }
        return true;
    }

    // A time column's number is no Julian day or Unix time: only dates are read so.
    static bool IsDate(TFieldType type) { return type == ftDate || type == ftDateTime; }

    // A date column's value in a form that SQLite's date and time functions read (a
    // number as a Julian day or Unix time, as their "auto" modifier takes it; a time
    // zone), in the canonical form; false, out unchanged, where they read none.
    bool DateOfSqlite(int col, TFieldType type, std::string& out) {
        if (!dateStmt_) dateStmt_ = std::make_unique<Statement>(db_, "SELECT strftime(?2, ?1, 'auto')");
        sqlite3_stmt* st = dateStmt_->get();
        sqlite3_bind_value(st, 1, sqlite3_column_value(stmt_->get(), col));
        sqlite3_bind_text(st, 2, "%Y-%m-%d %H:%M:%f", -1, SQLITE_STATIC);
        bool read = false;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_TEXT) {
            std::string text(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            // A date column holding a time of day too is shown as stored: read as a date,
            // the time would be cut off on its way out and back.
            constexpr std::string_view midnight = " 00:00:00.000";
            if (type == ftDate) {
                if (text.size() <= midnight.size() ||
                    text.compare(text.size() - midnight.size(), midnight.size(), midnight) != 0)
                    text.clear();
                else
                    text.resize(text.size() - midnight.size());
            }
            read = !text.empty() && NormalizeText(type, text);
            if (read) out = std::move(text);
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return read;
    }

    sqlite3* db_;
    std::unique_ptr<Statement> stmt_;
    std::unique_ptr<Statement> dateStmt_;  // prepared when a date needs SQLite to read it
    bool done_ = false;
};

// The SQL function sqlite::LowerFunction.
void LowerText(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (!text) return sqlite3_result_error_nomem(context);
    const std::string lowered = LowerCaseUtf8({text, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))});
    sqlite3_result_text(context, lowered.data(), static_cast<int>(lowered.size()), SQLITE_TRANSIENT);
}

void RegisterLowerFunction(sqlite3* db) {
    const int rc = sqlite3_create_function_v2(db, sqlite::LowerFunction, 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              LowerText, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw EDatabaseError(std::string("Cannot register ") + sqlite::LowerFunction + ": " +
                             sqlite3_errmsg(db));
}

class SqliteConnection : public sqlite::TSqliteDialect {
public:
    // check: asked while a statement runs and while it waits for another's lock (a clone's).
    SqliteConnection(sqlite3* db, std::string path, int flags, StopCheck check)
        : db_(db), path_(std::move(path)), flags_(flags), check_(std::move(check)) {
        Configure();
    }
    void NoteFile() { file_.Note(path_); }
    void CheckDatabase() override { CheckFile(!isClone_); }
    // The file at path as a connection (OpenSqlite, and a clone told to stop by check).
    static std::unique_ptr<Connection> OpenFile(const std::string& path, bool create, StopCheck check);
    ~SqliteConnection() override {
        std::lock_guard<std::mutex> lock(closeMutex_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // The most columns of a result set, this connection's limit (the rest of the dialect is
    // TSqliteDialect's).
    int MaxResultColumns() const override { return sqlite3_limit(db_, SQLITE_LIMIT_COLUMN, -1); }

    // --- Connection ---
    std::string Driver() const override { return "SQLITE"; }
    bool KeepsTemporaryTables() const override { return true; }

    std::vector<std::string> TableNames() override {
        std::vector<std::string> names;
        auto rs = Query(
            "SELECT name FROM sqlite_master WHERE type IN ('table','view') "
            "AND lower(substr(name,1,7)) <> 'sqlite_'",
            {});
        std::string s;
        while (rs->Next()) {
            rs->GetText(0, ftString, s);
            names.push_back(s);
        }
        // Sorted without regard to letter case, as a user looks for a name.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            std::string ua = UpperText(a), ub = UpperText(b);
            return ua != ub ? ua < ub : a < b;
        });
        return names;
    }

    TableInfo Describe(const std::string& table) override {
        TableInfo info;
        FindTable(table, info);
        ReadColumns(info);
        if (!info.IsView) ReadIndexes(info);
        return info;
    }

    std::unique_ptr<ResultSet> Query(const std::string& sql, const std::vector<Param>& params) override {
        CheckFile();
        auto stmt = std::make_unique<Statement>(db_, sql);
        stmt->Bind(params, true);
        return std::make_unique<SqliteResult>(db_, std::move(stmt));
    }

    std::int64_t Execute(const std::string& sql, const std::vector<Param>& params) override {
        CheckFile();
        std::string text = sql;
        std::int64_t changes = 0;
        // Several statements run one after the other when no parameters are given.
        while (true) {
            Statement stmt(db_, text);
            stmt.Bind(params, false);
            int rc;
            while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) throw EDatabaseError(ErrorText(db_, rc));
            changes = sqlite3_changes64(db_);
            if (!params.empty() || TrimSpace(stmt.Tail()).empty()) break;
            text = stmt.Tail();
        }
        return changes;
    }

    void Begin() override { Execute("BEGIN", {}); }
    void Commit() override {
        // The indexes set aside for a load are made again first: no commit leaves them out.
        // A transaction that ended meanwhile took their drop back with it.
        if (!InTransaction()) setAside_.clear();
        while (!setAside_.empty()) {
            Execute(setAside_.front(), {});
            setAside_.erase(setAside_.begin());
        }
        Execute("COMMIT", {});
    }
    void Rollback() override {
        setAside_.clear();
        if (InTransaction()) Execute("ROLLBACK", {});
    }
    void BeginLoad(const std::string& table) override {
        setAside_.clear();
        if (InTransaction()) setAside_ = sqlite::SetAsideIndexes(*this, table);
    }
    bool InTransaction() const override { return sqlite3_get_autocommit(db_) == 0; }

    std::optional<std::int64_t> EstimateRowCount(const std::string& table) override {
        // Only what ANALYZE left behind; counting would read the whole table.
        try {
            auto rs = Query("SELECT stat FROM sqlite_stat1 WHERE tbl = ?1 ORDER BY idx IS NOT NULL LIMIT 1",
                            {Param::MakeText(table)});
            std::string s;
            if (rs->Next() && rs->GetText(0, ftString, s)) {
                std::int64_t n = 0;
                auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
                (void)p;
                if (ec == std::errc()) return n;
            }
        } catch (const EDatabaseError&) {
            // no statistics table
        }
        return std::nullopt;
    }

    std::unique_ptr<Connection> Clone(StopCheck check) override {
        auto clone = OpenFile(path_, false, std::move(check));
        auto& c = static_cast<SqliteConnection&>(*clone);
        c.file_ = file_;  // the file this connection reads, whatever is at the path now
        c.generation_ = generation_;
        c.seen_ = *generation_;
        c.isClone_ = true;
        return clone;
    }

    void Interrupt() override {
        std::lock_guard<std::mutex> lock(closeMutex_);
        if (db_) sqlite3_interrupt(db_);
    }

    bool ReadOnly() const override { return sqlite3_db_readonly(db_, "main") == 1; }
    std::string ReadOnlyReason() const override { return "a read-only file or folder"; }

    void InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                    const std::vector<std::vector<Param>>& rows,
                    const std::function<void(std::size_t, const std::string&)>& onError) override {
        if (rows.empty()) return;
        // A refused row's statement undoes itself, unless a trigger or a FAIL conflict
        // clause keeps what the statement did before the failure: only such a table needs
        // a savepoint, to take a refused row back whole. The others go without one, which
        // spares the statement journal a copy of every page the batch changes.
        if (!MayKeepPartOfRow(table)) {
            StepStream stream(*this, table, columns);
            for (const std::vector<Param>& row : rows) stream.Add(row);
            stream.Finish(rows, onError);
            return;
        }
        Statement stmt(db_, InsertSql(table, columns));
        const bool own = !InTransaction();
        if (own) Execute("BEGIN", {});
        try {
            // The batch in one go; should a row fail, again row by row, each under a
            // savepoint of its own. The skipped rows are reported once the batch stands.
            Execute("SAVEPOINT rowferry_bulk", {});
            std::vector<std::size_t> skipped;
            bool refused = false;
            for (std::size_t r = 0; r < rows.size() && !refused; ++r) {
                std::string message;
                const RowOutcome outcome = StepRow(stmt, rows[r], message);
                if (outcome == RowOutcome::Skipped) skipped.push_back(r);
                refused = outcome == RowOutcome::Refused;
            }
            if (!refused) {
                for (std::size_t r : skipped)
                    if (onError) onError(r, SkippedRowMessage);
            } else {
                Execute("ROLLBACK TO rowferry_bulk", {});
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    Execute("SAVEPOINT rowferry_row", {});
                    std::string message;
                    const RowOutcome outcome = StepRow(stmt, rows[r], message);
                    if (outcome == RowOutcome::Refused) Execute("ROLLBACK TO rowferry_row", {});
                    Execute("RELEASE rowferry_row", {});
                    if (outcome != RowOutcome::Stored && onError) onError(r, message);
                }
            }
            Execute("RELEASE rowferry_bulk", {});
            if (own) Execute("COMMIT", {});
        } catch (...) {
            RollBack(own ? "ROLLBACK" : "ROLLBACK TO rowferry_bulk; RELEASE rowferry_bulk");
            throw;
        }
    }

    // The rows of a table that needs no savepoint, stepped as they are handed over (their
    // values still in the processor's cache); the refused and skipped ones are reported
    // at Finish.
    std::unique_ptr<RowStream> StreamRows(const std::string& table,
                                          const std::vector<ColumnInfo>& columns) override {
        if (MayKeepPartOfRow(table)) return Connection::StreamRows(table, columns);
        return std::make_unique<StepStream>(*this, table, columns);
    }

private:
    // The table's own spelling of its name, whether it is a view and has a rowid: an
    // exact name first, then SQLite's own case-insensitive match.
    void FindTable(const std::string& table, TableInfo& info) {
        std::string type;
        bool withoutRowId = false;
        {
            auto rs = Query(
                "SELECT name, type, wr FROM pragma_table_list WHERE schema = 'main' "
                "AND type IN ('table','view','virtual') AND (name = ?1 OR name = ?1 COLLATE NOCASE) "
                "ORDER BY name = ?1 DESC LIMIT 1",
                {Param::MakeText(table)});
            if (!rs->Next() || IsInternal(table)) throw EDatabaseError("Table not found: " + table);
            rs->GetText(0, ftString, info.Name);
            rs->GetText(1, ftString, type);
            withoutRowId = rs->GetParam(2).i != 0;
        }
        info.IsView = type == "view";
        info.HasRowId = !info.IsView && !withoutRowId;
    }

    // The columns and the primary key; an INTEGER PRIMARY KEY is the rowid itself.
    void ReadColumns(TableInfo& info) {
        std::vector<std::pair<int, std::string>> pk;
        {
            auto rs = Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)",
                            {Param::MakeText(info.Name)});
            std::string s;
            while (rs->Next()) {
                ColumnInfo c;
                rs->GetText(0, ftString, c.Name);
                rs->GetText(1, ftString, c.DeclaredType);
                c.NotNull = rs->GetParam(2).i != 0;
                c.HasDefault = rs->GetText(3, ftString, s);
                c.Type = sqlite::MapDeclaredType(c.DeclaredType, c.Size);
                c.Holds64Bits = c.Type == ftInteger;  // every SQLite integer has 64 bits
                const std::int64_t pkPos = rs->GetParam(4).i;
                if (pkPos > 0) pk.emplace_back(static_cast<int>(pkPos), c.Name);
                info.Columns.push_back(std::move(c));
            }
        }
        std::sort(pk.begin(), pk.end());
        for (auto& [pos, name] : pk) info.KeyColumns.push_back(name);

        // INTEGER PRIMARY KEY makes the column the rowid itself: numbered by the engine.
        if (info.HasRowId && info.KeyColumns.size() == 1) {
            for (ColumnInfo& c : info.Columns) {
                if (c.Name == info.KeyColumns[0] && UpperText(TrimSpace(c.DeclaredType)) == "INTEGER") {
                    c.Type = ftAutoInc;
                    c.AutoIncrement = true;
                }
            }
        }
        if (info.HasRowId && RowIdName(info).empty()) info.HasRowId = false;  // every rowid name is a column
    }

    // The primary key first, then the indexes in the order they were made.
    void ReadIndexes(TableInfo& info) {
        if (!info.KeyColumns.empty()) {
            IndexInfo primary;
            primary.Primary = true;
            primary.Unique = true;
            primary.Columns = info.KeyColumns;
            // Named as SQLite names the index behind the key, where there is one.
            info.Indexes.push_back(primary);
        }
        // sqlite_master keeps the indexes in the order they were made.
        auto rs = Query(
            "SELECT m.name, l.\"unique\", l.origin FROM sqlite_master m "
            "JOIN pragma_index_list(?1) l ON l.name = m.name "
            "WHERE m.type = 'index' AND m.tbl_name = ?1 ORDER BY m.rowid",
            {Param::MakeText(info.Name)});
        std::string origin;
        while (rs->Next()) {
            IndexInfo idx;
            rs->GetText(0, ftString, idx.Name);
            idx.Unique = rs->GetParam(1).i != 0;
            rs->GetText(2, ftString, origin);
            if (origin == "pk") {
                if (!info.Indexes.empty() && info.Indexes[0].Primary) info.Indexes[0].Name = idx.Name;
                continue;
            }
            idx.Columns = IndexColumns(idx.Name);
            info.Indexes.push_back(std::move(idx));
        }
    }

    // An index's columns in order; none for an index over an expression.
    std::vector<std::string> IndexColumns(const std::string& index) {
        auto cols = Query("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {Param::MakeText(index)});
        std::vector<std::string> columns;
        std::string col;
        while (cols->Next()) {
            if (!cols->GetText(0, ftString, col)) return {};
            columns.push_back(col);
        }
        return columns;
    }

    enum class RowOutcome { Stored, Skipped, Refused };

    std::string InsertSql(const std::string& table, const std::vector<ColumnInfo>& columns) const {
        std::string sql = "INSERT INTO " + QuoteIdent(table);
        if (columns.empty()) return sql + " DEFAULT VALUES";
        sql += " (";
        for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? "," : "") + QuoteIdent(columns[i].Name);
        sql += ") VALUES (";
        for (std::size_t i = 0; i < columns.size(); ++i)
            sql += (i ? "," : "") + Placeholder(static_cast<int>(i + 1));
        return sql + ")";
    }

    // After a failure inside a transaction: takes back what the statements say.
    void RollBack(const char* sql) noexcept {
        if (!InTransaction()) return;
        try {
            Execute(sql, {});
        } catch (const EDatabaseError&) {
        }
    }

    // An insert of rows without a savepoint. Should a row fail the database itself (not
    // just be refused), the rows it stored before cannot be taken back alone: the whole
    // transaction goes. Left without Finish inside the caller's transaction, the rows
    // stepped stay for the caller's rollback.
    class StepStream final : public RowStream {
    public:
        StepStream(SqliteConnection& c, const std::string& table, const std::vector<ColumnInfo>& columns)
            : c_(c), stmt_(c.db_, c.InsertSql(table, columns)), own_(!c.InTransaction()) {
            if (own_) c_.Execute("BEGIN", {});
        }
        ~StepStream() override {
            if (own_ && !finished_) c_.RollBack("ROLLBACK");
        }
        void Add(const std::vector<Param>& row) override {
            std::string message;
            try {
                const RowOutcome outcome = c_.StepRow(stmt_, row, message);
                if (outcome == RowOutcome::Stored)
                    ++stored_;
                else
                    notStored_.emplace_back(added_, std::move(message));
            } catch (...) {
                if (own_ || stored_ > 0) c_.RollBack("ROLLBACK");
                finished_ = true;
                throw;
            }
            ++added_;
        }
        void Finish(const std::vector<std::vector<Param>>&, const RowErrorHandler& onError) override {
            finished_ = true;
            try {
                for (const auto& [row, message] : notStored_)
                    if (onError) onError(row, message);
                if (own_) c_.Execute("COMMIT", {});
            } catch (...) {
                if (own_ || stored_ > 0) c_.RollBack("ROLLBACK");
                throw;
            }
        }

    private:
        SqliteConnection& c_;
        Statement stmt_;
        const bool own_;
        bool finished_ = false;
        std::size_t added_ = 0, stored_ = 0;
        std::vector<std::pair<std::size_t, std::string>> notStored_;
    };

    // Runs the insert for one row. A refused row (a constraint, a CHECK or trigger that
    // fails, a value too big) gives its message; a failure of the database itself, or one
    // that took the transaction with it, raises EDatabaseError.
    RowOutcome StepRow(Statement& stmt, const std::vector<Param>& row, std::string& message) {
        stmt.Bind(row, false);
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) {
            sqlite3_reset(stmt.get());
            // An OR IGNORE conflict clause or a trigger's RAISE(IGNORE) drops the row
            // without an error: it was not stored either.
            if (sqlite3_changes64(db_) != 0) return RowOutcome::Stored;
            message = SkippedRowMessage;
            return RowOutcome::Skipped;
        }
        message = ErrorText(db_, rc);
        sqlite3_reset(stmt.get());
        if ((rc & 0xff) == SQLITE_READONLY)
            throw EDatabaseError(std::string(ReadOnlyMessage) + ": " + message);
        if (!InTransaction() || IsDatabaseFailure(rc)) throw EDatabaseError(message);
        return RowOutcome::Refused;
    }

    // Whether a refused row of the table may leave part of what its statement did: the
    // table has a trigger, or a conflict clause that may say FAIL.
    bool MayKeepPartOfRow(const std::string& table) {
        auto rs = Query(
            "SELECT 1 FROM sqlite_master WHERE (type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE) "
            "OR (type = 'table' AND name = ?1 COLLATE NOCASE AND upper(sql) LIKE '%FAIL%') LIMIT 1",
            {Param::MakeText(table)});
        return rs->Next();
    }

    // Errors of the database as a whole rather than of one row's values.
    static bool IsDatabaseFailure(int rc) {
        switch (rc & 0xff) {
            case SQLITE_NOMEM:
            case SQLITE_IOERR:
            case SQLITE_CORRUPT:
            case SQLITE_FULL:
            case SQLITE_CANTOPEN:
            case SQLITE_NOTADB:
            case SQLITE_READONLY:
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
            case SQLITE_INTERRUPT:
            case SQLITE_ABORT:
            case SQLITE_PERM:
            case SQLITE_AUTH:
            case SQLITE_PROTOCOL:
                return true;
            default:
                return false;
        }
    }

    static bool IsInternal(const std::string& name) {
        return name.size() >= 7 && SameText(std::string_view(name).substr(0, 7), "sqlite_");
    }

    // The busy handler: a lock is waited for up to LockWait, in short naps, and not at all
    // once the statement is told to stop (then it fails as busy).
    static int WaitForLock(void* self, int tries) {
        constexpr auto LockWait = std::chrono::seconds(5);
        auto* c = static_cast<SqliteConnection*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (tries == 0) c->lockSince_ = now;
        if (now - c->lockSince_ >= LockWait || (c->check_ && c->check_() != StopRequest::None)) return 0;
        sqlite3_sleep(tries < 10 ? 1 : 10);
        return 1;
    }

    void Configure() {
        sqlite3_extended_result_codes(db_, 1);
        RegisterLowerFunction(db_);
        // Another program (or our own row counter) may hold a lock for a moment.
        sqlite3_busy_handler(db_, &SqliteConnection::WaitForLock, this);
        if (check_) {
            // Asked every thousand steps: a statement told to stop ends as interrupted.
            sqlite3_progress_handler(
                db_, 1000,
                [](void* self) {
                    return static_cast<SqliteConnection*>(self)->check_() != StopRequest::None ? 1 : 0;
                },
                this);
        }
    }

    // A file that another program moved over ours, or cut short, is opened again, and the
    // statement that noticed fails saying so: what was read before is another file's (the
    // old one's rows, or a count of them), which the caller must not mix with the new.
    // Only CheckDatabase opens the file again (the table's Refresh, which tells the user);
    // a clone (a page reader, a counter) follows once the connection it was cloned from
    // has. Until then a statement is refused, rather than read the new file's rows beside
    // a count of the old, or write where the user does not look.
    void CheckFile(bool reopen = false) {
        const sqlite::FileChange change = file_.Look(path_);
        if (change == sqlite::FileChange::None) return;
        if (change == sqlite::FileChange::Gone)
            throw EDatabaseError(sqlite::FileChangeMessage(change, path_, false));
        const bool follow = isClone_ && *generation_ != seen_;
        if (!follow && !reopen) throw EDatabaseError(sqlite::FileChangeMessage(change, path_, false));
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, flags_, nullptr) != SQLITE_OK) {
            const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close_v2(db);
            throw EDatabaseError(sqlite::FileChangeMessage(change, path_, false) + " (" + message + ")");
        }
        {
            std::lock_guard<std::mutex> lock(closeMutex_);
            // Results still open finish on the old handle, which closes after them.
            sqlite3_close_v2(db_);
            db_ = db;
        }
        Configure();
        file_.Note(path_);
        if (isClone_) {
            seen_ = *generation_;
            return;
        }
        seen_ = ++*generation_;
        throw EDatabaseReopened(sqlite::FileChangeMessage(change, path_, true));
    }

    sqlite3* db_;
    std::string path_;
    int flags_;
    sqlite::TFileWatch file_;
    // How often the connection that clones come from has opened its file again, shared
    // with them; seen_: the count this connection's file goes with.
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t seen_ = 0;
    bool isClone_ = false;
    std::mutex closeMutex_;
    StopCheck check_;                    // a clone's, asked while a statement runs or waits for a lock
    std::vector<std::string> setAside_;  // the indexes a load makes again before its commit
    std::chrono::steady_clock::time_point lockSince_;
};

}  // namespace

std::unique_ptr<Connection> OpenSqlite(const std::string& path, bool create, StopCheck check) {
    return SqliteConnection::OpenFile(path, create, std::move(check));
}

std::unique_ptr<Connection> SqliteConnection::OpenFile(const std::string& path, bool create,
                                                       StopCheck check) {
    if (check && check() != StopRequest::None)
        throw EDatabaseError("The connection was given up before it was made");
    std::error_code ec;
    if (!create && !std::filesystem::exists(path, ec))
        throw EDatabaseError("Database file not found: " + path);
    sqlite3* db = nullptr;
    // A write needs the file and, for its journal, the folder: where either refuses it the
    // file is only read (a copy in a shared read-only folder, a write-protected file).
    const std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
    const bool readOnly =
        !create && (::access(path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0);
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
                (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw EDatabaseError("Cannot open database " + path + ": " + message);
    }
    auto conn = std::make_unique<SqliteConnection>(db, path, flags, std::move(check));
    // SQLite reads the file only when first asked: reading its schema now makes a file
    // that is no database, or a damaged one, an error that names the file.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw EDatabaseError("Cannot open database " + path + ": " + sqlite3_errmsg(db));
    conn->NoteFile();
    return conn;
}

}  // namespace engines
