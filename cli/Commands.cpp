// The commands of the command line: list aliases and tables, export, import and empty
// a table, headless.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>

#include "CommandLine.h"
#include "CopyCommand.h"
#include "DbError.h"
#include "ExchangeFile.h"
#include "Interrupts.h"
#include "Session.h"
#include "StrUtils.h"
#include "Table.h"
#include "TdfCodecs.h"

namespace cli {

namespace {

const char* const ExportCancelled = "export cancelled; no file was changed";
const char* const ImportCancelled = "import cancelled; no records were appended";
const char* const CopyCancelled = "copy cancelled; no records were appended";

// A progress line on the terminal, rewritten in place a few times a second; nothing
// when the errors do not go to a terminal.
class TProgressLine {
public:
    TProgressLine(std::ostream& err, std::string verb) : verb_(std::move(verb)) {
        if (&err == &std::cerr && ::isatty(STDERR_FILENO)) tty_ = &err;
    }
    ~TProgressLine() {
        if (shown_) *tty_ << "\r\x1b[K" << std::flush;
    }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    bool operator()(const TTdfProgress& p) {
        if (tty_) {
            auto now = std::chrono::steady_clock::now();
            if (!shown_ || now - last_ >= std::chrono::milliseconds(200)) {
                last_ = now;
                shown_ = true;
                *tty_ << "\r\x1b[K" << verb_ << ": " << p.Records;
                if (p.Total >= 0) *tty_ << " of " << p.Total;
                *tty_ << " records";
                if (p.Total > 0)
                    *tty_ << " (" << p.Records * 100 / p.Total << "%)";
                else if (p.TotalBytes > 0)
                    *tty_ << " (" << p.Bytes * 100 / p.TotalBytes << "%)";
                *tty_ << std::flush;
            }
        }
        return TInterruptGuard::Signal() == 0;
    }

private:
    std::string verb_;
    std::ostream* tty_ = nullptr;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// The alias's database and one of its tables, open for one command and closed after.
struct TOpenTable {
    TDatabase db;
    TTable table;

    TOpenTable(const std::string& alias, const std::string& tableName, bool open) {
        db.SetAliasName(alias);
        db.SetDatabaseName("rowferry-cli");
        // A signal ends the command also while the server does not answer.
        db.SetStopCheck(TInterruptGuard::Check());
        // No one to ask on the command line: the password comes from libpq's password
        // file or environment, or connecting fails with a message saying so.
        db.LoginPrompt = false;
        db.Open();
        table.SetDatabaseName(db.DatabaseName());
        table.SetTableName(tableName);
        if (open) table.Open();
    }
    ~TOpenTable() {
        try {
            table.Close();
            db.Close();
        } catch (...) {  // closing never hides the command's own result
        }
    }
};

// The format --format names, else FILE's extension's, else TDF.
TFileFormat FormatOf(const TParsedArgs& p) {
    if (HasOption(p, "--format")) return FormatOfWord(Option(p, "--format")).value_or(TFileFormat::Tdf);
    return FormatOfName(p.Positional[0]).value_or(TFileFormat::Tdf);
}

// The CSV options given, the defaults for those not given; "" when they are good, else
// the usage error (also for one given with a file that is no CSV file).
std::string CsvOptionsOf(const TParsedArgs& p, TCsvOptions& options) {
    options = TCsvOptions();
    std::string_view given;
    for (std::string_view name : {"--separator", "--no-header", "--quote", "--null", "--bom"})
        if (p.Options.count(std::string(name))) given = name;
    if (given.empty()) return {};
    const auto format = p.Options.find("--format");
    const bool csv = format != p.Options.end()
                         ? format->second == "csv"
                         : !p.Positional.empty() && FormatOfName(p.Positional[0]) == TFileFormat::Csv;
    if (!csv) return "option '" + std::string(given) + "' is for CSV files (a FILE.csv or --format csv)";
    if (auto it = p.Options.find("--separator");
        it != p.Options.end() && !ParseCsvSeparator(it->second, options.Separator))
        return "the separator '" + it->second + "' is not one character (or 'tab')";
    if (auto it = p.Options.find("--quote"); it != p.Options.end()) {
        if (it->second.size() != 1) return "the quote '" + it->second + "' is not one character";
        options.Quote = it->second[0];
    }
    if (auto it = p.Options.find("--null"); it != p.Options.end()) {
        options.HasNullText = true;
        options.NullText = it->second;
    }
    options.Header = !p.Options.count("--no-header");
    options.ByteOrderMark = p.Options.count("--bom") != 0;
    return CsvOptionsProblem(options);
}

// What ParseArgs checks already, checked again for callers that build the arguments
// themselves: "" when the command has what it needs.
std::string MissingPart(const TParsedArgs& p) {
    const std::string& c = p.Command;
    if (c == "aliases") return p.Positional.empty() ? "" : "'aliases' takes no arguments";
    if (c == "tables") return p.Positional.size() == 1 ? "" : "'tables' needs the argument ALIAS";
    if (c == "copy") return CopyUsageProblem(p);
    if (c != "export" && c != "import" && c != "delete-all") return "unknown command '" + c + "'";
    for (const char* name : {"--alias", "--table"})
        if (Option(p, name).empty()) return "'" + c + "' needs the option '" + name + "'";
    if (HasOption(p, "--index") && HasOption(p, "--order"))
        return "'--index' and '--order' cannot go together";
    if (HasOption(p, "--format") && !FormatProblem(Option(p, "--format")).empty())
        return FormatProblem(Option(p, "--format"));
    if (c == "delete-all") {
        if (!HasOption(p, "--yes")) return "'delete-all' needs the option '--yes'";
        return p.Positional.empty() ? "" : "'delete-all' takes no arguments";
    }
    if (p.Positional.size() != 1) return "'" + c + "' needs the argument FILE";
    if (TCsvOptions csv; !CsvOptionsOf(p, csv).empty()) return CsvOptionsOf(p, csv);
    return HasOption(p, "--format") ? FormatMismatch(p.Positional[0], FormatOf(p)) : "";
}

// FILE in the format asked for, else the one its name says (".csv"), else TDF.
TExchangeFile FileOf(const TParsedArgs& p) {
    TExchangeFile file(FormatOf(p), p.Positional[0]);
    TCsvOptions csv;
    CsvOptionsOf(p, csv);  // checked by MissingPart
    file.SetCsvOptions(csv);
    return file;
}

int ExportTable(const TParsedArgs& p, std::ostream& out, std::ostream& err) {
    TOpenTable t(Option(p, "--alias"), Option(p, "--table"), true);
    if (HasOption(p, "--index")) t.table.SetIndexName(Option(p, "--index"));
    if (HasOption(p, "--order")) t.table.SetSortColumns(OrderOf(Option(p, "--order")));
    if (HasOption(p, "--descending")) t.table.SetDescending(true);
    if (!Option(p, "--filter").empty()) {
        t.table.SetFilter(Option(p, "--filter"));
        t.table.SetFiltered(true);
    }
    TProgressLine progress(err, "Exporting");
    TExchangeFile file = FileOf(p);
    file.SetProgressHandler([&progress](const TTdfProgress& pr) { return progress(pr); });
    TTdfExportResult result = file.ExportTable(t.table);
    // Only a signal cancels.
    if (result.Cancelled) {
        err << "rowferry: " << ExportCancelled << "\n";
        return TInterruptGuard::ExitCode();
    }
    for (const std::string& warning : result.Warnings) err << "rowferry: warning: " << warning << "\n";
    for (const std::string& record : result.LeftOut) err << "rowferry: left out " << record << "\n";
    if (result.LeftOutCount > static_cast<std::int64_t>(result.LeftOut.size()))
        err << "rowferry: ... and " << result.LeftOutCount - static_cast<std::int64_t>(result.LeftOut.size())
            << " more records left out\n";
    out << result.Records << " records exported to " << file.RecordsFile(t.table.TableName());
    if (result.LeftOutCount > 0)
        out << ", " << result.LeftOutCount << " records left out: a value of theirs cannot be written";
    out << "\n";
    return result.LeftOutCount > 0 ? ExitRejected : ExitOk;
}

void PrintRejected(const TTdfImportResult& r, std::ostream& err, const char* what = "lines") {
    for (const std::string& line : r.Rejected) err << "rowferry: " << line << "\n";
    if (r.RejectedCount > static_cast<std::int64_t>(r.Rejected.size()))
        err << "rowferry: ... and " << r.RejectedCount - static_cast<std::int64_t>(r.Rejected.size())
            << " more rejected " << what << "\n";
}

// The end of an import or a copy: its warnings, rejects and counts, and the exit code.
int ReportAppended(const TTdfImportResult& result, std::ostream& out, std::ostream& err, const char* what) {
    if (result.Cancelled) {
        err << "rowferry: " << result.Summary << "\n";
        return TInterruptGuard::ExitCode();
    }
    for (const std::string& warning : result.Warnings) err << "rowferry: warning: " << warning << "\n";
    // Nothing of the file fits the table: not a success, though nothing failed.
    if (result.MatchedFields == 0) {
        err << "rowferry: " << result.Summary << "\n";
        return ExitRejected;
    }
    PrintRejected(result, err, what);
    out << result.Summary << "\n";
    return result.RejectedCount > 0 || result.Skipped > 0 ? ExitRejected : ExitOk;
}

int ImportTable(const TParsedArgs& p, std::ostream& out, std::ostream& err) {
    TOpenTable t(Option(p, "--alias"), Option(p, "--table"), true);
    std::optional<TProgressLine> progress(std::in_place, err, "Importing");
    TExchangeFile file = FileOf(p);
    file.SetProgressHandler([&progress](const TTdfProgress& pr) { return (*progress)(pr); });
    TTdfImportResult result;
    try {
        result = file.ImportTable(t.table);
    } catch (const ETdfImportError& e) {
        progress.reset();
        PrintRejected(e.Partial(), err);
        err << "rowferry: " << e.what() << "\n"
            << "rowferry: import ended; " << e.Partial().Summary << " before it\n";
        return ExitError;
    }
    progress.reset();
    return ReportAppended(result, out, err, "lines");
}

// An export or import with SIGINT and SIGTERM caught from before it connects: a signal
// stops it at the next record, or gives up its connection where the server does not
// answer (the statement that waited then fails), and it ends with the signal's exit
// code. Nothing is left of it: no file, or the file as it was; no record appended.
int StoppedBySignals(const std::function<int()>& command, std::ostream& err, const char* cancelled) {
    const TInterruptGuard interrupts;
    try {
        return command();
    } catch (const std::exception& e) {
        if (TInterruptGuard::Signal() == 0) throw;
        // What a table that cannot undo its writes kept is said, never "no records".
        const auto* kept = dynamic_cast<const EKeptRecords*>(&e);
        err << "rowferry: " << (kept ? "import cancelled; " + kept->Kept() : std::string(cancelled)) << "\n";
        return TInterruptGuard::ExitCode();
    }
}

int DeleteAll(const TParsedArgs& p) {
    // Opening first makes a misspelt table name an error rather than a silent no-op.
    TOpenTable t(Option(p, "--alias"), Option(p, "--table"), true);
    t.table.Close();
    t.table.EmptyTable();
    return ExitOk;
}

// The command, with every failure as a message and an exit code.
int Run(const TParsedArgs& parsed, std::ostream& out, std::ostream& err) {
    std::string usage = parsed.Error.empty() ? MissingPart(parsed) : parsed.Error;
    if (!usage.empty()) {
        err << "rowferry: " << usage << "\n"
            << "Try 'rowferry --help' for more information.\n";
        return ExitUsage;
    }
    try {
        if (HasOption(parsed, "--aliases")) TSession::Default().SetAliasesFile(Option(parsed, "--aliases"));
        const std::string& c = parsed.Command;
        if (c == "aliases") {
            for (const std::string& name : TSession::Default().GetAliasNames()) out << name << "\n";
            return ExitOk;
        }
        if (c == "tables") {
            // One name a line: a line break in a name is written as the exchange format's escape.
            // A partition comes indented under its parent, two blanks a level.
            std::string line;
            for (const engines::ListedTable& t : TSession::Default().GetTableList(parsed.Positional[0])) {
                line.assign(2 * static_cast<std::size_t>(t.Depth), ' ');
                AppendControlEscapes(line, t.Name);
                out << line << "\n";
            }
            return ExitOk;
        }
        if (c == "export")
            return StoppedBySignals([&] { return ExportTable(parsed, out, err); }, err, ExportCancelled);
        if (c == "import")
            return StoppedBySignals([&] { return ImportTable(parsed, out, err); }, err, ImportCancelled);
        if (c == "copy")
            return StoppedBySignals(
                [&] {
                    std::optional<TProgressLine> progress(std::in_place, err, "Copying");
                    const TTdfImportResult result = CopyTableCommand(
                        parsed, [&progress](const TTdfProgress& pr) { return (*progress)(pr); });
                    progress.reset();
                    return ReportAppended(result, out, err, "records");
                },
                err, CopyCancelled);
        return DeleteAll(parsed);
    } catch (const std::exception& e) {
        err << "rowferry: " << e.what() << "\n";
        return ExitError;
    }
}

}  // namespace

const std::string& Option(const TParsedArgs& p, const std::string& name) {
    static const std::string none;
    auto it = p.Options.find(name);
    return it == p.Options.end() ? none : it->second;
}

bool HasOption(const TParsedArgs& p, const std::string& name) { return p.Options.count(name) != 0; }

std::vector<TSortColumn> OrderOf(std::string list) {
    std::vector<TSortColumn> order;
    while (!list.empty()) {
        std::string name = SplitOff(list, ",");
        const auto first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
        if (first == std::string::npos) throw EDatabaseError("--order: a field name is missing");
        order.push_back({name.substr(first, last - first + 1), false});
    }
    return order;
}

int RunCommand(const TParsedArgs& parsed, std::ostream& out, std::ostream& err) {
    const int code = Run(parsed, out, err);
    // A full disk or a closed pipe: what the command printed did not all arrive.
    errno = 0;
    if (!out.flush()) {
        const int e = errno;
        err << "rowferry: cannot write the output" << (e != 0 ? std::string(": ") + std::strerror(e) : "")
            << "\n";
        return ExitError;
    }
    return code;
}

}  // namespace cli
