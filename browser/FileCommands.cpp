// The File menu's commands on the open table: export to and import from a Tagged Data
// File, and delete all records. Each connects and runs on a second connection of its own
// on another thread, so the window keeps painting and its own table is left alone
// meanwhile; the table is read again after an import or a delete all. A cancel that
// comes before the work is committed leaves everything as it was; one that comes after
// says so.
#include <QApplication>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <algorithm>

#include "AppSettings.h"
#include "BackgroundJob.h"
#include "Interruptible.h"
#include "QtText.h"
#include "TdfCodecs.h"
#include "TdfFile.h"
#include "TdlgMain.h"
#include "engines/Engine.h"

namespace {

// The window's table over a second connection to the same database, made on the
// window's thread and connected by the work's thread (a connect can take seconds).
struct TWorkerTable {
    TDatabase& source;
    TDatabase db;
    TTable table;

    TWorkerTable(TDatabase& from, const std::string& tableName) : source(from) {
        db.SetDatabaseName("dbMainWorker");
        table.SetDatabaseName(db.DatabaseName());
        table.SetTableName(tableName);
    }
    // On the work's thread; check, when given, stops its statements (TInterruptible).
    void Connect(engines::StopCheck check = {}) { db.ConnectAsCloneOf(source, std::move(check)); }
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
// ("<doing>: N<unit>"), the dialog's Cancel back to it; cancelled tells whether the user
// pressed Cancel, also too late.
TJob TdfJob(const QString& title, const QString& doing, const QString& unit, TTdfFile& file, bool& cancelled,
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
    job.OnCancel = [&cancelled] { cancelled = true; };
    return job;
}

// The end of an import as the user reads it: the counts and the first rejected lines, or
// what stopped it before any record.
QString ImportSummary(const TTdfImportResult& result) {
    QString text = GroupedCounts(ToQString(result.Summary));
    if (result.Cancelled) return text;
    for (const std::string& warning : result.Warnings) text += "\n" + ToQString(warning);
    if (result.MatchedFields == 0) return text;
    text += ".";
    constexpr std::size_t shown = 10;
    const std::size_t listed = std::min(shown, result.Rejected.size());
    for (std::size_t i = 0; i < listed; ++i) text += (i == 0 ? "\n\n" : "\n") + ToQString(result.Rejected[i]);
    const std::int64_t more = result.RejectedCount - static_cast<std::int64_t>(listed);
    if (more > 0) text += "\n\u2026 and " + Count(more) + " more rejected lines";
    return text;
}

}  // namespace

bool TdlgMain::RefusedWhileBusy() {
    if (!busy_) return false;
    statusBar()->showMessage(QString("Not now: ") + busy_ + " is still running", 5000);
    return true;
}

const std::string& TdlgMain::OpenTableName() const {
    if (!tblData.Active()) throw EDatabaseError("No table is open");
    return tblData.TableName();
}

void TdlgMain::CheckWritable(const std::string& command) {
    const engines::Connection& c = dbData.Connection();
    if (c.ReadOnly())
        throw EDatabaseError(engines::ReadOnlyRefusal(c.ReadOnlyReason(),
                                                      command + " cannot change table " + OpenTableName()));
}

void TdlgMain::Do_ExportTable(QObject*) {
    if (RefusedWhileBusy()) return;
    const TBusyScope busy(busy_, "an export");
    const std::string path = ChosenHeader(dlgSave);
    if (path.empty()) return;
    const std::string tableName = OpenTableName();
    // A record being edited is written as the grid shows it.
    PostBeforeLeaving();
    TWorkerTable worker(dbData, tableName);
    worker.table.SetIndexName(tblData.IndexName());
    worker.table.SetDescending(tblData.Descending());
    worker.table.SetFilter(tblData.Filter());
    worker.table.SetFiltered(tblData.Filtered());

    TTdfFile file(path);
    TTdfExportResult result;
    bool cancelled = false;
    RunBackgroundJob(this,
                     TdfJob("Export", "Exporting " + ToQString(tableName), " records", file, cancelled, [&] {
                         worker.Connect();
                         worker.table.Open();
                         result = file.ExportTable(tableName, worker.table);
                     }));
    if (result.Cancelled) {
        statusBar()->showMessage("Export cancelled: no file was changed", 5000);
        return;
    }
    const QString done =
        Count(result.Records) + " records exported to " + ToQString(DataFileName(path, tableName));
    statusBar()->showMessage(done, 5000);
    QStringList notes;
    if (cancelled) notes << "The cancel came too late: the export had already ended (" + done + ").";
    for (const std::string& w : result.Warnings) notes << ToQString(w);
    if (!notes.empty()) QMessageBox::warning(this, QString::fromUtf8(AppTitle), notes.join("\n"));
}

void TdlgMain::Do_ImportTable(QObject*) {
    if (RefusedWhileBusy()) return;
    const TBusyScope busy(busy_, "an import");
    const std::string tableName = OpenTableName();
    CheckWritable("Import");
    const std::string path = ChosenHeader(dlgOpen);
    if (path.empty()) return;
    // A record being edited is stored first: the import reads the table anew.
    PostBeforeLeaving();
    TWorkerTable worker(dbData, tableName);

    TTdfFile file(path);
    TTdfImportResult result;
    bool cancelled = false;
    const TJob job =
        TdfJob("Import", "Importing into " + ToQString(tableName), " lines read", file, cancelled, [&] {
            worker.Connect();
            worker.table.Open();
            result = file.ImportTable(tableName, worker.table);
        });
    try {
        RunBackgroundJob(this, job);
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
    QString summary = ImportSummary(result);
    if (cancelled && !result.Cancelled)
        summary = "The cancel came too late: the records were already imported.\n\n" + summary;
    if (result.RejectedCount > 0 || result.MatchedFields == 0 || (cancelled && !result.Cancelled))
        QMessageBox::warning(this, QString::fromUtf8(AppTitle), summary);
    else
        QMessageBox::information(this, QString::fromUtf8(AppTitle), summary);
}

void TdlgMain::Do_DeleteAll(QObject*) {
    if (RefusedWhileBusy()) return;
    const TBusyScope busy(busy_, "Delete All");
    const std::string tableName = OpenTableName();
    CheckWritable("Delete All");
    if (QMessageBox::question(this, QString::fromUtf8(AppTitle),
                              "Delete all records of " + ToQString(tableName) + "?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    tblData.Cancel();
    TWorkerTable worker(dbData, tableName);
    // The delete runs in a transaction of its own that is committed only when no cancel
    // came while it ran: a cancel stops the statement (or keeps it from starting), and the
    // transaction is rolled back. Once the work has left the statement no cancel reaches
    // it any more; one that comes then finds the records deleted, and is told so.
    TInterruptible stop;
    constexpr std::uint64_t ticket = 0;
    bool cancelled = false, committed = false;
    TJob job;
    job.Title = "Delete All";
    job.Label = [&](std::int64_t) { return "Deleting all records of " + ToQString(tableName) + "\u2026"; };
    job.Work = [&](TJobProgress&) {
        worker.Connect(stop.Check());
        engines::Connection& conn = worker.db.Connection();
        {
            const TInterruptible::Scope running(stop, ticket);
            if (!running.Entered()) return;
            conn.Begin();
            try {
                worker.table.EmptyTable();
            } catch (...) {
                try {
                    conn.Rollback();
                } catch (const EDatabaseError&) {
                    // the statement's own error is the one to report
                }
                throw;
            }
        }
        if (stop.Stopped(ticket)) {
            conn.Rollback();
            return;
        }
        conn.Commit();
        committed = true;
    };
    job.OnCancel = [&] {
        cancelled = true;
        stop.StopBelow(ticket + 1);
    };
    try {
        RunBackgroundJob(this, job);
    } catch (const EDatabaseError&) {
        // An error after a cancel is the interrupted statement's.
        if (!cancelled) {
            tblData.Refresh();
            throw;
        }
    }
    tblData.Refresh();
    if (!committed)
        statusBar()->showMessage("Delete All cancelled: no record was deleted", 5000);
    else if (cancelled)
        QMessageBox::warning(this, QString::fromUtf8(AppTitle),
                             "The cancel came too late: the records were already deleted.");
}
