// The editing mode, the Edit menu's moves, the options of the open table, the viewers
// of memo and picture cells, and the about box.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <charconv>

#include "AboutBox.h"
#include "AppSettings.h"
#include "BackgroundJob.h"
#include "DBGcheater.h"
#include "DBNavigator.h"
#include "DbError.h"
#include "FrmGrafic.h"
#include "FrmMemo.h"
#include "FrmOptns.h"
#include "QtText.h"
#include "RecordFinder.h"
#include "TdlgMain.h"
#include "Utf8Text.h"
#include "ValueViewer.h"

void TdlgMain::UpdateEditingMode() {
    if (Editable) {
        navData->SetVisibleButtons(
            {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh});
        navData->resize(310, navData->height());
    } else {
        navData->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbRefresh});
        navData->resize(155, navData->height());
    }
    for (QAction* item : {mniCancel, mniDelete, mniEdit, mniInsert, mniN5, mniN6, mniPost})
        item->setVisible(Editable);
    // Typing into a cell changes the table only where editing is allowed.
    DataGrid->SetEditable(Editable);
    lblEditing->setVisible(Editable && tblData.Active());
    QCoreApplication::processEvents();
}

void TdlgMain::AnswerRecordChanged() {
    const ERecordChanged changed;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(AppTitle),
                    QString::fromUtf8(changed.what()) + '.', QMessageBox::NoButton, this);
    QPushButton* reload = box.addButton("Reload record", QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton("Keep editing", QMessageBox::RejectRole));
    box.exec();
    if (box.clickedButton() == reload) {
        // The record as it is now (the first one where it is gone), the typed values dropped.
        tblData.Cancel();
        tblData.Refresh();
    }
    throw ERecordChangeAnswered();
}

void TdlgMain::Do_MenuNav(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    // Each entry presses its navigator button, as a click on it would.
    const std::pair<QAction*, TNavigateBtn> buttons[] = {
        {mniFirst, nbFirst}, {mniNext, nbNext},     {mniPrior, nbPrior},
        {mniLast, nbLast},   {mniInsert, nbInsert}, {mniDelete, nbDelete},
        {mniEdit, nbEdit},   {mniCancel, nbCancel}, {mniPost, nbPost},
    };
    for (const auto& [entry, button] : buttons) {
        if (entry == item) return navData->BtnClick(button);
    }
}

void TdlgMain::PostBeforeLeaving() { DataGrid->PostRecord(); }

void TdlgMain::RunRecordCommand(const std::function<void()>& command) {
    if (RefusedWhileBusy()) return;
    PostBeforeLeaving();
    command();
}

void TdlgMain::Do_Options(QObject*) {
    TdlgOptions dialog(this);
    dialog.SetStr(1, ParaTag);
    dialog.SetBool(0, Editable);
    // The table's stored options take the place of the two values just given.
    dialog.SetStr(2, tblData.TableName());
    if (!dialog.Execute()) return;
    // A tag that does not decode stops here: the options in force stay as they are.
    ParaTag = dialog.GetStr(1);
    Editable = dialog.GetBool(0);
    UpdateEditingMode();
}

void TdlgMain::Do_ViewValue(int dataColumn) {
    // The current record's cell, whole; where the table may be edited, what OK hands back
    // goes into the record buffer, stored by Post as any edit.
    const TField* field = DataGrid->ColumnField(dataColumn);
    if (!field) return;
    const bool editable = Editable && !tblData.ReadOnly();
    TValueViewer viewer(this, ToQString(field->FieldName()), field->DataType(),
                        {field->IsNull(), field->AsString()}, editable, ParaTag);
    viewer.CheckLoaded = [this, dataColumn](const std::string& bytes) {
        CheckLoadedValue(dataColumn, bytes);
    };
    if (!viewer.Execute()) return;
    const TCellContent& value = viewer.Result();
    DataGrid->SetCurrentValue(dataColumn, value.Null ? nullptr : &value.Bytes);
}

void TdlgMain::Do_GoToRecord(QObject*) {
    if (!tblData.Active()) return;
    const TDBGcheater::TRecordInfo info = DataGrid->RecordInfo();
    QInputDialog dialog(this);
    dialog.setObjectName("dlgGoTo");
    dialog.setWindowTitle("Go to Record");
    dialog.setLabelText(
        QString("Record number (1 to %1%2):")
            .arg(QLocale().toString(static_cast<qlonglong>(info.Count)), info.CountExact ? "" : "?"));
    dialog.setTextValue(QString::number(info.RecNo));
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string typed = FromQString(dialog.textValue().trimmed().remove(QLocale().groupSeparator()));
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(typed.data(), typed.data() + typed.size(), n);
    if (ec != std::errc() || end != typed.data() + typed.size() || n < 1) {
        statusBar()->showMessage("No record number: " + ToQString(typed), 5000);
        return;
    }
    DataGrid->GoToRow(n - 1);
}

void TdlgMain::Do_Find(QObject*) {
    if (!tblData.Active()) return;
    QDialog dialog(this);
    dialog.setObjectName("dlgFind");
    dialog.setWindowTitle("Find");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Find the next record holding:", &dialog));
    auto* text = new QLineEdit(findText_, &dialog);
    text->setObjectName("edtFind");
    text->selectAll();
    layout->addWidget(text);
    const int column = DataGrid->currentIndex().isValid() ? DataGrid->currentIndex().column() : -1;
    auto* any = new QCheckBox("In every column", &dialog);
    any->setObjectName("chkAnyColumn");
    any->setChecked(findAnyColumn_ || column < 0);
    layout->addWidget(any);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted || text->text().isEmpty()) return;
    findText_ = text->text();
    findAnyColumn_ = any->isChecked();
    // The view as it is, read on a connection of the worker's own from the current record on.
    const TViewSpec view = tblData.ViewSpec();
    std::optional<TFoundRecord> after;
    if (const TRowKey* key = tblData.CurrentKey()) {
        after = TFoundRecord{*key, -1};
        // Without a row identity the record is found again by its row number alone.
        if (!TViewQuery(dbData.Connection(), view).HasIdentity()) after->Row = tblData.RecNo() - 1;
    }
    const std::string wanted = FromQString(findText_);
    const int inColumn = findAnyColumn_ ? -1 : column;
    engines::Connection& conn = dbData.Connection();
    std::optional<TFoundRecord> found;
    bool cancelled = false;
    TJob job;
    job.Title = "Find";
    job.Label = [](std::int64_t n) {
        return "Records looked at: " + QLocale().toString(static_cast<qlonglong>(n));
    };
    job.Work = [&](TJobProgress& progress) {
        const std::unique_ptr<engines::Connection> own = conn.Clone();
        found = FindRecordAfter(*own, view, after ? &*after : nullptr, inColumn, wanted, progress.Cancelled,
                                &progress.Done);
        cancelled = progress.Cancelled;
    };
    {
        const TBusy::TScope busy(busy_, "a search");
        RunBackgroundJob(this, job);
    }
    if (found && found->Row >= 0)
        tblData.MoveTo(found->Row);
    else if (found)
        tblData.MoveToKey(found->Key, -1);
    else
        statusBar()->showMessage(cancelled ? "Find cancelled" : "Not found: " + findText_, 5000);
}

void TdlgMain::CheckLoadedValue(int dataColumn, const std::string& bytes) {
    const TField* field = DataGrid->ColumnField(dataColumn);
    if (!field || IsBinaryType(field->DataType())) return;
    const std::string name = field->FieldName();
    // A text column takes UTF-8 text only, without NUL characters.
    if (IsTextType(field->DataType())) {
        char32_t cp = 0;
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t n = bytes[i] == '\0' ? 0 : DecodeUtf8(bytes, i, cp);
            if (n == 0)
                throw EDatabaseError("The file is no text for field '" + name + "' (not UTF-8 at byte " +
                                     std::to_string(i) + ")");
            i += n;
        }
        return;
    }
    if (!bytes.empty() && !field->AcceptsText(bytes))
        throw EDatabaseError("The file holds no valid value for field '" + name + "'");
}

void TdlgMain::Do_CellDIsplay(int dataColumn) {
    // The grid has made the clicked record current, so the field holds the cell's value.
    const TField* field = DataGrid->ColumnField(dataColumn);
    if (!field) return;
    const QString caption = ToQString(field->FieldName());
    if (field->DataType() == ftGraphic) {
        // Content that is no picture raises before any viewer is made.
        const QImage picture = DecodeGraphic(field->AsString());
        TdlgGraphic viewer(this);
        viewer.setWindowTitle(caption);
        viewer.SetBitmap(picture);
        viewer.Execute();
    } else if (field->DataType() == ftMemo) {
        // The viewer's edits are not written back: the field keeps its value.
        TdlgMemo viewer(this);
        viewer.setWindowTitle(caption);
        viewer.MemoText = field->AsString();
        viewer.ParaTag = ParaTag;
        viewer.Execute();
    }
}

void TdlgMain::Do_Shortcuts(QObject*) {
    auto key = [](const QAction* item) { return item->shortcut().toString(QKeySequence::NativeText); };
    const std::pair<QString, QString> keys[] = {
        {key(mniFirst) + ", " + key(mniLast), "First, last record"},
        {key(mniPrior) + ", " + key(mniNext), "Previous, next record"},
        {"PgUp, PgDown", "A page up, down"},
        {"Tab, Shift+Tab", "Next, previous cell (past the last cell: the next record)"},
        {"Enter", "Show the whole value of the current cell"},
        {key(mniGoTo), "Go to a record by its number"},
        {key(mniFind), "Find the next record holding a text"},
        {"Ctrl+0", "Set the current cell to NULL (where editing is allowed)"},
        {"Right click, Menu key", "The menu of a cell or a column title"},
        {"F2, or typing", "Edit the current cell (where editing is allowed)"},
        {"Enter, Tab", "End the cell's editing, keeping its value in the record"},
        {"Esc", "Restore the cell being typed in; again: drop the record's changes"},
        {key(mniInsert) + ", " + key(mniDelete), "Insert a record, delete the current one (from the grid)"},
        {"Ctrl+C", "Copy the selected cells"},
        {"Enter, Tab, Up, Down", "In a filter box: apply its value"},
        {key(mniOpenDb), "Open a database file"},
        {key(mniExit), "Exit"},
    };
    QString rows;
    for (const auto& [keys_, what] : keys)
        rows += "<tr><td><b>" + keys_.toHtmlEscaped() + "</b>&nbsp;&nbsp;</td><td>" + what.toHtmlEscaped() +
                "</td></tr>";
    QMessageBox box(QMessageBox::NoIcon, "Keyboard Shortcuts", "<table>" + rows + "</table>", QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void TdlgMain::Do_About(QObject*) {
    // The box frees itself once it has closed.
    auto* box = new TAboutBox(this);
    box->ProductYear = 2000;
    box->ProductName = "Rowferry";
    box->exec();
}
