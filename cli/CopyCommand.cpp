// The copy command: two aliases open at once, the source's view read into the target.
#include "CopyCommand.h"

#include "Interrupts.h"
#include "Session.h"
#include "Table.h"
#include "TableCopy.h"

namespace cli {

namespace {

// An alias's database, connected for the command under a name of its own.
struct TCommandDatabase {
    TDatabase db;
    TCommandDatabase(const std::string& alias, const std::string& name) {
        db.SetAliasName(alias);
        db.SetDatabaseName(name);
        db.SetStopCheck(TInterruptGuard::Check());
        db.LoginPrompt = false;  // as the other commands: libpq's password file or environment
        db.Open();
    }
    ~TCommandDatabase() {
        try {
            db.Close();
        } catch (...) {  // closing never hides the command's own result
        }
    }
};

}  // namespace

std::string CopyUsageProblem(const TParsedArgs& p) {
    for (const char* name : {"--from", "--table", "--to"})
        if (Option(p, name).empty()) return "'copy' needs the option '" + std::string(name) + "'";
    if (HasOption(p, "--index") && HasOption(p, "--order"))
        return "'--index' and '--order' cannot go together";
    if (HasOption(p, "--as") && Option(p, "--as").empty()) return "'copy' needs a table name after '--as'";
    return p.Positional.empty() ? "" : "'copy' takes no arguments";
}

TTdfImportResult CopyTableCommand(const TParsedArgs& p, const TTdfProgressHandler& progress) {
    TCommandDatabase from(Option(p, "--from"), "rowferry-copy-from");
    TCommandDatabase to(Option(p, "--to"), "rowferry-copy-to");
    TTable source;
    source.SetDatabaseName(from.db.DatabaseName());
    source.SetTableName(Option(p, "--table"));
    source.Open();
    if (HasOption(p, "--index")) source.SetIndexName(Option(p, "--index"));
    if (HasOption(p, "--order")) source.SetSortColumns(OrderOf(Option(p, "--order")));
    if (HasOption(p, "--descending")) source.SetDescending(true);
    if (!Option(p, "--filter").empty()) {
        source.SetFilter(Option(p, "--filter"));
        source.SetFiltered(true);
    }
    TCopyRequest request;
    request.TargetDatabase = to.db.DatabaseName();
    request.TargetTable = HasOption(p, "--as") ? Option(p, "--as") : source.TableName();
    request.Create = HasOption(p, "--create");
    TTdfImportResult result = CopyTable(source, request, progress);
    source.Close();
    return result;
}

}  // namespace cli
