#include "EdAliases.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "AppSettings.h"
#include "QtText.h"
#include "StrUtils.h"
#include "engines/EngineTable.h"

namespace {

using engines::AliasForm;
using engines::EngineEntry;

// The form's server boxes and the keywords they stand for; the socket's only for an
// engine that takes one.
constexpr const char* ServerKeys[] = {"host", "port", "dbname", "user", "sslmode", "socket"};
std::size_t ServerBoxes(AliasForm form) { return form == AliasForm::ServerAndSocket ? 6 : 5; }

std::string ParamOf(const TConnectionParams& params, std::string_view key) {
    // The first match wins when a keyword is given twice. A missing keyword gives the same empty
    // text as one with an empty value.
    for (const auto& [k, v] : params)
        if (k == key) return v;
    return {};
}

// The engine of a driver box entry (the engine table's order), nullptr for none.
const EngineEntry* EngineAt(int index) {
    const auto& table = engines::EngineTable();
    return index >= 0 && index < static_cast<int>(table.size()) ? &table[static_cast<std::size_t>(index)]
                                                                : nullptr;
}
// The driver box's entry of an alias; the first where no engine has its driver.
int DriverIndex(const TAliasInfo& a) {
    const EngineEntry* engine = engines::FindEngine(a.Driver);
    return engine ? static_cast<int>(engine - engines::EngineTable().data()) : 0;
}
AliasForm FormOf(int index) { return EngineAt(index) ? EngineAt(index)->Form : AliasForm::File; }
// The page of a form: the file's, the server's, the connection string's.
int FormPage(AliasForm form) {
    return form == AliasForm::File ? 0 : form == AliasForm::ConnectionString ? 2 : 1;
}

// The form edits the aliases of every engine of the table; another driver, or none, is
// shown by name only and written back as the file holds it.
bool FormEdits(const TAliasInfo& a) { return engines::FindEngine(a.Driver) != nullptr; }

QLineEdit* Box(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // A push button in a dialog is auto-default unless told otherwise; Enter in an edit box could
    // then click Add or Remove in place of OK.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

std::string ChooseSqliteFile(QWidget* parent, const QString& caption) {
    QFileDialog dialog(parent, caption);
    dialog.setObjectName("dlgOpenDatabase");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"SQLite databases (*.sqlite *.sqlite3 *.db *.db3 *.s3db)", "All files (*)"});
    if (const std::string folder = LastFolder("Database"); !folder.empty())
        dialog.setDirectory(ToQString(folder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const std::string file = FromQString(dialog.selectedFiles().front());
    RememberFolder("Database", file);
    return file;
}

TdlgAliases::TdlgAliases(QWidget* parent) : QDialog(parent) {
    setObjectName("dlgAliases");
    setWindowTitle("Edit Aliases");

    lstAliases = new QListWidget(this);
    lstAliases->setObjectName("lstAliases");
    btnAdd = Button(this, "btnAdd", "&Add");
    btnRemove = Button(this, "btnRemove", "&Remove");
    btnTest = Button(this, "btnTest", "&Test");

    edtName = Box(this, "edtName");
    cbxDriver = new QComboBox(this);
    cbxDriver->setObjectName("cbxDriver");
    for (const EngineEntry& engine : engines::EngineTable()) cbxDriver->addItem(engine.Caption);

    pages = new QStackedWidget(this);
    auto* sqlite = new QWidget(pages);
    edtPath = Box(sqlite, "edtPath");
    btnBrowse = Button(sqlite, "btnBrowse", "&Browse\u2026");
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(edtPath, 1);
    pathRow->addWidget(btnBrowse);
    auto* sqliteForm = new QFormLayout(sqlite);
    sqliteForm->setContentsMargins(0, 0, 0, 0);
    sqliteForm->addRow("File:", pathRow);
    auto* postgres = new QWidget(pages);
    edtHost = Box(postgres, "edtHost");
    edtPort = Box(postgres, "edtPort");
    edtDatabase = Box(postgres, "edtDatabase");
    edtUser = Box(postgres, "edtUser");
    edtSocket = Box(postgres, "edtSocket");
    cbxSslMode = new QComboBox(postgres);
    cbxSslMode->setObjectName("cbxSslMode");
    cbxSslMode->setEditable(true);  // shows also a mode this list does not know
    cbxSslMode->addItems({"", "disable", "allow", "prefer", "require", "verify-ca", "verify-full"});
    auto* pgForm = new QFormLayout(postgres);
    pgForm->setContentsMargins(0, 0, 0, 0);
    pgForm->addRow("&Host:", edtHost);
    pgForm->addRow("P&ort:", edtPort);
    pgForm->addRow("&Database:", edtDatabase);
    pgForm->addRow("&User:", edtUser);
    pgForm->addRow("&SSL mode:", cbxSslMode);
    pgForm->addRow("Soc&ket:", edtSocket);
    serverForm_ = pgForm;
    auto* odbc = new QWidget(pages);
    edtOdbcConnection = Box(odbc, "edtOdbcConnection");
    edtOdbcConnection->setPlaceholderText("DSN=name or DRIVER={...};...");
    auto* odbcForm = new QFormLayout(odbc);
    odbcForm->setContentsMargins(0, 0, 0, 0);
    odbcForm->addRow("&Connection:", edtOdbcConnection);
    pages->addWidget(sqlite);
    pages->addWidget(postgres);
    pages->addWidget(odbc);

    lblTest = new QLabel(this);
    lblTest->setObjectName("lblTest");
    lblTest->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow("&Name:", edtName);
    form->addRow("T&ype:", cbxDriver);
    auto* right = new QVBoxLayout;
    right->addLayout(form);
    right->addWidget(pages);
    right->addWidget(btnTest, 0, Qt::AlignLeft);
    right->addWidget(lblTest);
    right->addStretch(1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(btnAdd);
    listButtons->addWidget(btnRemove);
    auto* left = new QVBoxLayout;
    left->addWidget(lstAliases, 1);
    left->addLayout(listButtons);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttonBox");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(buttons);
    resize(560, 320);

    // A missing aliases file has no aliases yet; OK makes it.
    TSession& session = TSession::Default();
    std::error_code ec;
    const bool fileExists = std::filesystem::exists(session.AliasesFile(), ec);
    for (const std::string& name : fileExists ? session.GetAliasNames() : std::vector<std::string>()) {
        if (session.IsFileAlias(name)) continue;
        TAliasInfo alias = session.FindAlias(name);
        // The machine's ODBC data sources are no aliases of the file.
        if (alias.BuiltIn || alias.OdbcSource) continue;
        Entry e{name, alias, alias, {}};
        if (const EngineEntry* engine = engines::FindEngine(alias.Driver);
            engine && engine->ParseConnection) {
            try {
                e.Params = engine->ParseConnection(alias.Connection);
            } catch (const std::exception&) {
                // The boxes stay empty; a string they cannot show is kept unless they are filled.
            }
        }
        entries_.push_back(std::move(e));
        lstAliases->addItem(ToQString(name));
    }

    connect(lstAliases, &QListWidget::currentRowChanged, this, [this](int row) {
        ReadForm();
        ShowEntry(row);
    });
    connect(cbxDriver, &QComboBox::currentIndexChanged, this, [this](int driver) {
        pages->setCurrentIndex(FormPage(FormOf(driver)));
        serverForm_->setRowVisible(edtSocket, FormOf(driver) == AliasForm::ServerAndSocket);
    });
    connect(edtName, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (lstAliases->currentItem()) lstAliases->currentItem()->setText(text);
    });
    connect(btnAdd, &QPushButton::clicked, this, &TdlgAliases::Add);
    connect(btnRemove, &QPushButton::clicked, this, &TdlgAliases::Remove);
    connect(btnTest, &QPushButton::clicked, this, &TdlgAliases::Test);
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const std::string file = ChooseSqliteFile(this, "Database File");
        if (!file.empty()) edtPath->setText(ToQString(file));
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &TdlgAliases::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lstAliases->setCurrentRow(entries_.empty() ? -1 : 0);
    ShowEntry(lstAliases->currentRow());
}

void TdlgAliases::ShowEntry(int row) {
    shown_ = row;
    const bool any = row >= 0 && row < static_cast<int>(entries_.size());
    const Entry empty{};
    const Entry& e = any ? entries_[static_cast<std::size_t>(row)] : empty;
    const bool foreign = any && !e.OldName.empty() && !FormEdits(e.Loaded);
    for (QWidget* w : std::initializer_list<QWidget*>{btnRemove, btnTest}) w->setEnabled(any);
    for (QWidget* w : std::initializer_list<QWidget*>{edtName, cbxDriver, pages})
        w->setEnabled(any && !foreign);
    lblTest->clear();
    edtName->setText(ToQString(e.Current.Name));
    // An alias of another driver shows that driver's name, and none of the form's pages.
    cbxDriver->setPlaceholderText(e.Loaded.Driver.empty() ? QString("no driver: kept as written")
                                                          : ToQString(e.Loaded.Driver) + ": kept as written");
    cbxDriver->setCurrentIndex(foreign ? -1 : DriverIndex(e.Current));
    const AliasForm form = FormOf(DriverIndex(e.Current));
    pages->setCurrentIndex(FormPage(form));
    serverForm_->setRowVisible(edtSocket, form == AliasForm::ServerAndSocket);
    pages->setVisible(!foreign);
    edtPath->setText(ToQString(e.Current.Path));
    QLineEdit* pgBoxes[] = {edtHost, edtPort, edtDatabase, edtUser};
    for (std::size_t i = 0; i < 4; ++i) pgBoxes[i]->setText(ToQString(ParamOf(e.Params, ServerKeys[i])));
    cbxSslMode->setCurrentText(ToQString(ParamOf(e.Params, "sslmode")));
    edtSocket->setText(ToQString(ParamOf(e.Params, "socket")));
    edtOdbcConnection->setText(form == AliasForm::ConnectionString ? ToQString(e.Current.Connection)
                                                                   : QString());
}

void TdlgAliases::ReadForm() {
    if (shown_ < 0 || shown_ >= static_cast<int>(entries_.size())) return;
    Entry& e = entries_[static_cast<std::size_t>(shown_)];
    if (!e.OldName.empty() && !FormEdits(e.Loaded)) return;
    e.Current.Name = FromQString(edtName->text().trimmed());
    const EngineEntry* engine = EngineAt(cbxDriver->currentIndex());
    if (!engine) return;
    // An alias written with another of its engine's words (MYSQL) stays so.
    e.Current.Driver = engine->Names(e.Loaded.Driver) ? e.Loaded.Driver : engine->Drivers.front();
    if (engine->Form == AliasForm::File) {
        e.Current.Path = FromQString(edtPath->text().trimmed());
        e.Current.Connection.clear();
        return;
    }
    e.Current.Path.clear();
    if (engine->Form == AliasForm::ConnectionString) {
        e.Current.Connection = FromQString(edtOdbcConnection->text().trimmed());
        return;
    }
    const std::string values[] = {
        FromQString(edtHost->text().trimmed()),     FromQString(edtPort->text().trimmed()),
        FromQString(edtDatabase->text().trimmed()), FromQString(edtUser->text().trimmed()),
        FromQString(cbxSslMode->currentText()),     FromQString(edtSocket->text().trimmed())};
    const std::size_t boxes = ServerBoxes(engine->Form);
    // The connection string is made anew only when a box says something else than it
    // did, so that one the boxes leave alone is written as it stands.
    // The boxes' keywords first, then those the boxes do not show, as they were.
    TConnectionParams params;
    for (std::size_t i = 0; i < boxes; ++i) params.emplace_back(ServerKeys[i], values[i]);
    for (const auto& [key, value] : e.Params)
        if (std::find(ServerKeys, ServerKeys + boxes, key) == ServerKeys + boxes)
            params.emplace_back(key, value);
    bool same = engines::FindEngine(e.Loaded.Driver) == engine;
    for (std::size_t i = 0; i < boxes; ++i) same = same && ParamOf(e.Params, ServerKeys[i]) == values[i];
    e.Current.Connection = same ? e.Loaded.Connection : ConnectionString(params);
}

void TdlgAliases::Add() {
    ReadForm();
    std::string name = "New alias";
    for (int n = 2; lstAliases->findItems(ToQString(name), Qt::MatchFixedString).size() > 0; ++n)
        name = "New alias " + std::to_string(n);
    Entry e;
    e.Current.Name = name;
    e.Current.Driver = engines::EngineTable().front().Drivers.front();
    entries_.push_back(std::move(e));
    lstAliases->addItem(ToQString(name));
    lstAliases->setCurrentRow(lstAliases->count() - 1);
    edtName->setFocus();
    edtName->selectAll();
}

void TdlgAliases::Remove() {
    const int row = lstAliases->currentRow();
    if (row < 0) return;
    const std::string oldName = entries_[static_cast<std::size_t>(row)].OldName;
    if (!oldName.empty()) removed_.push_back(oldName);
    shown_ = -1;  // the form's values go with the entry
    // Erasing closes the gap: with rows 0 to 2 and row 1 removed, the former entry 2 becomes 1.
    // takeItem may signal a row change in the middle of this; with shown_ at -1, ReadForm cannot
    // put the removed alias's values into that neighbour. The last ShowEntry settles on the row
    // that is current in the end.
    entries_.erase(entries_.begin() + row);
    delete lstAliases->takeItem(row);
    ShowEntry(lstAliases->currentRow());
}

void TdlgAliases::Test() {
    ReadForm();
    if (shown_ < 0) return;
    lblTest->setText("Connecting\u2026");
    lblTest->repaint();
    try {
        const std::size_t tables =
            TSession::Default().TableNamesOf(entries_[static_cast<std::size_t>(shown_)].Current).size();
        lblTest->setText(QString("Connected: %1 table%2").arg(tables).arg(tables == 1 ? "" : "s"));
    } catch (const std::exception& e) {
        lblTest->setText("Failed: " + ToQString(e.what()));
    }
}

void TdlgAliases::accept() {
    ReadForm();
    std::vector<TAliasChange> changes;
    // Removals go first, so a name removed and then given to a new entry is listed as gone before
    // it is listed as added.
    for (const std::string& name : removed_) changes.push_back({name, std::nullopt});
    for (const Entry& e : entries_) {
        const TAliasInfo& a = e.Current;
        const TAliasInfo& b = e.Loaded;
        // OldName stays with a renamed entry and tells which alias of the file it replaces; an
        // entry without one is an addition and is listed even if untouched.
        if (!e.OldName.empty() && a.Name == b.Name && a.Driver == b.Driver && a.Path == b.Path &&
            a.Connection == b.Connection)
            continue;
        changes.push_back({e.OldName, a});
    }
    if (!changes.empty()) WriteAliasChanges(TSession::Default().AliasesFile(), changes);
    QDialog::accept();
}
