// The MariaDB engine's fast bulk load: a batch as LOAD DATA LOCAL INFILE, fed from memory
// through the client library's local-infile handler. The statement names a fixed name
// and the handler serves only the batch's bytes: no file of the machine is read, and the
// server's request for any other name is refused. A server loads such a statement as
// IGNORE (a value cut, a duplicate skipped, only warnings), so a batch with any warning
// or skipped row is taken back to its savepoint and written by the INSERTs instead, which
// report exactly the refused rows.
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "MariadbConnection.h"
#include "StrUtils.h"
#include "Utf8Text.h"

namespace engines::my {

namespace {
constexpr const char* RowsName = "rowferry-rows";
// A server or login that takes no LOAD DATA LOCAL.
constexpr unsigned ErNotAllowedCommand = 1148, ErLoadInfileDisabled = 4166;

}  // namespace

// How a column's values are written into the loaded text.
enum class Form {
    Number,  // integers and decimals: numbers and text as they are
    Real,    // FLOAT and DOUBLE: floats too
    Text,    // characters: numbers and text as they are
    Hex,     // bytes: any text or blob as hex digits, read back by UNHEX
};

namespace {

bool FormOf(const std::string& dataType, Form& form) {
    static const std::map<std::string, Form, std::less<>> forms = {
        {"tinyint", Form::Number},  {"smallint", Form::Number}, {"mediumint", Form::Number},
        {"int", Form::Number},      {"bigint", Form::Number},   {"decimal", Form::Number},
        {"float", Form::Real},      {"double", Form::Real},     {"char", Form::Text},
        {"varchar", Form::Text},    {"tinytext", Form::Text},   {"text", Form::Text},
        {"mediumtext", Form::Text}, {"longtext", Form::Text},   {"tinyblob", Form::Hex},
        {"blob", Form::Hex},        {"mediumblob", Form::Hex},  {"longblob", Form::Hex},
        {"binary", Form::Hex},      {"varbinary", Form::Hex},
    };
    // Dates and times take only text, which the server reads as an INSERT's would.
    if (dataType == "date" || dataType == "time" || dataType == "datetime" || dataType == "timestamp") {
        form = Form::Text;
        return true;
    }
    const auto it = forms.find(dataType);
    if (it == forms.end()) return false;  // BIT, YEAR, ENUM, SET, JSON...: INSERTs only
    form = it->second;
    return true;
}

// Appends text escaped for the loaded format: a tab, a line break, a carriage return, a
// NUL and the backslash itself behind a backslash. False where the text is not UTF-8,
// which the server's reading would take otherwise than an INSERT.
bool AppendEscaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escaped = 0;
        switch (c) {
            case '\t':
                escaped = 't';
                break;
            case '\n':
                escaped = 'n';
                break;
            case '\r':
                escaped = 'r';
                break;
            case '\0':
                escaped = '0';
                break;
            case '\\':
                escaped = '\\';
                break;
            default:
                break;
        }
        if (escaped) {
            out.append(text.data() + run, i - run);
            out += '\\';
            out += escaped;
            run = ++i;
            continue;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    out.append(text.data() + run, text.size() - run);
    return true;
}

void AppendHex(std::string& out, std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    const std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* p = out.data() + at;
    for (unsigned char b : bytes) {
        *p++ = digits[b >> 4];
        *p++ = digits[b & 15];
    }
}

template <class T>
void AppendNumber(std::string& out, T value) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

}  // namespace

// The rows' text as the client library's handler serves it, under the statement's own
// name only. A stream's rows come while the statement runs: a read waits for them.
struct Feed {
    std::mutex mutex;
    std::condition_variable more;
    std::string data;
    std::size_t at = 0;
    bool done = false;    // no more rows come
    bool broken = false;  // the rows are not to be loaded: the statement fails
    bool refused = false;

    void Put(std::string& chunk, bool last) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            data.append(chunk);
            done = last;
        }
        chunk.clear();
        more.notify_one();
    }
    void Break() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            broken = true;
        }
        more.notify_one();
    }
};

namespace {
int FeedInit(void** ptr, const char* name, void* user) {
    auto* feed = static_cast<Feed*>(user);
    *ptr = feed;
    feed->refused = std::strcmp(name, RowsName) != 0;
    return feed->refused ? 1 : 0;
}
int FeedRead(void* ptr, char* buf, unsigned int size) {
    auto* feed = static_cast<Feed*>(ptr);
    std::unique_lock<std::mutex> lock(feed->mutex);
    feed->more.wait(lock, [&] { return feed->at < feed->data.size() || feed->done || feed->broken; });
    if (feed->broken) return -1;
    const std::size_t n = std::min<std::size_t>(size, feed->data.size() - feed->at);
    std::memcpy(buf, feed->data.data() + feed->at, n);
    feed->at += n;
    if (feed->at == feed->data.size()) {
        feed->data.clear();
        feed->at = 0;
    }
    return static_cast<int>(n);
}
void FeedEnd(void*) {}
int FeedError(void* ptr, char* buf, unsigned int size) {
    const auto* feed = static_cast<Feed*>(ptr);
    std::snprintf(buf, size, "%s",
                  feed && feed->refused ? "The server asked for a file the client does not send"
                                        : "The rows were not sent");
    return 2000;  // CR_UNKNOWN_ERROR
}

// A row's line; false where a value does not suit its column's form.
bool AppendRow(const MyConnection::LoadPlan& plan, const std::vector<Param>& row, std::string& data) {
    const std::vector<Form>& forms = plan.forms;
    if (row.size() != forms.size()) return false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) data += '\t';
        const Param& p = row[i];
        const Form form = forms[i];
        switch (p.kind) {
            case Param::Null:
                // A key numbered by the server: a load's numbers leave gaps after it.
                if (i == plan.autoColumn) return false;
                data += "\\N";
                break;
            case Param::Integer:
                if (form == Form::Hex) return false;
                AppendNumber(data, p.i);
                break;
            case Param::Float:
                // The shortest text that reads back as the same double.
                if (form != Form::Real) return false;
                AppendNumber(data, p.f);
                break;
            case Param::Text:
                if (form == Form::Hex) {
                    AppendHex(data, p.s);
                } else if (!AppendEscaped(data, p.s)) {
                    return false;
                }
                break;
            case Param::Blob:
                if (form != Form::Hex) return false;
                AppendHex(data, p.s);
                break;
        }
    }
    data += '\n';
    return true;
}

// A stream's rows go to the statement in chunks of about this many bytes.
constexpr std::size_t ChunkBytes = 64 << 10;
}  // namespace

// The local-infile option is on only while the statement runs.
class MyConnection::LocalInfile {
public:
    explicit LocalInfile(MYSQL* conn, Feed& feed) : conn_(conn) {
        const unsigned on = 1;
        mysql_options(conn_, MYSQL_OPT_LOCAL_INFILE, &on);
        mysql_set_local_infile_handler(conn_, FeedInit, FeedRead, FeedEnd, FeedError, &feed);
    }
    ~LocalInfile() {
        const unsigned off = 0;
        mysql_options(conn_, MYSQL_OPT_LOCAL_INFILE, &off);
        mysql_set_local_infile_default(conn_);
    }
    LocalInfile(const LocalInfile&) = delete;
    LocalInfile& operator=(const LocalInfile&) = delete;

private:
    MYSQL* conn_;
};

std::optional<MyConnection::LoadPlan> MyConnection::PlanLoad(const std::string& table,
                                                             const std::vector<ColumnInfo>& columns,
                                                             const Storage& storage) {
    // Only where a savepoint takes the batch back, and into a base table.
    if (noLocalLoad_ || columns.empty() || storage.engine.empty() || !storage.transactions ||
        !storage.savepoints)
        return std::nullopt;
    std::map<std::string, std::string> types;  // by lower-case name: a name matches in any case
    std::string autoName;
    {
        auto rs =
            Run("SELECT COLUMN_NAME, DATA_TYPE, EXTRA FROM information_schema.COLUMNS"
                " WHERE TABLE_SCHEMA = DATABASE() AND BINARY TABLE_NAME = ?",
                {Param::MakeText(table)}, false);
        std::string name, type, extra;
        while (rs->Next())
            if (rs->GetText(0, ftString, name) && rs->GetText(1, ftString, type)) {
                types[LowerText(name)] = LowerText(type);
                if (rs->GetText(2, ftString, extra) &&
                    LowerText(extra).find("auto_increment") != std::string::npos)
                    autoName = LowerText(name);
            }
    }
    LoadPlan plan;
    plan.forms.resize(columns.size());
    std::string list, sets;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto it = types.find(LowerText(columns[i].Name));
        if (it == types.end() || !FormOf(it->second, plan.forms[i])) return std::nullopt;
        if (it->first == autoName) plan.autoColumn = i;
        const std::string name = QuoteIdent(columns[i].Name);
        if (plan.forms[i] == Form::Hex) {
            const std::string var = "@rowferry_" + std::to_string(i);
            list += (i ? ", " : "") + var;
            sets += (sets.empty() ? " SET " : ", ") + name + " = UNHEX(" + var + ")";
        } else {
            list += (i ? ", " : "") + name;
        }
    }
    // The server would number the rows, leaving a gap after each load.
    if (!autoName.empty() && plan.autoColumn == std::string::npos) return std::nullopt;
    // Hex literals, which read the same whatever the session's sql_mode says of backslashes.
    plan.sql = std::string("LOAD DATA LOCAL INFILE '") + RowsName + "' INTO TABLE " + QuoteIdent(table) +
               " CHARACTER SET utf8mb4 FIELDS TERMINATED BY X'09' ENCLOSED BY '' ESCAPED BY X'5C'"
               " LINES TERMINATED BY X'0A' STARTING BY '' (" +
               list + ")" + sets;
    return plan;
}

// Runs the plan's statement in a savepoint of its own, its rows read from feed: true when
// it stored rows rows without a warning. Otherwise the savepoint is taken back, unless the
// error leaves nothing to retry, which is thrown.
bool MyConnection::RunLoad(const LoadPlan& plan, Feed& feed, const std::function<std::size_t()>& rows) {
    RunSimple("SAVEPOINT rowferry_load");
    int ret = 0;
    {
        LocalInfile infile(conn_, feed);
        Await(
            ret, [&](int* r) { return mysql_real_query_start(r, conn_, plan.sql.data(), plan.sql.size()); },
            [&](int* r, int s) { return mysql_real_query_cont(r, conn_, s); });
    }
    std::string message;
    if (ret) {
        const unsigned code = mysql_errno(conn_);
        message = ErrorText(code, mysql_error(conn_));
        // A server that does not take local loads: INSERTs from now on.
        if (code == ErLoadInfileDisabled || code == ErNotAllowedCommand) noLocalLoad_ = true;
    } else if (stopped_ && !finishBeforeStop_) {
        message = "The statement was stopped";
        lastErrno_ = 1317;  // ER_QUERY_INTERRUPTED
    } else {
        const char* info = mysql_info(conn_);
        const char* skipped = info ? std::strstr(info, "Skipped: ") : nullptr;
        if (mysql_affected_rows(conn_) == rows() && mysql_warning_count(conn_) == 0 && skipped &&
            std::strtoull(skipped + 9, nullptr, 10) == 0)
            return true;
    }
    const bool fatal = !message.empty() && FatalError();
    if (!lost_) {
        try {
            RunSimple("ROLLBACK TO SAVEPOINT rowferry_load");
        } catch (const EDatabaseError&) {
            if (!fatal) throw;
        }
    }
    if (fatal) throw EDatabaseError(message);
    return false;
}

bool MyConnection::LoadRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                            const std::vector<std::vector<Param>>& rows, const Storage& storage) {
    if (rows.empty()) return false;
    const auto plan = PlanLoad(table, columns, storage);
    if (!plan) return false;
    Feed feed;
    feed.done = true;
    feed.data.reserve(rows.size() * columns.size() * 12);
    for (const auto& row : rows)
        if (!AppendRow(*plan, row, feed.data)) return false;
    return RunLoad(*plan, feed, [&] { return rows.size(); });
}

// The rows of a batch loaded while they come: the statement runs on a thread of its own,
// which the connection serves alone until Finish, its handler reading the rows as they
// are added. A row that does not suit the load, or a refusal, has the batch written by
// the INSERTs at Finish.
class MyConnection::LoadStream final : public RowStream {
public:
    LoadStream(MyConnection& c, std::string table, std::vector<ColumnInfo> columns, LoadPlan plan)
        : c_(c), table_(std::move(table)), columns_(std::move(columns)), plan_(std::move(plan)) {}
    ~LoadStream() override {
        if (!worker_.joinable()) return;
        feed_.Break();  // what it stored goes with the caller's rollback
        worker_.join();
    }

    void Add(const std::vector<Param>& row) override {
        if (unsuited_) return;
        if (!AppendRow(plan_, row, chunk_)) {
            unsuited_ = true;
            if (worker_.joinable()) feed_.Break();
            return;
        }
        ++added_;
        if (!worker_.joinable())
            worker_ = std::thread([this] {
                try {
                    loaded_ = c_.RunLoad(plan_, feed_, [this] { return added_; });
                } catch (...) {
                    error_ = std::current_exception();
                }
            });
        if (chunk_.size() >= ChunkBytes) feed_.Put(chunk_, false);
    }

    void Finish(const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) override {
        const bool tried = worker_.joinable();
        if (tried) {
            if (!unsuited_) feed_.Put(chunk_, true);
            worker_.join();
            if (error_) std::rethrow_exception(error_);
            if (loaded_ && added_ == rows.size()) return;
            if (loaded_) c_.RunSimple("ROLLBACK TO SAVEPOINT rowferry_load");
        }
        c_.WriteRows(table_, columns_, rows, onError, !tried && !unsuited_);
    }

private:
    MyConnection& c_;
    const std::string table_;
    const std::vector<ColumnInfo> columns_;
    const LoadPlan plan_;
    Feed feed_;
    std::string chunk_;
    std::size_t added_ = 0;  // read by the worker only once the feed is done
    bool unsuited_ = false;
    bool loaded_ = false;
    std::exception_ptr error_;
    std::thread worker_;
};

std::unique_ptr<RowStream> MyConnection::StreamRows(const std::string& table,
                                                    const std::vector<ColumnInfo>& columns) {
    // Inside a transaction only: the savepoint of a load takes back its refused batch.
    if (explicitTxn_)
        if (auto plan = PlanLoad(table, columns, StorageOf(table)))
            return std::make_unique<LoadStream>(*this, table, columns, std::move(*plan));
    return Connection::StreamRows(table, columns);
}

}  // namespace engines::my
