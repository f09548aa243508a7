// The File menu's commands on the open table: export to and import from a Tagged Data
// File, and delete all records. Each runs on a second connection of its own on another
// thread, so the window keeps painting and its own table is left alone meanwhile; the
// table is read again after an import or a delete all.
#include <QApplication>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <algorithm>

#include "AppSettings.h"
#include "BackgroundJob.h"
#include "QtText.h"
#include "TdfCodecs.h"
#include "TdfFile.h"
#include "TdlgMain.h"
#include "engines/Engine.h"

namespace {

// The window's table over a second connection to the same database.
struct TWorkerTable {
    TDatabase db;
    TTable table;

    TWorkerTable(TDatabase& source, const TTable& shown) {
        db.SetDatabaseName("dbMainWorker");
        db.ConnectAsCloneOf(source);
        table.SetDatabaseName(db.DatabaseName());
        table.SetTableName(shown.TableName());
    }
};

QString Count(std::int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)); }

// The counts in a text grouped as the status bar groups them ("10,000,000 records").
QString GroupedCounts(const QString& text) {
    static const QRegularExpression number("\\b\\d{4,18}\\b");
    QString out;
    qsizetype at = 0;
    for (auto it = number.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at) + Count(m.captured().toLongLong());
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

int PercentOf(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? -1 : static_cast<int>(std::min<std::uint64_t>(100, part * 100 / whole));
}

// The file the user chose, as the header's path (".TDF" in place of its extension);
// "" when the dialog was cancelled.
std::string ChosenHeader(QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    return TdfHeaderPath(FromQString(dialog->selectedFiles().front()));
}

// An export or import of file on a worker thread: its progress goes to the dialog
// ("<doing>: N<unit>"), the dialog's Cancel back to it.
TJob TdfJob(const QString& title, const QString& doing, const QString& unit, TTdfFile& file,
            std::function<void()> work) {
    TJob job;
    job.Title = title;
    job.Label = [doing, unit](std::int64_t done) { return doing + ": " + Count(done) + unit; };
    job.Work = [&file, work = std::move(work)](TJobProgress& progress) {
        file.SetProgressHandler([&progress](const TTdfProgress& p) {
            progress.Done = p.Records;
            progress.Percent = p.Total > 0 ? PercentOf(p.Records, p.Total) : PercentOf(p.Bytes, p.TotalBytes);
            return !progress.Cancelled;
        });
        work();
    };
    return job;
}

// The end of an import as the user reads it: the counts and the first rejected lines, or
// what stopped it before any record.
QString ImportSummary(const TTdfImportResult& result) {
    QString text = GroupedCounts(ToQString(result.Summary));
    if (result.Cancelled || result.MatchedFields == 0) return text;
    text += ".";
    constexpr std::size_t shown = 10;
    const std::size_t listed = std::min(shown, result.Rejected.size());
    for (std::size_t i = 0; i < listed; ++i) text += (i == 0 ? "\n\n" : "\n") + ToQString(result.Rejected[i]);
    const std::int64_t more = result.RejectedCount - static_cast<std::int64_t>(listed);
    if (more > 0) text += "\n\u2026 and " + Count(more) + " more rejected lines";
    return text;
}

}  // namespace

void TdlgMain::RunJob(const TJob& job) {
    jobRunning_ = true;
    struct TDone {
        bool& running;
        ~TDone() { running = false; }
    } done{jobRunning_};
    RunBackgroundJob(this, job);
}

const std::string& TdlgMain::OpenTableName() const {
    if (!tblData.Active()) throw EDatabaseError("No table is open");
    return tblData.TableName();
}

void TdlgMain::Do_ExportTable(QObject*) {
    const std::string path = ChosenHeader(dlgSave);
    if (path.empty()) return;
    const std::string tableName = OpenTableName();
    // A record being edited is written as the grid shows it.
    PostBeforeLeaving();
    TWorkerTable worker(dbData, tblData);
    worker.table.SetIndexName(tblData.IndexName());
    worker.table.SetDescending(tblData.Descending());
    worker.table.SetFilter(tblData.Filter());
    worker.table.SetFiltered(tblData.Filtered());
    worker.table.Open();

    TTdfFile file(path);
    TTdfExportResult result;
    RunJob(TdfJob("Export", "Exporting " + ToQString(tableName), " records", file,
                  [&] { result = file.ExportTable(tableName, worker.table); }));
    if (result.Cancelled) {
        statusBar()->showMessage("Export cancelled: no file was changed", 5000);
        return;
    }
    statusBar()->showMessage(
        Count(result.Records) + " records exported to " + ToQString(DataFileName(path, tableName)), 5000);
    if (!result.Warnings.empty()) {
        QStringList warnings;
        for (const std::string& w : result.Warnings) warnings << ToQString(w);
        QMessageBox::warning(this, QString::fromUtf8(AppTitle), warnings.join("\n"));
    }
}

void TdlgMain::Do_ImportTable(QObject*) {
    const std::string path = ChosenHeader(dlgOpen);
    if (path.empty()) return;
    const std::string tableName = OpenTableName();
    // A record being edited is stored first: the import reads the table anew.
    PostBeforeLeaving();
    TWorkerTable worker(dbData, tblData);
    worker.table.Open();

    TTdfFile file(path);
    TTdfImportResult result;
    const TJob job = TdfJob("Import", "Importing into " + ToQString(tableName), " lines read", file,
                            [&] { result = file.ImportTable(tableName, worker.table); });
    try {
        RunJob(job);
    } catch (const ETdfImportError& e) {
        // The lines before the bad one are stored: show them, and say where it stopped.
        tblData.Refresh();
        throw EConvertError(std::string(e.what()) + "\nThe import ended there; " + e.Partial().Summary +
                            " before it");
    } catch (...) {
        tblData.Refresh();
        throw;
    }
    tblData.Refresh();
    const QString summary = ImportSummary(result);
    if (result.RejectedCount > 0 || result.MatchedFields == 0)
        QMessageBox::warning(this, QString::fromUtf8(AppTitle), summary);
    else
        QMessageBox::information(this, QString::fromUtf8(AppTitle), summary);
}

void TdlgMain::Do_DeleteAll(QObject*) {
    const std::string tableName = OpenTableName();
    if (QMessageBox::question(this, QString::fromUtf8(AppTitle),
                              "Delete all records of " + ToQString(tableName) + "?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    tblData.Cancel();
    TWorkerTable worker(dbData, tblData);
    TJob job;
    job.Title = "Delete All";
    job.Label = [&](std::int64_t) { return "Deleting all records of " + ToQString(tableName) + "\u2026"; };
    job.Work = [&](TJobProgress& progress) {
        if (!progress.Cancelled) worker.table.EmptyTable();
    };
    // The delete is one statement: a cancel interrupts it, and then nothing is deleted.
    bool cancelled = false;
    job.OnCancel = [&] {
        cancelled = true;
        worker.db.Connection().Interrupt();
    };
    try {
        RunJob(job);
    } catch (const EDatabaseError&) {
        tblData.Refresh();
        if (!cancelled) throw;
        statusBar()->showMessage("Delete All cancelled: no record was deleted", 5000);
        return;
    }
    tblData.Refresh();
}
