// The PostgreSQL engine's COPY both ways. The bulk read's lines are read on a thread of
// their own (CopyOutReader). The bulk insert: one COPY ... FROM STDIN a batch, in the binary
// format where every column's type has a binary form here (the server then parses no
// text, and the values are not turned into text here either), else in the text format.
// A COPY that fails is narrowed down to the refused rows, always as text, so that the
// rows refused and their messages are those of the server's text input.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "PostgresConnection.h"

namespace engines::pg {

// ---------------------------------------------------------------- binary values

namespace {

void PutBigEndian(std::uint64_t v, int bytes, std::string& out) {
    char b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    out.append(b, static_cast<std::size_t>(bytes));
}

// Exactly n digits at s[at], as a number; false when any is not a digit.
bool ReadDigits(std::string_view s, std::size_t at, std::size_t n, int& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// Days from 2000-01-01 (the server's epoch) of "YYYY-MM-DD", a real day of the years 1
// to 9999; only this form, which every DateStyle reads alike.
bool ReadDate(std::string_view s, std::int64_t& days) {
    int y, m, d;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !ReadDigits(s, 0, 4, y) || !ReadDigits(s, 5, 2, m) ||
        !ReadDigits(s, 8, 2, d) || y < 1 || m < 1 || m > 12 || d < 1)
        return false;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > monthDays[m - 1] + (m == 2 && leap)) return false;
    // Days from civil (the proleptic Gregorian calendar, as the server counts).
    const int yy = y - (m <= 2);
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    days = static_cast<std::int64_t>(era) * 146097 + doe - 719468 - 10957;
    return true;
}

// Microseconds from 2000-01-01 00:00 of "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" with up to
// six digits of fraction.
bool ReadTimestamp(std::string_view s, std::int64_t& micros) {
    std::int64_t days;
    if (!ReadDate(s, days)) return false;
    std::int64_t time = 0;
    if (s.size() > 10) {
        int h, mi, sec;
        if (s.size() < 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':' || !ReadDigits(s, 11, 2, h) ||
            !ReadDigits(s, 14, 2, mi) || !ReadDigits(s, 17, 2, sec) || h > 23 || mi > 59 || sec > 59)
            return false;
        int fraction = 0;
        if (s.size() > 19) {
            const std::size_t n = s.size() - 20;
            if (s[19] != '.' || n < 1 || n > 6 || !ReadDigits(s, 20, n, fraction)) return false;
            for (std::size_t i = n; i < 6; ++i) fraction *= 10;
        }
        time = ((h * 60 + mi) * 60 + sec) * std::int64_t{1000000} + fraction;
    }
    micros = days * 86400 * std::int64_t{1000000} + time;
    return true;
}

// An integer as [-]digits, nothing else.
bool ReadInteger(std::string_view s, std::int64_t& v) {
    if (s.empty() || s.size() > 20) return false;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    return r.ec == std::errc() && r.ptr == end && s[0] != '+';
}

// A finite decimal number as [-]digits[.digits][e[+-]digits] (digits on at least one side
// of the point); no blanks, words or hex, whose readings could differ from the server's.
bool ReadFloat(std::string_view s, double& v) {
    std::size_t i = s.empty() || s[0] != '-' ? 0 : 1;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t at = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == at) return false;
    }
    if (i != s.size()) return false;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

// A boolean in one of the spellings the server reads, in any case.
bool ReadBool(std::string_view s, bool& v) {
    static const struct {
        const char* word;
        bool value;
    } words[] = {{"t", true},  {"true", true},   {"y", true},  {"yes", true}, {"on", true},   {"1", true},
                 {"f", false}, {"false", false}, {"n", false}, {"no", false}, {"off", false}, {"0", false}};
    for (const auto& w : words) {
        if (s.size() != std::strlen(w.word)) continue;
        bool same = true;
        for (std::size_t i = 0; i < s.size() && same; ++i)
            same = (s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]) == w.word[i];
        if (same) {
            v = w.value;
            return true;
        }
    }
    return false;
}

}  // namespace

BinaryKind BinaryKindOfType(Oid type) {
    switch (type) {
        case 16:
            return BinaryKind::Bool;
        case 17:
            return BinaryKind::Bytea;
        case 20:
            return BinaryKind::Int8;
        case 21:
            return BinaryKind::Int2;
        case 23:
            return BinaryKind::Int4;
        case 25:    // text
        case 1042:  // char(n): the server pads and checks the length as from text
        case 1043:  // varchar(n)
            return BinaryKind::Text;
        case 701:
            return BinaryKind::Float8;
        case 1082:
            return BinaryKind::Date;
        case 1114:
            return BinaryKind::Timestamp;
        default:
            return BinaryKind::None;
    }
}

void AppendBinaryHeader(std::string& out) {
    // The signature, then no flags and no header extension.
    static constexpr char header[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
    out.append(header, sizeof header - 1);
}

void AppendBinaryTrailer(std::string& out) { out.append("\377\377", 2); }

bool AppendBinaryField(BinaryKind kind, const Param& p, std::string& out) {
    if (p.kind == Param::Null) {
        PutBigEndian(0xffffffffu, 4, out);
        return true;
    }
    const bool text = p.kind == Param::Text;
    auto fixed = [&out](std::uint64_t v, int bytes) {
        PutBigEndian(static_cast<std::uint64_t>(bytes), 4, out);
        PutBigEndian(v, bytes, out);
        return true;
    };
    std::int64_t i = 0;
    switch (kind) {
        case BinaryKind::None:
            return false;
        case BinaryKind::Int2:
        case BinaryKind::Int4:
        case BinaryKind::Int8: {
            if (p.kind == Param::Integer)
                i = p.i;
            else if (!text || !ReadInteger(p.s, i))
                return false;
            const int bytes = kind == BinaryKind::Int2 ? 2 : kind == BinaryKind::Int4 ? 4 : 8;
            if (bytes < 8) {
                const std::int64_t limit = std::int64_t{1} << (8 * bytes - 1);
                if (i < -limit || i >= limit) return false;
            }
            return fixed(static_cast<std::uint64_t>(i), bytes);
        }
        case BinaryKind::Float8: {
            double f = 0;
            if (p.kind == Param::Float)
                f = p.f;
            else if (p.kind == Param::Integer)
                f = static_cast<double>(p.i);  // rounded to nearest, as the server reads its digits
            else if (!text || !ReadFloat(p.s, f))
                return false;
            if (!std::isfinite(f)) return false;
            return fixed(std::bit_cast<std::uint64_t>(f), 8);
        }
        case BinaryKind::Bool: {
            bool b = false;
            if (p.kind == Param::Integer && (p.i == 0 || p.i == 1))
                b = p.i == 1;
            else if (!text || !ReadBool(p.s, b))
                return false;
            return fixed(b ? 1 : 0, 1);
        }
        case BinaryKind::Date:
            return text && ReadDate(p.s, i) && p.s.size() == 10 && fixed(static_cast<std::uint64_t>(i), 4);
        case BinaryKind::Timestamp:
            return text && ReadTimestamp(p.s, i) && fixed(static_cast<std::uint64_t>(i), 8);
        case BinaryKind::Text:
        case BinaryKind::Bytea: {
            // bytea reads a text's backslashes as escapes, and a zero byte in a text is
            // refused: those go as text, for the server to decide.
            if (p.kind == Param::Blob && kind != BinaryKind::Bytea) return false;
            if (kind == BinaryKind::Bytea && p.kind != Param::Blob && !text) return false;
            if (text && (p.s.find('\0') != std::string::npos ||
                         (kind == BinaryKind::Bytea && p.s.find('\\') != std::string::npos)))
                return false;
            const std::size_t at = out.size();
            out.append(4, '\0');
            if (text || p.kind == Param::Blob)
                out += p.s;
            else
                AppendParamText(p, out);  // a number into a text column: its text, as COPY sends it
            const std::size_t length = out.size() - at - 4;
            if (length > 0x7fffffff) {
                out.resize(at);
                return false;
            }
            for (int b = 0; b < 4; ++b) out[at + b] = static_cast<char>(length >> (8 * (3 - b)));
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- bulk insert

std::string PgConnection::CopyTarget(const std::string& table, const std::vector<ColumnInfo>& columns,
                                     std::string* relation) {
    const PgResult found = Locate(table);
    const std::string name =
        QuoteIdent(PQgetvalue(found.get(), 0, 0)) + "." + QuoteIdent(PQgetvalue(found.get(), 0, 1));
    if (relation) *relation = name;
    std::string target = name + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) target += (i ? ", " : "") + QuoteIdent(columns[i].Name);
    return target + ")";
}

std::vector<BinaryKind> PgConnection::BinaryKinds(const std::string& relation,
                                                  const std::vector<ColumnInfo>& columns) {
    // to_regclass (9.6) finds no table rather than failing the transaction it runs in.
    if (PQserverVersion(Conn()) < 90600) return {};
    const PgResult r =
        Run("SELECT a.attname::text, COALESCE(NULLIF(t.typbasetype, 0), t.oid) FROM pg_catalog.pg_attribute a"
            " JOIN pg_catalog.pg_type t ON t.oid = a.atttypid"
            " WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped",
            {Param::MakeText(relation)});
    std::vector<BinaryKind> kinds(columns.size(), BinaryKind::None);
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].Name == PQgetvalue(r.get(), row, 0))
                kinds[c] = BinaryKindOfType(
                    static_cast<Oid>(std::strtoul(PQgetvalue(r.get(), row, 1), nullptr, 10)));
        }
    }
    return kinds;
}

void PgConnection::BeginCopy(const std::string& target, bool binary) {
    // Awaited as any statement is, so that a stop check is asked while it waits for a lock.
    Conn();
    Check(Exec(("COPY " + target + " FROM STDIN" + (binary ? " (FORMAT binary)" : "")).c_str()),
          PGRES_COPY_IN);
    // The data goes without blocking, so that a server that takes none of it (one that
    // hangs) leaves the stop check asked while the socket is full.
    PQsetnonblocking(conn_, 1);
}

bool PgConnection::SendCopyData(std::string& buffer) {
    for (;;) {
        const int put = PQputCopyData(conn_, buffer.data(), static_cast<int>(buffer.size()));
        if (put < 0) return false;
        if (put == 1) break;
        AwaitSocket(POLLOUT);
        if (!PQconsumeInput(conn_)) return false;
    }
    buffer.clear();
    // Sent before the next part is made: libpq's buffer would otherwise grow while the
    // server takes nothing.
    for (;;) {
        const int left = PQflush(conn_);
        if (left < 0) return false;
        if (left == 0) return true;
        AwaitSocket(POLLOUT | POLLIN);
        if (!PQconsumeInput(conn_)) return false;
    }
}

bool PgConnection::SendCopyEnd(const char* why) {
    bool ended = false;
    for (;;) {
        const int put = PQputCopyEnd(conn_, why);
        if (put < 0) break;
        if (put == 1) {
            ended = true;
            break;
        }
        AwaitSocket(POLLOUT);
        if (!PQconsumeInput(conn_)) break;
    }
    for (int left = ended ? PQflush(conn_) : -1; left == 1; left = PQflush(conn_)) {
        AwaitSocket(POLLOUT | POLLIN);
        if (!PQconsumeInput(conn_)) ended = false;
        if (!ended) break;
    }
    PQsetnonblocking(conn_, 0);
    return ended;
}

bool PgConnection::SendBinaryRow(const std::vector<Param>& row, const std::vector<BinaryKind>& kinds,
                                 std::string& buffer, bool& sent) {
    // A row of another length goes as text too, for the server to refuse it as such.
    if (row.size() != kinds.size()) return false;
    const std::size_t at = buffer.size();
    buffer += static_cast<char>(row.size() >> 8);
    buffer += static_cast<char>(row.size() & 0xff);
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!AppendBinaryField(kinds[i], row[i], buffer)) {
            buffer.resize(at);
            return false;
        }
    }
    if (buffer.size() >= CopyChunk) sent = SendCopyData(buffer);
    return true;
}

void PgConnection::SendCopyRow(const std::vector<Param>& row, std::string& buffer, bool& sent) {
    if (!sent) return;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) buffer += '\t';
        AppendCopyField(row[i], buffer);
    }
    buffer += '\n';
    // False when the server has already refused the data: stop sending.
    if (buffer.size() >= CopyChunk) sent = SendCopyData(buffer);
}

void PgConnection::EndCopy(std::string& buffer, bool sent, std::size_t rows, const RowErrorHandler& onError) {
    if (sent && !buffer.empty()) sent = SendCopyData(buffer);
    buffer.clear();
    SendCopyEnd(sent ? nullptr : "sending the rows failed");
    // The outcome (whatever follows it is read too, so that the connection is idle again),
    // awaited asking the stop check.
    const PgResult done = Check(Await());
    const std::size_t stored = std::strtoull(PQcmdTuples(done.get()), nullptr, 10);
    for (std::size_t n = stored; n < rows; ++n) onError(SkippedRow, SkippedRowMessage);
}

void PgConnection::AbandonCopy() noexcept {
    SendCopyEnd("the insert was abandoned");
    const PgResult abandoned(Await());
}

void PgConnection::CopyRows(const std::string& target, const RowRange& range,
                            const RowErrorHandler& onError) {
    BeginCopy(target);
    std::string buffer;
    buffer.reserve(CopyChunk + 64 * 1024);
    bool sent = true;
    for (std::size_t r = range.begin; r < range.end && sent; ++r) SendCopyRow((*range.rows)[r], buffer, sent);
    EndCopy(buffer, sent, range.end - range.begin, onError);
}

// Rows that COPY refused as a group: by halves, each half by COPY again, so that a few
// bad rows among many cost a few more COPYs; the last few rows one by one, each under
// a savepoint of its own, so that exactly the refused rows are reported.
void PgConnection::InsertRange(const std::string& target, std::size_t columns, const RowRange& range,
                               std::string& statement, const RowErrorHandler& onError) {
    if (range.end - range.begin <= RowByRowBelow) {
        InsertOneByOne(target, columns, range, statement, onError);
        return;
    }
    const std::size_t middle = range.begin + (range.end - range.begin) / 2;
    for (const RowRange half :
         {RowRange{range.rows, range.begin, middle}, RowRange{range.rows, middle, range.end}}) {
        RunSimple("SAVEPOINT rowferry_part");
        try {
            CopyRows(target, half, onError);
            RunSimple("RELEASE SAVEPOINT rowferry_part");
            continue;
        } catch (const EDatabaseError&) {
            if (FatalState()) throw;
        }
        RunSimple("ROLLBACK TO SAVEPOINT rowferry_part; RELEASE SAVEPOINT rowferry_part");
        InsertRange(target, columns, half, statement, onError);
    }
}

void PgConnection::InsertOneByOne(const std::string& target, std::size_t columns, const RowRange& range,
                                  std::string& statement, const RowErrorHandler& onError) {
    // An unnamed statement, parsed for each row: these are the few rows a COPY refused,
    // and a named one would outlive the transaction on a pooler's backend (where a later
    // client of that backend could meet its name).
    if (statement.empty()) {
        // An identity column GENERATED ALWAYS keeps the file's value, as COPY keeps it.
        statement = "INSERT INTO " + target + " OVERRIDING SYSTEM VALUE VALUES (";
        for (std::size_t i = 1; i <= columns; ++i) statement += (i > 1 ? ", $" : "$") + std::to_string(i);
        statement += ")";
    }
    RunSimple("SAVEPOINT rowferry_row");
    for (std::size_t i = range.begin; i < range.end; ++i) {
        const std::vector<Param>& row = (*range.rows)[i];
        std::optional<BoundParams> b;
        try {
            if (row.size() != columns)
                throw EDatabaseError("The row has " + std::to_string(row.size()) + " values for " +
                                     std::to_string(columns) + " columns");
            b.emplace(row);
        } catch (const EDatabaseError& e) {
            onError(i, e.what());
            continue;
        }
        PgResult r(PQsendQueryParams(Conn(), statement.c_str(), b->Count(), b->Types(), b->Values(),
                                     b->Lengths(), b->Formats(), 0)
                       ? Await()
                       : nullptr);
        if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
            RunSimple("RELEASE SAVEPOINT rowferry_row; SAVEPOINT rowferry_row");
            if (std::strcmp(PQcmdTuples(r.get()), "0") == 0) onError(i, SkippedRowMessage);
            continue;
        }
        const std::string message = ErrorOf(r.get());
        if (FatalState()) throw EDatabaseError(message);
        RunSimple("ROLLBACK TO SAVEPOINT rowferry_row");
        onError(i, message);
    }
    RunSimple("RELEASE SAVEPOINT rowferry_row");
}

// A bulk insert in its own transaction (or, inside the caller's, under a savepoint that
// stands for one), its rows sent as one COPY while they come. A COPY that fails goes
// back to the start and is narrowed down to the refused rows (InsertRange).
class PgConnection::CopyStream final : public RowStream {
public:
    CopyStream(PgConnection& c, const std::string& table, const std::vector<ColumnInfo>& columns)
        : c_(c), target_(c.CopyTarget(table, columns, &relation_)), columns_(columns) {
        if (columns.empty()) throw EDatabaseError("No columns to insert into " + table);
        c_.EndReadTransaction();
        own_ = !c_.explicitTxn_;
        c_.RunSimple(own_ ? c_.begin_ : "SAVEPOINT rowferry_bulk");
        if (own_) ++c_.txnSerial_;
        try {
            if (c_.textCopyTarget_ != target_) kinds_ = c_.BinaryKinds(relation_, columns_);
            binary_ =
                !kinds_.empty() && std::find(kinds_.begin(), kinds_.end(), BinaryKind::None) == kinds_.end();
            c_.BeginCopy(target_, binary_);
        } catch (...) {
            Undo();
            throw;
        }
        copying_ = true;
        buffer_.reserve(CopyChunk + 64 * 1024);
        if (binary_) AppendBinaryHeader(buffer_);
    }
    ~CopyStream() override {
        if (copying_) c_.AbandonCopy();
        if (!finished_) Undo();
    }

    void Add(const std::vector<Param>& row) override {
        if (binary_ && !unencodable_ && sent_)
            unencodable_ = !c_.SendBinaryRow(row, kinds_, buffer_, sent_);
        else
            c_.SendCopyRow(row, buffer_, sent_);
    }

    void Finish(const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) override {
        finished_ = true;
        try {
            bool again = false;  // the rows go again, as text
            try {
                copying_ = false;
                if (unencodable_) {
                    c_.AbandonCopy();
                    c_.textCopyTarget_ = target_;
                    again = true;
                } else {
                    if (binary_ && sent_) AppendBinaryTrailer(buffer_);
                    std::vector<std::pair<std::size_t, std::string>> skipped;
                    c_.EndCopy(buffer_, sent_, rows.size(), [&](std::size_t row, const std::string& why) {
                        skipped.emplace_back(row, why);
                    });
                    // The binary values were made for the column types read before the
                    // COPY; its lock now keeps them, so a change that came between shows
                    // here (and the skipped rows are told once the rows stand).
                    again = binary_ && c_.BinaryKinds(relation_, columns_) != kinds_;
                    if (!again)
                        for (const auto& [row, why] : skipped) onError(row, why);
                }
            } catch (const EDatabaseError&) {
                if (c_.FatalState()) throw;
                again = true;
            }
            if (again) {
                // One bad row fails the whole COPY: back to before it, then narrow it down
                // (as text, so that the refused rows and their messages are the server's).
                c_.RunSimple(own_ ? "ROLLBACK; " + c_.begin_ : "ROLLBACK TO SAVEPOINT rowferry_bulk");
                c_.InsertRange(target_, columns_.size(), RowRange{&rows, 0, rows.size()}, statement_,
                               onError);
            }
            c_.RunSimple(own_ ? "COMMIT" : "RELEASE SAVEPOINT rowferry_bulk");
        } catch (...) {
            Undo();
            throw;
        }
    }

private:
    void Undo() noexcept {
        if (PQstatus(c_.conn_) != CONNECTION_OK) return;
        PgResult(
            PQexec(c_.Conn(), own_ ? "ROLLBACK"
                                   : "ROLLBACK TO SAVEPOINT rowferry_bulk; RELEASE SAVEPOINT rowferry_bulk"));
    }

    PgConnection& c_;
    std::string relation_;  // "schema"."table"
    const std::string target_;
    const std::vector<ColumnInfo> columns_;
    std::vector<BinaryKind> kinds_;  // the columns' binary forms, when the COPY is binary
    bool binary_ = false;
    bool unencodable_ = false;  // a value had no binary form: the rows go again as text
    bool own_ = false;
    bool copying_ = false;
    bool finished_ = false;
    bool sent_ = true;  // false once the server has refused the COPY's data
    std::string buffer_;
    std::string statement_;  // the INSERT, once rows go one by one
};

std::unique_ptr<RowStream> PgConnection::StreamRows(const std::string& table,
                                                    const std::vector<ColumnInfo>& columns) {
    return std::make_unique<CopyStream>(*this, table, columns);
}

void PgConnection::InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                              const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) {
    if (rows.empty()) return;
    CopyStream stream(*this, table, columns);
    for (const std::vector<Param>& row : rows) stream.Add(row);
    stream.Finish(rows, onError);
}

// ---------------------------------------------------------------- bulk read

CopyOutReader::CopyOutReader(PgConnection& owner, PGconn* conn)
    : owner_(owner), conn_(conn), socket_(dup(PQsocket(conn))) {
    thread_ = std::thread([this] { Read(); });
}

CopyOutReader::~CopyOutReader() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ended_) {
        abandoned_ = true;
        room_.notify_all();
        lock.unlock();
        owner_.Interrupt();
        PgConnection::StopWait wait;
        lock.lock();
        while (!ended_) {
            if (ready_.wait_for(lock, std::chrono::milliseconds(PgConnection::AskEveryMs)) ==
                std::cv_status::timeout) {
                lock.unlock();
                owner_.HeedStop(wait, socket_);
                lock.lock();
            }
        }
    }
    lock.unlock();
    thread_.join();
    if (socket_ >= 0) close(socket_);
}

void CopyOutReader::Push(Block& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < MaxBlocks || abandoned_; });
    if (abandoned_) {
        block.bytes.clear();
        block.ends.clear();
        return;
    }
    queue_.push_back(std::move(block));
    ready_.notify_one();
    block = Block();
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
}

void CopyOutReader::Read() {
    Block block;
    int n;
    for (;;) {
        char* buf = nullptr;
        // Blocking: a socket shut from the caller's side (a stop) wakes it.
        n = PQgetCopyData(conn_, &buf, 0);
        if (n <= 0) break;
        block.bytes.append(buf, static_cast<std::size_t>(n));
        PQfreemem(buf);
        block.ends.push_back(block.bytes.size());
        if (block.bytes.size() >= BlockBytes) Push(block);
    }
    PgResult outcome(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    std::string error;
    if (n != -1 || !outcome || PQresultStatus(outcome.get()) != PGRES_COMMAND_OK) {
        const char* message = outcome ? PQresultErrorField(outcome.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        error = message ? message : PQerrorMessage(conn_);
        if (error.empty()) error = "The read ended unexpectedly";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!block.ends.empty() && !abandoned_) queue_.push_back(std::move(block));
    error_ = std::move(error);
    ended_ = true;
    ready_.notify_all();
}

bool CopyOutReader::Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_.bytes.capacity() > 0) {
        current_.bytes.clear();
        current_.ends.clear();
        spare_.push_back(std::move(current_));
        current_ = Block();
    }
    PgConnection::StopWait wait;
    while (queue_.empty() && !ended_) {
        if (ready_.wait_for(lock, std::chrono::milliseconds(PgConnection::AskEveryMs)) ==
            std::cv_status::timeout) {
            lock.unlock();
            owner_.HeedStop(wait, socket_);
            lock.lock();
        }
    }
    line_ = 0;
    if (!queue_.empty()) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return true;
    }
    if (!error_.empty()) throw EDatabaseError(error_);
    return false;
}

bool CopyOutReader::Next(std::string_view& line) {
    while (line_ >= current_.ends.size()) {
        if (!Take()) return false;
    }
    const std::size_t begin = line_ ? current_.ends[line_ - 1] : 0;
    line = std::string_view(current_.bytes.data() + begin, current_.ends[line_] - begin);
    ++line_;
    return true;
}

}  // namespace engines::pg
