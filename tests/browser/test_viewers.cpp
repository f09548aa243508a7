// The memo and picture viewers opened by a click on a cell, the paragraph tag from the
// settings file on table selection, and the Options dialog switching the editing mode.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <cstdint>

#include "DBNavigator.h"
#include "QtText.h"
#include "TestPictures.h"
#include "ValueViewer.h"
#include "WindowTestEnv.h"

using namespace testpictures;
using namespace wintest;

namespace {

// A stored picture: red on the left half, blue on the right.
std::string Picture(const char* format) { return Encoded(TwoColours(), format); }

// What a dialog showed before the test closed it.
struct TShown {
    QString Kind;     // "memo", "picture", "error" or the class of anything else
    QString Caption;  // the window title (the error box: its text)
    QString Text;     // the memo viewer's text
    QImage Look;      // the dialog as drawn
};

class ViewersTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        db = dir.File("media.sqlite");
        Sql(db,
            {"CREATE TABLE album (Id INTEGER PRIMARY KEY, Title TEXT, Notes MEMO TEXT, Photo GRAPHIC BLOB, "
             "Raw BLOB)",
             "CREATE TABLE plain (Id INTEGER PRIMARY KEY, Title TEXT, Notes MEMO TEXT)",
             "INSERT INTO plain VALUES (1, 'text', 'a|b')"});
        auto conn = engines::OpenSqlite(db, false);
        using engines::Param;
        const std::pair<const char*, std::string> photos[] = {
            {"png", Picture("PNG")},
            {"bmp with header", WithHeader(Picture("BMP"))},
            {"bmp", Picture("BMP")},
            {"corrupt", "no picture at all"},
        };
        std::int64_t id = 0;
        for (const auto& [title, photo] : photos)
            conn->Execute("INSERT INTO album VALUES (?, ?, ?, ?, ?)",
                          {Param::MakeInt(++id), Param::MakeText(title), Param::MakeText("Grüße|zwei|drei"),
                           Param::MakeBlob(photo), Param::MakeBlob(Picture("PNG"))});
        conn->Execute("INSERT INTO album (Id, Title) VALUES (5, 'empty')", {});
        WriteFile(dir.File("aliases.ini"), "[Media]\nDriver=SQLITE\nPath=media.sqlite\n");
        WriteFile(IniFileName, "[album]\nParaTag=$7C\n");
    }

    // Clicks a data cell and closes every dialog the click opens (the viewers by
    // Cancel, unless act closes them itself; error boxes by OK), after noting what each
    // showed.
    std::vector<TShown> ClickCell(int row, int dataColumn,
                                  const std::function<void(QWidget*)>& act = nullptr) {
        return DialogsOf(
            row,
            [&] {
                QTableView* grid = Grid();
                const QRect cell = grid->visualRect(grid->model()->index(row, dataColumn));
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            },
            act);
    }
    // The dialogs that step opens, once the row has arrived, as ClickCell notes them.
    std::vector<TShown> DialogsOf(int row, const std::function<void()>& step,
                                  const std::function<void(QWidget*)>& act = nullptr) {
        Activate();
        // Only a row that has arrived holds its values.
        Cell(row, 0);
        std::vector<TShown> shown;
        QWidget* last = nullptr;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last || !modal->isVisible() || QApplication::activeWindow() != modal)
                return;
            last = modal;
            TShown s;
            s.Look = modal->grab().toImage();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                s.Kind = "error";
                s.Caption = box->text();
                box->button(QMessageBox::Ok)->click();
                shown.push_back(s);
                return;
            }
            auto* value = qobject_cast<TValueViewer*>(modal);
            s.Kind = modal->objectName() == "dlgMemo"      ? "memo"
                     : modal->objectName() == "dlgGraphic" ? "picture"
                     : value                               ? "value: " + value->Info()
                                                           : modal->metaObject()->className();
            s.Caption = modal->windowTitle();
            if (auto* memo = modal->findChild<QPlainTextEdit*>(); memo && memo->isVisible())
                s.Text = memo->toPlainText();
            shown.push_back(s);
            // The value viewer where editing is off has only Close.
            auto* close = modal->findChild<QPushButton*>("btnCancel");
            if (!close) close = modal->findChild<QPushButton*>("btnClose");
            if (act)
                act(modal);
            else
                QTest::mouseClick(close, Qt::LeftButton);
        });
        answer.start(5);
        step();
        return shown;
    }

    // Opens the dialog named name by Ctrl+key (or the menu item), lets set change it, then
    // types text into its line edit and presses Return.
    void TypeIntoDialog(const char* name, const QString& text, Qt::Key key, const QStringList& item,
                        bool byKey, const std::function<void(QWidget*)>& set = nullptr) {
        windriver::ModalAnswer answer([&](QWidget* modal) {
            if (modal->objectName() != name) return false;
            if (set) set(modal);
            auto* edit = modal->findChild<QLineEdit*>();
            edit->selectAll();
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
            return true;
        });
        Activate();
        if (byKey)
            QTest::keyClick(Grid(), key, Qt::ControlModifier);
        else
            Choose(item);
        EXPECT_TRUE(answer.Answered()) << text.toStdString();
    }

    // The navigator's visible buttons and its width.
    std::pair<int, int> Navigator() {
        auto* nav = Find<TDBNavigator>("navData");
        int shown = 0;
        for (QToolButton* b : nav->findChildren<QToolButton*>()) shown += b->isVisibleTo(nav) ? 1 : 0;
        return {shown, nav->width()};
    }

    // Chooses Options, lets fill change the dialog as a user does, then presses OK (or
    // Cancel). Returns the tag and the editing flag the dialog showed when it opened.
    std::pair<QString, bool> Options(const std::function<void(QLineEdit*, QCheckBox*)>& fill,
                                     bool ok = true) {
        std::pair<QString, bool> opened;
        windriver::ModalAnswer answer([&](QWidget* modal) {
            if (modal->windowTitle() != "Options") return false;
            auto* tag = modal->findChild<QLineEdit*>("edtParaTag");
            auto* editable = modal->findChild<QCheckBox*>("chkEditable");
            opened = {tag->text(), editable->isChecked()};
            fill(tag, editable);
            QTest::mouseClick(modal->findChild<QPushButton*>(ok ? "btnOk" : "btnCancel"), Qt::LeftButton);
            return true;
        });
        Choose({"Options"});
        EXPECT_TRUE(answer.Answered());
        return opened;
    }
    static void Type(QLineEdit* edit, const QString& text) {
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // Whether F2 on a cell opens an editor.
    bool GridTakesEdits() {
        Activate();
        QTableView* grid = Grid();
        const QRect cell = grid->visualRect(grid->model()->index(0, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::keyClick(grid, Qt::Key_F2);
        QWidget* editor = nullptr;
        windriver::WaitFor([&] { return (editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())); },
                           300);
        if (editor) QTest::keyClick(editor, Qt::Key_Escape);
        return editor != nullptr;
    }

    // A value of the settings file; "(none)" when it has none.
    static std::string Stored(const std::string& section, const std::string& key) {
        return TIniFile(IniFileName).ReadString(section, key, "(none)");
    }

    std::string db;
};

// The shown picture is the stored one, stretched: red on the left, blue on the right.
void ExpectTwoColours(const TShown& s, const char* what) {
    ASSERT_EQ(s.Kind, "picture") << what;
    EXPECT_EQ(s.Caption, "Photo") << what;
    // The picture area is at 9, 9 and 332 pixels square.
    EXPECT_EQ(s.Look.pixelColor(60, 170), QColor(Qt::red)) << what;
    EXPECT_EQ(s.Look.pixelColor(280, 170), QColor(Qt::blue)) << what;
}

TEST_F(ViewersTest, PictureCellsOpenTheViewerWithTheirPicture) {
    OpenTable("Media", "album");
    const int photo = 3;
    const char* lossless[] = {"png", "bmp with header", "bmp"};
    for (int row = 0; row < 3; ++row) {
        const std::vector<TShown> shown = ClickCell(row, photo);
        ASSERT_EQ(shown.size(), 1u) << lossless[row];
        ExpectTwoColours(shown[0], lossless[row]);
        EXPECT_EQ(Status(), QString("Record %1 of 5").arg(row + 1));
    }
    // No picture: the error box and no viewer.
    std::vector<TShown> shown = ClickCell(3, photo);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, "error");
    EXPECT_EQ(shown[0].Caption, "Bitmap image is not valid.");
    EXPECT_EQ(Status(), "Record 4 of 5");

    // An empty value: an empty viewer (the work area's own colour everywhere).
    shown = ClickCell(4, photo);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, "picture");
    EXPECT_EQ(shown[0].Look.pixelColor(60, 170), shown[0].Look.pixelColor(280, 170));
    EXPECT_NE(shown[0].Look.pixelColor(60, 170), QColor(Qt::red));

    // Other columns, a plain blob holding a picture among them, open nothing.
    for (int column : {0, 1, 4}) EXPECT_TRUE(ClickCell(0, column).empty()) << column;
}

TEST_F(ViewersTest, MemoCellsShowTheirTextWithTheTableTagAsLineBreaks) {
    OpenTable("Media", "album");
    const int notes = 2;
    // The stored tag $7C stands for "|".
    std::vector<TShown> shown = ClickCell(1, notes);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, "memo");
    EXPECT_EQ(shown[0].Caption, "Notes");
    EXPECT_EQ(shown[0].Text, "Grüße\nzwei\ndrei");

    // OK after editing leaves the field as it was.
    shown = ClickCell(1, notes, [](QWidget* viewer) {
        auto* memo = viewer->findChild<QPlainTextEdit*>();
        QTest::keyClicks(memo, "changed");
        QTest::mouseClick(viewer->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(ClickCell(1, notes).at(0).Text, "Grüße\nzwei\ndrei");
    auto rs = engines::OpenSqlite(db, false)->Query("SELECT Notes FROM album WHERE Id = 2", {});
    std::string stored;
    ASSERT_TRUE(rs->Next() && rs->GetText(0, ftMemo, stored));
    EXPECT_EQ(stored, "Grüße|zwei|drei");

    // An empty memo: an empty viewer.
    shown = ClickCell(4, notes);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "");

    // A table without a stored tag keeps the one in force; Options changes it at once.
    Choose({"Table", "plain"});
    EXPECT_EQ(ClickCell(0, 2).at(0).Text, "a\nb");
    Options([](QLineEdit* tag, QCheckBox*) { Type(tag, "<P>"); });
    EXPECT_EQ(ClickCell(0, 2).at(0).Text, "a|b");
}

// Any cell's whole value: Enter, a double click, or Edit > View Value on the current
// record's cell shows text of any length, a picture where binary content is one (with its
// format and sizes), else its bytes in hex beside their printable text.
TEST_F(ViewersTest, AnyCellShowsItsWholeValue) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
    PgDatabase pg;
    const std::string body = "line one\nline two\n" + std::string(300, 'x');
    pg.Conn().Execute("CREATE TABLE notes (id integer PRIMARY KEY, body text, raw bytea, bin bytea)", {});
    using engines::Param;
    const std::string png = Picture("PNG");
    pg.Conn().Execute("INSERT INTO notes VALUES (1, $1, $2, $3)",
                      {Param::MakeText(body), Param::MakeBlob(png),
                       Param::MakeBlob(std::string("\x00\x01\xff", 3) + std::string(16, 'A'))});
    WriteFile(dir.File("aliases.ini"),
              "[Media]\nDriver=SQLITE\nPath=media.sqlite\n[Server]\n" + pg.AliasLines());
    OpenTable("Server", "notes");
    QTableView* grid = Grid();
    auto at = [&](int column) { return grid->visualRect(grid->model()->index(0, column)).center(); };

    std::vector<TShown> shown = DialogsOf(0, [&] {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at(1));
        QTest::keyClick(grid, Qt::Key_Return);
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, "value: Text, 318 B");
    EXPECT_EQ(shown[0].Caption, "body");
    EXPECT_EQ(shown[0].Text, ToQString(body));

    const QString pictureInfo = QString("value: PNG, %1 \u00D7 %2 pixels, %3 B")
                                    .arg(TwoColours().width())
                                    .arg(TwoColours().height())
                                    .arg(png.size());
    shown = DialogsOf(0, [&] { QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at(2)); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, pictureInfo);
    EXPECT_EQ(shown[0].Caption, "raw");

    shown = DialogsOf(0, [&] {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at(3));
        Choose({"Edit", "View Value"});
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, "bin");
    EXPECT_EQ(shown[0].Kind, "value: Binary, 19 B");
    EXPECT_EQ(shown[0].Text,
              "00000000  00 01 FF 41 41 41 41 41 41 41 41 41 41 41 41 41  ...AAAAAAAAAAAAA\n"
              "00000010  41 41 41                                         AAA\n");

    // A SQLite blob holding a picture, by a double click.
    Choose({"Aliases", "Select Alias", "Media"});
    Choose({"Table", "album"});
    shown = DialogsOf(0, [&] { QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, at(4)); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, pictureInfo);
    EXPECT_EQ(shown[0].Caption, "Raw");
}

TEST_F(ViewersTest, OptionsSwitchTheEditingModeAndWriteTheSettings) {
    OpenTable("Media", "album");
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    EXPECT_FALSE(GridTakesEdits());

    // Cancel changes nothing, in the window or in the file.
    const std::string before = Settings();
    EXPECT_EQ(Options(
                  [](QLineEdit* tag, QCheckBox* editable) {
                      Type(tag, "$0A");
                      QTest::mouseClick(editable, Qt::LeftButton);
                  },
                  false),
              std::make_pair(QString("$7C"), false));
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));

    Options([](QLineEdit*, QCheckBox* editable) { QTest::mouseClick(editable, Qt::LeftButton); });
    EXPECT_EQ(Navigator(), std::make_pair(10, 310));
    EXPECT_TRUE(GridTakesEdits());
    EXPECT_EQ(Stored("album", "ParaTag"), "$7C");
    EXPECT_EQ(Stored("album", "Editable"), "1");

    // The stored options win over those in force when the dialog opens; a table without
    // its own "Editable" opens with editing off.
    Choose({"Table", "plain"});
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    EXPECT_EQ(Options([](QLineEdit* tag, QCheckBox* editable) {
                  Type(tag, "\\n$0A");
                  QTest::mouseClick(editable, Qt::LeftButton);
              }),
              std::make_pair(QString(""), false));
    EXPECT_EQ(Navigator(), std::make_pair(10, 310));
    EXPECT_TRUE(GridTakesEdits());
    EXPECT_EQ(Stored("plain", "ParaTag"), "\\n$0A");
    EXPECT_EQ(Stored("plain", "Editable"), "1");
    Choose({"Table", "album"});
    EXPECT_EQ(Navigator(), std::make_pair(10, 310));
}

TEST_F(ViewersTest, ATagThatDoesNotDecodeIsReported) {
    WriteFile(IniFileName, "[album]\nParaTag=$7C\n[plain]\nParaTag=$G\nEditable=1\n[plain.Grid]\nCol1=123\n");
    OpenTable("Media", "album");

    // On table selection: the error, and the table's stored options stay unapplied.
    EXPECT_EQ(ErrorOf([&] { Choose({"Table", "plain"}); }), "'$' is not a valid integer value.");
    EXPECT_EQ(Window().windowTitle(), "Rowferry  Media.plain");
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    // Its stored widths are not replaced by the ones it was shown with.
    Choose({"Aliases", "Select Alias", "Media"});
    EXPECT_EQ(Stored("plain.Grid", "Col1"), "123");
    // Options, still at hand, mend the tag.
    EXPECT_FALSE(ErrorOf([&] { Choose({"Table", "plain"}); }).isEmpty());
    EXPECT_EQ(Options([](QLineEdit* tag, QCheckBox*) { Type(tag, "$7C"); }),
              std::make_pair(QString("$G"), true));
    Choose({"Table", "plain"});
    EXPECT_EQ(Navigator(), std::make_pair(10, 310));
    EXPECT_EQ(ClickCell(0, 2).at(0).Text, "a\nb");

    // In Options: the error, the options in force stay (editing off: album has no
    // setting of its own and takes none over from plain), the file has what was typed.
    Choose({"Table", "album"});
    EXPECT_EQ(ErrorOf([&] {
                  Options([](QLineEdit* tag, QCheckBox* editable) {
                      Type(tag, "$1$");
                      QTest::mouseClick(editable, Qt::LeftButton);
                  });
              }),
              "'$' is not a valid integer value.");
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    EXPECT_EQ(ClickCell(1, 2).at(0).Text, "Grüße\nzwei\ndrei");
    EXPECT_EQ(Stored("album", "ParaTag"), "$1$");
    EXPECT_EQ(Stored("album", "Editable"), "1");
}

}  // namespace

// Edit > Go to Record (Ctrl+G) makes record N of the view current at once, deep in a
// large table; a text that is no number changes nothing.
TEST_F(ViewersTest, GoToRecordReachesAnyRecordOfALargeTable) {
    Sql(db, {"CREATE TABLE big (Id INTEGER PRIMARY KEY, Name TEXT)",
             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000000) "
             "INSERT INTO big SELECT x, 'n' || x FROM c"});
    OpenTable("Media", "big");
    ASSERT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 10,000,000"; }, 60000))
        << Status().toStdString();
    auto goTo = [&](const QString& typed, bool byKey) {
        TypeIntoDialog("dlgGoTo", typed, Qt::Key_G, {"Edit", "Go to Record\u2026"}, byKey);
    };
    const struct {
        const char* typed;
        bool byKey;
        const char* status;
        const char* id;
    } cases[] = {
        {"5000000", true, "Record 5,000,000 of 10,000,000", "5000000"},
        {"9,999,999", false, "Record 9,999,999 of 10,000,000", "9999999"},
        {"12", true, "Record 12 of 10,000,000", "12"},
        {"twelve", true, "Record 12 of 10,000,000", "12"},
        {"20000000", false, "Record 10,000,000 of 10,000,000", "10000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        goTo(c.typed, c.byKey);
        EXPECT_TRUE(windriver::WaitFor([&] { return Status() == c.status; }, 30000))
            << Status().toStdString();
        EXPECT_EQ(Find<TDBGcheater>("DataGrid")->ColumnField(0)->AsString(), c.id);
        // The current record shows, marked.
        QAbstractItemModel* m = Grid()->model();
        bool marked = false;
        for (int r = 0; r < m->rowCount(); ++r)
            marked = marked || (m->headerData(r, Qt::Vertical).toString() == QString("\u25B6") &&
                                m->data(m->index(r, 0)).toString() == c.id);
        EXPECT_TRUE(marked);
    }
}

// Edit > Find (Ctrl+F): the next record after the current one holding a text (letters in
// any case) in the current column or in any, also pages past the first; the filter stays.
TEST_F(ViewersTest, FindGoesToTheNextRecordHoldingTheText) {
    Sql(db, {"CREATE TABLE words (Id INTEGER PRIMARY KEY, Name TEXT, Note TEXT)",
             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
             "INSERT INTO words SELECT x, 'w' || x, 'n' || x FROM c",
             "UPDATE words SET Name = 'a Needle' WHERE Id IN (1200, 2500)",
             "UPDATE words SET Note = 'needles' WHERE Id IN (20, 2000)",
             "CREATE VIEW wordsv AS SELECT * FROM words"});
    // A table, and a view, which has no row identity: its records are found by their number.
    for (const char* name : {"words", "wordsv"}) {
        SCOPED_TRACE(name);
        OpenTable("Media", name);
        ASSERT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 3,000"; }))
            << Status().toStdString();
        auto find = [&](const QString& text, bool any, bool byKey) {
            TypeIntoDialog("dlgFind", text, Qt::Key_F, {"Edit", "Find\u2026"}, byKey, [any](QWidget* modal) {
                auto* box = modal->findChild<QCheckBox*>("chkAnyColumn");
                if (box->isChecked() != any) QTest::mouseClick(box, Qt::LeftButton);
            });
        };
        // In the Name column (the current cell's), then in any.
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {},
                          Grid()->visualRect(Grid()->model()->index(0, 1)).center());
        const struct {
            const char* text;
            bool any, byKey;
            const char* status;
            const char* id;
        } cases[] = {
            {"NEEDLE", false, true, "Record 1,200 of 3,000", "1200"},
            {"needle", false, false, "Record 2,500 of 3,000", "2500"},
            {"needle", false, true, "Record 2,500 of 3,000", "2500"},  // no more: it stays
            {"N2700", true, true, "Record 2,700 of 3,000", "2700"},
            {"needle", true, true, "Record 2,700 of 3,000", "2700"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (c.any ? " anywhere" : ""));
            find(c.text, c.any, c.byKey);
            EXPECT_TRUE(windriver::WaitFor([&] { return Status() == c.status; })) << Status().toStdString();
            EXPECT_EQ(Grid()->ColumnField(0)->AsString(), c.id);
        }
        // Any column from the start finds the note of record 20 first.
        Choose({"Edit", "First"});
        find("NEEDLES", true, true);
        EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 20 of 3,000"; }))
            << Status().toStdString();
    }
}

// The value viewer shows a memo's tags as line breaks too, and with editing on its OK
// puts the edited text back with the tags, stored by Post.
TEST_F(ViewersTest, TheValueViewerEditsAMemoWithItsTag) {
    WriteFile(IniFileName, "[album]\nParaTag=$7C\nEditable=1\n");
    OpenTable("Media", "album");
    const std::vector<TShown> shown = DialogsOf(
        1,
        [&] {
            QTableView* grid = Grid();
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                              grid->visualRect(grid->model()->index(1, 1)).center());
            grid->setCurrentIndex(grid->model()->index(1, 2));
            Choose({"Edit", "View Value"});
        },
        [](QWidget* viewer) {
            auto* text = viewer->findChild<QPlainTextEdit*>("mmoValue");
            text->moveCursor(QTextCursor::End);
            QTest::keyClick(text, Qt::Key_Return);
            QTest::keyClicks(text, "vier");
            QTest::mouseClick(viewer->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Grüße\nzwei\ndrei");
    Activate();
    Choose({"Edit", "Post"});
    auto rs = engines::OpenSqlite(db, false)->Query("SELECT Notes FROM album WHERE Id = 2", {});
    std::string stored;
    ASSERT_TRUE(rs->Next() && rs->GetText(0, ftMemo, stored));
    EXPECT_EQ(stored, "Grüße|zwei|drei|vier");
}
