// One Rowferry operation, run in a process of its own so that its peak memory is its
// own. The connection is made before the clock starts (the peers' statement timers do
// not count their connection either); what the clock covers is said per operation.
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <stdexcept>

#include "BenchCommon.h"
#include "BenchRows.h"
#include "Session.h"
#include "Table.h"
#include "TdfCodecs.h"
#include "TdfFile.h"
#include "engines/Engine.h"

namespace bench {

namespace {

std::map<std::string, std::string> ParseOptions(const std::vector<std::string>& args) {
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i].rfind("--", 0) != 0) throw std::runtime_error("bad option " + args[i]);
        options[args[i].substr(2)] = args[i + 1];
    }
    return options;
}

std::string Need(const std::map<std::string, std::string>& options, const std::string& name) {
    auto it = options.find(name);
    if (it == options.end()) throw std::runtime_error("missing --" + name);
    return it->second;
}

// Waits for the background count the grid would start.
std::int64_t WaitForCount(TTable& table) {
    auto promise = std::make_shared<std::promise<std::int64_t>>();
    auto future = promise->get_future();
    table.StartRowCount([promise](std::int64_t n, std::uint64_t) { promise->set_value(n); });
    const std::int64_t n = future.get();
    if (n < 0) throw std::runtime_error("the row count failed");
    return n;
}

// Reads every value of the row, as the grid would paint it.
std::size_t Touch(const TRowValues* row) {
    if (!row) throw std::runtime_error("row missing");
    std::size_t bytes = 0;
    for (const TCellValue& v : *row) bytes += v.Text.size();
    return bytes;
}
std::size_t Touch(const TTableRow* row) { return Touch(row ? &row->Values : nullptr); }

void Report(double seconds, std::int64_t rows, const std::string& check) {
    std::printf("seconds=%.6f rows=%lld check=%s\n", seconds, static_cast<long long>(rows), check.c_str());
    std::fflush(stdout);
}

}  // namespace

int RunOperation(const std::vector<std::string>& args) {
    const auto options = ParseOptions(args);
    const std::string op = Need(options, "op");
    TSession::Default().SetAliasesFile(Need(options, "aliases"));
    TDatabase db;
    db.SetAliasName(Need(options, "alias"));
    db.SetDatabaseName("bench");
    db.LoginPrompt = false;
    db.Open();
    TTable table;
    table.SetDatabaseName("bench");
    const std::string tableName = options.count("table") ? options.at("table") : std::string(TableName);
    table.SetTableName(tableName);
    const std::string index = options.count("index") ? options.at("index") : std::string();
    using Clock = std::chrono::steady_clock;
    if (IsGridOperation(op)) return RunGridOperation(op, options, table, db);

    if (op == "open") {
        // Open, then the first page as the grid asks for it (its reader connects on its own).
        auto t0 = Clock::now();
        table.Open();
        TBenchRows rows(table, db.Connection());
        auto st = rows.Rows(0, 200);
        std::size_t bytes = 0;
        for (int i = 0; i < 200; ++i) bytes += Touch(st->Row(i));
        const double s = SecondsSince(t0);
        Report(s, 200, "first_id=" + st->Row(0)->Values[0].Text + ",bytes=" + std::to_string(bytes));
        return 0;
    }

    if (op == "stream") {
        // Every value of every row through the engine's own result, without the table and
        // its current record: the memory of the engine's reads alone.
        auto t0 = Clock::now();
        auto rs = db.Connection().Query("SELECT * FROM " + db.Connection().QuoteIdent(tableName), {});
        std::int64_t rows = 0;
        std::size_t bytes = 0;
        std::string text;
        for (; rs->Next(); ++rows) {
            for (int i = 0; i < rs->ColumnCount(); ++i)
                bytes += rs->GetText(i, ftString, text) ? text.size() : 0;
        }
        const double s = SecondsSince(t0);
        Report(s, rows, "bytes=" + std::to_string(bytes));
        return 0;
    }

    table.Open();
    if (!index.empty()) table.SetIndexName(index);

    if (op == "last") {
        auto t0 = Clock::now();
        table.Last();
        std::size_t bytes = 0;
        for (int i = 0; i < table.FieldCount(); ++i) bytes += table.Fields(i).AsString().size();
        const double s = SecondsSince(t0);
        Report(s, 1, "id=" + table.Fields(0).AsString() + ",bytes=" + std::to_string(bytes));
    } else if (op == "last_count") {
        // The grid's way once the background count is in: the last row by its number.
        const std::int64_t n = WaitForCount(table);
        auto t0 = Clock::now();
        TBenchRows rows(table, db.Connection());
        const TTableRow* row = rows.Rows(n - 1, 1)->Row(n - 1);
        Touch(row);
        const double s = SecondsSince(t0);
        Report(s, 1, "id=" + row->Values[0].Text + ",count=" + std::to_string(n));
    } else if (op == "middle") {
        const std::int64_t n = WaitForCount(table);
        auto t0 = Clock::now();
        TBenchRows rows(table, db.Connection());
        const TTableRow* row = rows.Rows(n / 2, 1)->Row(n / 2);
        Touch(row);
        const double s = SecondsSince(t0);
        Report(s, 1, "id=" + row->Values[0].Text + ",category=" + row->Values[2].Text);
    } else if (op == "filter") {
        auto t0 = Clock::now();
        table.SetFilter("(category = 'cat_5*')");
        table.SetFiltered(true);
        TBenchRows reader(table, db.Connection());
        auto st = reader.Rows(0, 200);
        std::int64_t rows = 0;
        bool allMatch = true;
        for (int i = 0; i < 200; ++i) {
            const TTableRow* row = st->Row(i);
            if (!row) break;
            Touch(row);
            allMatch = allMatch && row->Values[2].Text.rfind("cat_5", 0) == 0;
            ++rows;
        }
        const double s = SecondsSince(t0);
        Report(s, rows,
               std::string(allMatch ? "all_match" : "MISMATCH") + ",first_id=" + st->Row(0)->Values[0].Text);
    } else if (op == "count") {
        auto t0 = Clock::now();
        const std::int64_t n = WaitForCount(table);
        const double s = SecondsSince(t0);
        Report(s, n, "count=" + std::to_string(n));
    } else if (op == "scan") {
        // Every field of every record as text, the way an export reads them.
        table.Close();
        auto t0 = Clock::now();
        table.Open();
        std::int64_t rows = 0;
        std::size_t bytes = 0;
        const int fields = table.FieldCount();
        for (table.First(); !table.Eof(); table.Next()) {
            for (int i = 0; i < fields; ++i) bytes += table.Fields(i).AsString().size();
            ++rows;
        }
        const double s = SecondsSince(t0);
        Report(s, rows, "bytes=" + std::to_string(bytes));
    } else if (op == "pages") {
        // Page after page from the first row, every value of every row, as the grid reads
        // them while scrolling down (previews of large values; a picture's bytes are read
        // when its record becomes current).
        auto t0 = Clock::now();
        TBenchRows reader(table, db.Connection());
        std::int64_t rows = 0;
        std::size_t bytes = 0;
        for (bool more = true; more;) {
            auto st = reader.Rows(rows, 200, +1);
            for (std::int64_t end = rows + 200; rows < end && (more = st->Row(rows) != nullptr); ++rows)
                bytes += Touch(st->Row(rows));
        }
        const double s = SecondsSince(t0);
        Report(s, rows, "bytes=" + std::to_string(bytes));
    } else if (op == "export") {
        table.Close();
        auto t0 = Clock::now();
        table.Open();
        TTdfFile file(TdfHeaderPath(Need(options, "file")));
        TTdfExportResult r = file.ExportTable(tableName, table);
        const double s = SecondsSince(t0);
        Report(s, r.Records,
               "records=" + std::to_string(r.Records) + ",ambiguous=" + std::to_string(r.AmbiguousValues));
    } else if (op == "import") {
        // The data file of the exported table t, appended to the empty table opened here.
        TTdfFile file(TdfHeaderPath(Need(options, "file")));
        auto t0 = Clock::now();
        TTdfImportResult r = file.ImportTable(TableName, table);
        const double s = SecondsSince(t0);
        Report(s, r.Appended,
               "appended=" + std::to_string(r.Appended) + ",rejected=" + std::to_string(r.RejectedCount) +
                   (r.Rejected.empty() ? std::string() : ",first_reject=" + r.Rejected.front()));
    } else {
        throw std::runtime_error("unknown operation " + op);
    }
    table.Close();
    db.Close();
    return 0;
}

}  // namespace bench
