// The File menu's commands on the open table: export to and import from a Tagged Data
// File or a comma-separated file, and delete all records. Each makes a second connection
// of its own and runs on it, both on another thread, so that a connect or a statement
// that takes long leaves the window's own table alone and the window painting; it takes
// no input meanwhile (input waits until the progress dialog shows, which then holds it
// off until the end). The
// table is read again after an import or a delete all. A cancel that comes before the
// work is committed leaves everything as it was; one that comes after says so.
#include "FileCommands.h"

#include <QApplication>
#include <QFileDialog>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <algorithm>
#include <fstream>

#include "AppSettings.h"
#include "BackgroundJob.h"
#include "Busy.h"
#include "CsvOptionsDialog.h"
#include "DbError.h"
#include "ExchangeFile.h"
#include "Interruptible.h"
#include "QtText.h"
#include "Session.h"
#include "StrUtils.h"
#include "Table.h"
#include "TdfCodecs.h"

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

// The file the user chose in the dialog, showing the files of the format in the folder
// last used for them and proposing the table's name; "" when the dialog was cancelled.
std::string ChosenFile(QFileDialog* dialog, TFileFormat format, const std::string& tableName) {
    struct TKind {
        const char *name, *suffix, *filter;
    };
    const TKind k = format == TFileFormat::Csv    ? TKind{"CSV", "csv", "Comma-separated files (*.csv)"}
                    : format == TFileFormat::Xlsx ? TKind{"XLSX", "xlsx", "Spreadsheets (*.xlsx)"}
                                                  : TKind{"TDF", "TDF", "Tagged Data Files (*.TDF)"};
    const char* kind = k.name;
    dialog->setDefaultSuffix(k.suffix);
    dialog->setNameFilter(k.filter);
    if (const std::string folder = LastFolder(kind); !folder.empty()) dialog->setDirectory(ToQString(folder));
    dialog->selectFile(ToQString(tableName) + "." + k.suffix);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    const std::string file = FromQString(dialog->selectedFiles().front());
    RememberFolder(kind, file);
    return file;
}

// The first bytes of a file the import previews: enough for its first rows.
std::string FileHead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(64 << 10, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

// Whether the first row of head, read with options, holds a name of a field of table.
bool FirstRowNamesAField(const std::string& head, const TCsvOptions& options, TTable& table) {
    const std::vector<std::vector<std::string>> rows = ReadCsvText(head, options, 1);
    if (rows.empty()) return options.Header;
    for (const std::string& value : rows[0])
        for (int i = 0; i < table.FieldCount(); ++i)
            if (SameText(value, table.Fields(i).FieldName())) return true;
    return false;
}

// An export or import of file on a worker thread: its progress goes to the dialog
// ("<doing>: N<unit>"), the dialog's Cancel back to it; cancelled tells whether the user
// pressed Cancel, also too late.
TJob FileJob(const QString& title, const QString& doing, const QString& unit, TExchangeFile& file,
             bool& cancelled, std::function<void()> work) {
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

// A file dialog for a file of records, as the window's child named name; its filter is
// set for the format each time it opens.
QFileDialog* FileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
    auto* d = new QFileDialog(parent);
    d->setObjectName(name);
    d->setAcceptMode(mode);
    if (mode == QFileDialog::AcceptSave) {
        d->setWindowTitle("Save Data To:");
        d->setFileMode(QFileDialog::AnyFile);
    } else {
        d->setFileMode(QFileDialog::ExistingFile);
        d->setOption(QFileDialog::ReadOnly);
    }
    return d;
}

}  // namespace

TFileCommands::TFileCommands(QMainWindow& window, TDatabase& db, TTable& table, TBusy& busy)
    : QObject(&window), window_(window), db_(db), table_(table), busy_(busy) {
    dlgSave = FileDialog(&window, "dlgSave", QFileDialog::AcceptSave);
    dlgOpen = FileDialog(&window, "dlgOpen", QFileDialog::AcceptOpen);
    dlgCsvOptions = new TdlgCsvOptions(&window);
}

bool TFileCommands::ChooseCsvOptions(TFileFormat format, bool forExport, const std::string& path) {
    csvColumns_.clear();
    if (format != TFileFormat::Csv) return true;
    if (forExport) {
        dlgCsvOptions->Prepare(csvOptions_, true);
    } else {
        const std::string head = FileHead(path);
        TCsvOptions guess = csvOptions_;
        guess.Separator = GuessCsvSeparator(head);
        guess.Header = FirstRowNamesAField(head, guess, table_);
        dlgCsvOptions->Prepare(guess, false);
        std::vector<std::string> names;
        for (int i = 0; i < table_.FieldCount(); ++i)
            if (table_.Fields(i).FieldKind() == fkData) names.push_back(table_.Fields(i).FieldName());
        dlgCsvOptions->SetPreview(head, std::move(names));
    }
    if (!dlgCsvOptions->Execute()) return false;
    if (!forExport) csvColumns_ = dlgCsvOptions->ColumnFields();
    const bool bom = csvOptions_.ByteOrderMark;
    csvOptions_ = dlgCsvOptions->Options();
    if (!forExport) csvOptions_.ByteOrderMark = bom;  // the import does not offer it
    return true;
}

bool TFileCommands::Refused() const { return busy_.Refused(window_.statusBar()); }

const std::string& TFileCommands::OpenTableName() const {
    if (!table_.Active()) throw EDatabaseError("No table is open");
    return table_.TableName();
}

void TFileCommands::CheckWritable(const std::string& command) {
    const engines::Connection& c = db_.Connection();
    if (c.ReadOnly())
        throw EDatabaseError(engines::ReadOnlyRefusal(c.ReadOnlyReason(),
                                                      command + " cannot change table " + OpenTableName()));
}

void TFileCommands::Export(TFileFormat format) {
    if (Refused()) return;
    const TBusy::TScope busy(busy_, "an export");
    const std::string tableName = OpenTableName();
    const std::string path = ChosenFile(dlgSave, format, tableName);
    if (path.empty() || !ChooseCsvOptions(format, true)) return;
    // A record being edited is written as the grid shows it.
    if (PostBeforeLeaving) PostBeforeLeaving();
    TWorkerTable worker(db_, tableName);
    worker.table.SetIndexName(table_.IndexName());
    worker.table.SetSortColumns(table_.SortColumns());
    worker.table.SetDescending(table_.Descending());
    worker.table.SetFilter(table_.Filter());
    worker.table.SetFiltered(table_.Filtered());

    TExchangeFile file(format, path);
    file.SetCsvOptions(csvOptions_);
    TTdfExportResult result;
    bool cancelled = false;
    RunBackgroundJob(&window_,
                     FileJob("Export", "Exporting " + ToQString(tableName), " records", file, cancelled, [&] {
                         worker.Connect();
                         worker.table.Open();
                         result = file.ExportTable(worker.table);
                     }));
    if (result.Cancelled) {
        window_.statusBar()->showMessage("Export cancelled: no file was changed", 5000);
        return;
    }
    const QString done =
        Count(result.Records) + " records exported to " + ToQString(file.RecordsFile(tableName));
    window_.statusBar()->showMessage(done, 5000);
    // Every export ends with its summary, as an import does: a warning box when
    // something needs the user's eye.
    QStringList notes;
    if (cancelled) notes << "The cancel came too late: the export had already ended.";
    for (const std::string& w : result.Warnings) notes << ToQString(w);
    QString summary = done + ".";
    // The data file's name is the header's with the table's name appended: say which header.
    if (format == TFileFormat::Tdf)
        summary += "\nIts fields are described in " + ToQString(TdfHeaderPath(path)) + ".";
    if (!notes.empty()) summary += "\n\n" + notes.join("\n");
    if (notes.empty())
        QMessageBox::information(&window_, QString::fromUtf8(AppTitle), summary);
    else
        QMessageBox::warning(&window_, QString::fromUtf8(AppTitle), summary);
}

void TFileCommands::Import(TFileFormat format) {
    if (Refused()) return;
    const TBusy::TScope busy(busy_, "an import");
    const std::string tableName = OpenTableName();
    CheckWritable("Import");
    const std::string path = ChosenFile(dlgOpen, format, tableName);
    if (path.empty()) return;
    // The file named is the file read: a CSV file is no header, and a header's records
    // are not in the header itself.
    if (const std::string mismatch = FormatMismatch(path, format); !mismatch.empty())
        throw EFileError(mismatch +
                         (format == TFileFormat::Csv ? "; Import reads it" : "; Import CSV reads it"));
    if (!ChooseCsvOptions(format, false, path)) return;
    // A record being edited is stored first: the import reads the table anew.
    if (PostBeforeLeaving) PostBeforeLeaving();
    TWorkerTable worker(db_, tableName);

    TExchangeFile file(format, path);
    file.SetCsvOptions(csvOptions_, csvColumns_);
    TTdfImportResult result;
    bool cancelled = false;
    const TJob job =
        FileJob("Import", "Importing into " + ToQString(tableName), " lines read", file, cancelled, [&] {
            worker.Connect();
            worker.table.Open();
            result = file.ImportTable(worker.table);
        });
    try {
        RunBackgroundJob(&window_, job);
    } catch (const ETdfImportError& e) {
        // The lines before the bad one are stored: show them, and say where it stopped.
        table_.Refresh();
        throw EConvertError(std::string(e.what()) + "\nThe import ended there; " + e.Partial().Summary +
                            " before it");
    } catch (...) {
        table_.Refresh();
        throw;
    }
    table_.Refresh();
    QString summary = ImportSummary(result);
    if (cancelled && !result.Cancelled)
        summary = "The cancel came too late: the records were already imported.\n\n" + summary;
    if (result.RejectedCount > 0 || result.MatchedFields == 0 || (cancelled && !result.Cancelled))
        QMessageBox::warning(&window_, QString::fromUtf8(AppTitle), summary);
    else
        QMessageBox::information(&window_, QString::fromUtf8(AppTitle), summary);
}

void TFileCommands::DeleteAll() {
    if (Refused()) return;
    const TBusy::TScope busy(busy_, "Delete All");
    const std::string tableName = OpenTableName();
    CheckWritable("Delete All");
    // The count the grid knows, when it is the table's (no filter) and counted already:
    // the question waits for no count.
    const std::int64_t known = table_.Filtered() ? -1 : table_.CountedRows();
    const QString what = known == 1  ? QString("the one record")
                         : known > 1 ? "all " + Count(known) + " records"
                                     : QString("all records");
    if (QMessageBox::question(&window_, QString::fromUtf8(AppTitle),
                              "Delete " + what + " of " + ToQString(tableName) + "?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    table_.Cancel();
    TWorkerTable worker(db_, tableName);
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
        TDatabase& db = worker.db;
        {
            const TInterruptible::Scope running(stop, ticket);
            if (!running.Entered()) return;
            db.StartTransaction();
            try {
                worker.table.EmptyTable();
            } catch (...) {
                try {
                    db.Rollback();
                } catch (const EDatabaseError&) {
                    // the statement's own error is the one to report
                }
                throw;
            }
        }
        if (stop.Stopped(ticket)) {
            db.Rollback();
            return;
        }
        db.Commit();
        committed = true;
    };
    job.OnCancel = [&] {
        cancelled = true;
        stop.StopBelow(ticket + 1);
    };
    try {
        RunBackgroundJob(&window_, job);
    } catch (const EDatabaseError&) {
        // An error after a cancel is the interrupted statement's.
        if (!cancelled) {
            table_.Refresh();
            throw;
        }
    }
    table_.Refresh();
    if (!committed)
        window_.statusBar()->showMessage("Delete All cancelled: no record was deleted", 5000);
    else if (cancelled)
        QMessageBox::warning(&window_, QString::fromUtf8(AppTitle),
                             "The cancel came too late: the records were already deleted.");
}
