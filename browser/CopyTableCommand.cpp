/*
 * Runs one table copy from start to finish: it asks for the target, repeats the window's view of
 * the table on a second connection, copies on a worker thread and reports the outcome. The
 * window's thread prepares both ends and opens the target; the job then connects and opens the
 * source itself. Job and callbacks share Run's local variables by reference, so Run may go on to
 * read the result only once the job has ended. Two separate flags tell a cancel that was asked for
 * from one that took effect.
 */
#include "CopyTableCommand.h"

#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <algorithm>

#include "AppSettings.h"
#include "BackgroundJob.h"
#include "Busy.h"
#include "CopyTableDialog.h"
#include "DbError.h"
#include "QtText.h"
#include "Session.h"
#include "Table.h"
#include "TableCopy.h"

namespace {

QString Count(std::int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)); }

// What is copied, as the dialog names it: "orders, ordered by Customer descending,
// filtered by (Amount > 5)", "orders, in descending order" (of its key).
std::string ViewText(TTable& table) {
    std::string text = table.TableName();
    if (!table.IndexName().empty())
        text += ", ordered by " + table.IndexName() + (table.Descending() ? " descending" : "");
    else if (table.Descending())
        text += ", in descending order";
    if (table.Filtered() && !table.Filter().empty()) text += ", filtered by " + table.Filter();
    return text;
}

}  // namespace

// Only references are kept, so the database, table and busy state must outlive this object, which
// the window owns as its QObject parent.
TCopyTableCommand::TCopyTableCommand(QMainWindow& window, TDatabase& db, TTable& table, TBusy& busy)
    : QObject(&window), window_(window), db_(db), table_(table), busy_(busy) {}

void TCopyTableCommand::Run() {
    if (busy_.Refused(window_.statusBar())) return;
    // Stays in force until Run returns or throws, so it also covers the dialog and the closing
    // message box.
    const TBusy::TScope busy(busy_, "a copy");
    if (!table_.Active()) throw EDatabaseError("No table is open");
    const std::string tableName = table_.TableName();
    if (!dialog_) dialog_ = new TdlgCopyTable(&window_);
    // Offers the alias of the last accepted dialog, or the window's own before there is one. A
    // dismissed dialog leaves that choice as it was.
    dialog_->Prepare(TSession::Default().GetAliasNames(), lastAlias_.empty() ? db_.AliasName() : lastAlias_,
                     tableName, ViewText(table_));
    if (!dialog_->Execute()) return;
    lastAlias_ = dialog_->Alias();
    const TCopyRequest request{"dbCopyTarget", dialog_->TableName(), dialog_->CreateTable()};
    // Must come before the copy, since the second connection cannot see an edit that has not been
    // stored. An exception here leaves before anything is connected.
    if (PostBeforeLeaving) PostBeforeLeaving();

    // The source over a second connection, with the window's view; the target connected
    // here, so that a login it needs asks on the window's thread.
    TDatabase sourceDb;
    sourceDb.SetDatabaseName("dbCopySource");
    TTable source;
    source.SetDatabaseName(sourceDb.DatabaseName());
    source.SetTableName(tableName);
    source.SetIndexName(table_.IndexName());
    source.SetDescending(table_.Descending());
    source.SetFilter(table_.Filter());
    source.SetFiltered(table_.Filtered());
    TDatabase target;
    target.SetAliasName(lastAlias_);
    target.SetDatabaseName(request.TargetDatabase);
    target.Open();

    TTdfImportResult result;
    bool cancelled = false;
    TJob job;
    job.Title = "Copy Table";
    job.Label = [name = ToQString(tableName)](std::int64_t done) {
        return "Copying " + name + ": " + Count(done) + " records";
    };
    job.Work = [&](TJobProgress& progress) {
        sourceDb.ConnectAsCloneOf(db_);
        source.Open();
        result = CopyTable(source, request, [&progress](const TTdfProgress& p) {
            progress.Done = p.Records;
            // 50 of 200 records give 25. The count can pass the total, so 250 of 200 is held at
            // 100, and an unknown total gives -1 in place of a division by zero.
            progress.Percent =
                p.Total > 0 ? static_cast<int>(std::min<std::int64_t>(100, p.Records * 100 / p.Total)) : -1;
            // Returning false asks CopyTable to stop; this is how the Cancel button reaches the
            // copy.
            return !progress.Cancelled;
        });
        source.Close();
    };
    // Records only that a cancel was asked for. If the copy had already ended, result.Cancelled
    // stays false and the message below says so.
    job.OnCancel = [&cancelled] { cancelled = true; };
    RunBackgroundJob(&window_, job);

    if (result.Cancelled) {
        window_.statusBar()->showMessage("Copy cancelled: the table " + ToQString(request.TargetTable) +
                                             " of " + ToQString(lastAlias_) + " is as it was",
                                         5000);
        return;
    }
    if (request.Create && result.MatchedFields > 0 && TableMade) TableMade(lastAlias_);
    window_.statusBar()->showMessage(ToQString(result.Summary), 5000);
    QString text = ToQString(result.Summary) + ".";
    if (cancelled) text += "\nThe cancel came too late: the copy had already ended.";
    for (const std::string& warning : result.Warnings) text += "\n" + ToQString(warning);
    // Lists at most ten rejected records and counts the rest from RejectedCount: 25 rejected with
    // ten listed gives "and 15 more".
    const std::size_t listed = std::min<std::size_t>(10, result.Rejected.size());
    for (std::size_t i = 0; i < listed; ++i) text += (i == 0 ? "\n\n" : "\n") + ToQString(result.Rejected[i]);
    if (result.RejectedCount > static_cast<std::int64_t>(listed))
        text += "\n\u2026 and " + Count(result.RejectedCount - static_cast<std::int64_t>(listed)) +
                " more rejected records";
    if (result.RejectedCount > 0 || !result.Warnings.empty() || cancelled || result.MatchedFields == 0)
        QMessageBox::warning(&window_, QString::fromUtf8(AppTitle), text);
    else
        QMessageBox::information(&window_, QString::fromUtf8(AppTitle), text);
}
