// The MariaDB engine's fast bulk load: a batch as LOAD DATA LOCAL INFILE, fed from memory
// through the client library's local-infile handler. The statement names a fixed name
// and the handler serves only the batch's bytes: no file of the machine is read, and the
// server's request for any other name is refused. A server loads such a statement as
// IGNORE (a value cut, a duplicate skipped, only warnings), so a batch with any warning
// or skipped row is taken back to its savepoint and written by the INSERTs instead, which
// report exactly the refused rows.
#include <charconv>
#include <cstring>
#include <map>

#include "MariadbConnection.h"
#include "StrUtils.h"
#include "Utf8Text.h"

namespace engines::my {

namespace {
constexpr const char* RowsName = "rowferry-rows";
// A server or login that takes no LOAD DATA LOCAL.
constexpr unsigned ErNotAllowedCommand = 1148, ErLoadInfileDisabled = 4166;

// How a column's values are written into the loaded text.
enum class Form {
    Number,  // integers and decimals: numbers and text as they are
    Real,    // FLOAT and DOUBLE: floats too
    Text,    // characters: numbers and text as they are
    Hex,     // bytes: any text or blob as hex digits, read back by UNHEX
};

bool FormOf(const std::string& dataType, Form& form) {
    static const std::map<std::string, Form, std::less<>> forms = {
        {"tinyint", Form::Number},   {"smallint", Form::Number},  {"mediumint", Form::Number},
        {"int", Form::Number},       {"bigint", Form::Number},    {"decimal", Form::Number},
        {"float", Form::Real},       {"double", Form::Real},      {"char", Form::Text},
        {"varchar", Form::Text},     {"tinytext", Form::Text},    {"text", Form::Text},
        {"mediumtext", Form::Text},  {"longtext", Form::Text},    {"tinyblob", Form::Hex},
        {"blob", Form::Hex},         {"mediumblob", Form::Hex},   {"longblob", Form::Hex},
        {"binary", Form::Hex},       {"varbinary", Form::Hex},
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
bool AppendEscaped(std::string& out, std::string_view text, bool numbersOnly) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escaped = 0;
        switch (c) {
            case '\t': escaped = 't'; break;
            case '\n': escaped = 'n'; break;
            case '\r': escaped = 'r'; break;
            case '\0': escaped = '0'; break;
            case '\\': escaped = '\\'; break;
            default: break;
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
        const std::size_t n = numbersOnly ? 0 : DecodeUtf8(text, i, cp);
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

// The client library's handler: serves the batch under the statement's own name only.
struct Feed {
    std::string_view data;
    std::size_t at = 0;
    bool refused = false;
};
int FeedInit(void** ptr, const char* name, void* user) {
    auto* feed = static_cast<Feed*>(user);
    *ptr = feed;
    feed->at = 0;
    feed->refused = std::strcmp(name, RowsName) != 0;
    return feed->refused ? 1 : 0;
}
int FeedRead(void* ptr, char* buf, unsigned int size) {
    auto* feed = static_cast<Feed*>(ptr);
    const std::size_t n = std::min<std::size_t>(size, feed->data.size() - feed->at);
    std::memcpy(buf, feed->data.data() + feed->at, n);
    feed->at += n;
    return static_cast<int>(n);
}
void FeedEnd(void*) {}
int FeedError(void* ptr, char* buf, unsigned int size) {
    const auto* feed = static_cast<Feed*>(ptr);
    std::snprintf(buf, size, "%s",
                  feed && feed->refused ? "The server asked for a file the client does not send"
                                        : "The rows could not be sent");
    return 2000;  // CR_UNKNOWN_ERROR
}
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
        if (!conn_) return;
        const unsigned off = 0;
        mysql_options(conn_, MYSQL_OPT_LOCAL_INFILE, &off);
        mysql_set_local_infile_default(conn_);
    }
    LocalInfile(const LocalInfile&) = delete;
    LocalInfile& operator=(const LocalInfile&) = delete;

private:
    MYSQL* conn_;
};

bool MyConnection::LoadRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                            const std::vector<std::vector<Param>>& rows, const Storage& storage) {
    // Only where a savepoint takes the batch back, and into a base table.
    if (noLocalLoad_ || rows.empty() || columns.empty() || storage.engine.empty() || !storage.transactions ||
        !storage.savepoints)
        return false;
    std::map<std::string, std::string> types;  // by lower-case name: a name matches in any case
    {
        auto rs = Run("SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS"
                      " WHERE TABLE_SCHEMA = DATABASE() AND BINARY TABLE_NAME = ?",
                      {Param::MakeText(table)}, false);
        std::string name, type;
        while (rs->Next())
            if (rs->GetText(0, ftString, name) && rs->GetText(1, ftString, type))
                types[LowerText(name)] = LowerText(type);
    }
    std::vector<Form> forms(columns.size());
    std::string list, sets;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto it = types.find(LowerText(columns[i].Name));
        if (it == types.end() || !FormOf(it->second, forms[i])) return false;
        const std::string name = QuoteIdent(columns[i].Name);
        if (forms[i] == Form::Hex) {
            const std::string var = "@rowferry_" + std::to_string(i);
            list += (i ? ", " : "") + var;
            sets += (sets.empty() ? " SET " : ", ") + name + " = UNHEX(" + var + ")";
        } else {
            list += (i ? ", " : "") + name;
        }
    }

    std::string data;
    data.reserve(rows.size() * columns.size() * 12);
    for (const auto& row : rows) {
        if (row.size() != columns.size()) return false;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) data += '\t';
            const Param& p = row[i];
            const Form form = forms[i];
            switch (p.kind) {
                case Param::Null: data += "\\N"; break;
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
                    } else if (!AppendEscaped(data, p.s, false)) {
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
    }

    // Hex literals, which read the same whatever the session's sql_mode says of backslashes.
    const std::string sql = std::string("LOAD DATA LOCAL INFILE '") + RowsName + "' INTO TABLE " +
                            QuoteIdent(table) +
                            " CHARACTER SET utf8mb4 FIELDS TERMINATED BY X'09' ENCLOSED BY '' ESCAPED BY X'5C'"
                            " LINES TERMINATED BY X'0A' STARTING BY '' (" +
                            list + ")" + sets;
    RunSimple("SAVEPOINT rowferry_load");
    Feed feed{data};
    int ret = 0;
    {
        LocalInfile infile(conn_, feed);
        Await(
            ret, [&](int* r) { return mysql_real_query_start(r, conn_, sql.data(), sql.size()); },
            [&](int* r, int s) { return mysql_real_query_cont(r, conn_, s); });
    }
    if (ret) {
        const unsigned code = mysql_errno(conn_);
        std::string message = ErrorText(code, mysql_error(conn_));
        if (FatalError()) throw EDatabaseError(message);
        // A server that does not take local loads: INSERTs from now on.
        if (code == ErLoadInfileDisabled || code == ErNotAllowedCommand) noLocalLoad_ = true;
    } else if (stopped_ && !finishBeforeStop_) {
        throw EDatabaseError("The statement was stopped");
    } else {
        const char* info = mysql_info(conn_);
        const char* skipped = info ? std::strstr(info, "Skipped: ") : nullptr;
        if (mysql_affected_rows(conn_) == rows.size() && mysql_warning_count(conn_) == 0 && skipped &&
            std::strtoull(skipped + 9, nullptr, 10) == 0)
            return true;
    }
    RunSimple("ROLLBACK TO SAVEPOINT rowferry_load");
    return false;
}

}  // namespace engines::my
