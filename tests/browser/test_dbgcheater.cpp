// TDBGcheater over real tables, driven offscreen with real clicks, drags and keys: what
// the user sees (cell texts, the indicator, widths, the status figures) as rows arrive.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "../PgFaults.h"
#include "DBGcheater.h"
#include "DataSource.h"
#include "DataTestEnv.h"
#include "GuiTestEnv.h"
#include "PageWorker.h"
#include "QtText.h"
#include "WaitLimit.h"

using engines::Param;
using testenv::Engine;
using testenv::TestDatabase;

namespace {

constexpr int Limit = 60000;  // ms: the longest any wait for rows may take

// The page worker's publishes held one by one at the reader's hook: each waits there
// until the test lets it through, so that the test decides what the grid has changed
// before the reader's news of an older view reaches it.
class PublishTurnstile {
public:
    PublishTurnstile() : state_(std::make_shared<State>()) {
        TPageWorker::OnPublish.Set([s = state_](std::uint64_t generation) { s->Pass(generation); });
    }
    ~PublishTurnstile() {
        TPageWorker::OnPublish.Set({});
        OpenAll();
    }
    PublishTurnstile(const PublishTurnstile&) = delete;
    PublishTurnstile& operator=(const PublishTurnstile&) = delete;

    // Whether n publishes in all have come (within a limit; a test failure otherwise), and
    // the generation of the n-th.
    bool Arrived(int n, std::uint64_t* generation = nullptr) {
        std::unique_lock<std::mutex> lock(state_->m);
        if (!state_->cv.wait_for(lock, std::chrono::minutes(1),
                                 [&] { return static_cast<int>(state_->arrivals.size()) >= n; })) {
            ADD_FAILURE() << "publish " << n << " did not come";
            return false;
        }
        if (generation) *generation = state_->arrivals[static_cast<std::size_t>(n - 1)];
        return true;
    }
    // Lets the publishes of generations up to old through as they come (the reader may
    // publish for the old view more than once before it hears of the new one), and whether
    // a publish of a newer one came then (within a limit; a test failure otherwise): it is
    // held, and its generation is the one given.
    bool ArrivedAfter(std::uint64_t old, std::uint64_t* generation) {
        std::unique_lock<std::mutex> lock(state_->m);
        State& s = *state_;
        const bool came = s.cv.wait_for(lock, std::chrono::minutes(1), [&] {
            for (; s.let < s.arrivals.size() && s.arrivals[s.let] <= old; ++s.let) s.cv.notify_all();
            return s.let < s.arrivals.size();
        });
        if (!came) {
            ADD_FAILURE() << "no publish of a generation after " << old << " came";
            return false;
        }
        *generation = s.arrivals[s.let];
        return true;
    }
    void OpenAll() {
        Let([](State& s) { s.open = true; });
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::uint64_t> arrivals;
        std::size_t let = 0;
        bool open = false;

        void Pass(std::uint64_t generation) {
            std::unique_lock<std::mutex> lock(m);
            arrivals.push_back(generation);
            const std::size_t me = arrivals.size();
            cv.notify_all();
            if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return open || let >= me; }))
                ADD_FAILURE() << "a publish was held for a minute";
        }
    };
    template <class F>
    void Let(F f) {
        {
            std::lock_guard<std::mutex> lock(state_->m);
            f(*state_);
        }
        state_->cv.notify_all();
    }
    std::shared_ptr<State> state_;
};

class GridTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        REQUIRE_ENGINE(GetParam());
        guienv::App().LastError.clear();
        db = std::make_unique<TestDatabase>(GetParam());
    }
    void TearDown() override {
        infoChanged.reset();
        grid.reset();
        source.reset();
        table.reset();
        db.reset();
    }

    bool Pg() const { return GetParam() == Engine::Postgres; }

    // Table "big": n rows with id 1..n, grp = id % 5 (indexed) and name "n<id>".
    void MakeBig(int n) {
        db->Exec("CREATE TABLE big (id {ID}, grp INTEGER, name VARCHAR(20))");
        db->Exec("CREATE INDEX big_grp ON big (grp)");
        auto info = db->Conn().Describe("big");
        std::vector<std::vector<Param>> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back(
                {Param::MakeInt(i), Param::MakeInt(i % 5), Param::MakeText("n" + std::to_string(i))});
        db->Conn().InsertRows("big", info.Columns, rows, nullptr);
        if (Pg()) db->Conn().Execute("ANALYZE big", {});
    }

    // bound: runs once the grid is bound (its reader and count started), before it shows.
    void Show(const std::string& name, const std::string& index = "", int height = 300,
              const std::function<void()>& bound = {}) {
        table = std::make_unique<TTable>();
        table->SetTableName(name);
        table->SetIndexName(index);
        table->Open();
        source = std::make_unique<TDataSource>(table.get());
        grid = std::make_unique<TDBGcheater>();
        infoChanged = std::make_unique<QSignalSpy>(grid.get(), &TDBGcheater::RecordInfoChanged);
        tester = std::make_unique<QAbstractItemModelTester>(
            grid->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        grid->resize(420, height);
        grid->SetDataSource(source.get());
        if (bound) bound();
        grid->show();
        grid->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    }

    QString Cell(int row, int column) { return grid->model()->index(row, column).data().toString(); }
    QString Indicator(int row) { return grid->model()->headerData(row, Qt::Vertical).toString(); }
    int IndicatorRow() {
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (!Indicator(r).isEmpty() && Indicator(r) != QString::fromUtf8("\u2026")) return r;
        return -1;
    }
    QPoint CellCenter(int row, int column) {
        return grid->visualRect(grid->model()->index(row, column)).center();
    }
    // Waits (with a limit) until pred holds, handling events meanwhile.
    template <class Pred>
    bool WaitFor(const char* what, Pred pred) {
        if (QTest::qWaitFor(pred, Limit)) return true;
        ADD_FAILURE() << what << ": not within " << Limit << " ms";
        return false;
    }
    // The scroll bar the user drags: the grid's visible vertical one.
    QScrollBar* RowBar() {
        for (QScrollBar* bar : grid->findChildren<QScrollBar*>())
            if (bar->orientation() == Qt::Vertical && bar->isVisible()) return bar;
        return nullptr;
    }
    // Drags the bar's handle with the mouse to the place of value.
    void DragRowBar(int value) {
        QScrollBar* bar = RowBar();
        ASSERT_NE(bar, nullptr);
        auto handleAt = [&](int v) {
            QStyleOptionSlider opt;
            opt.initFrom(bar);
            opt.orientation = Qt::Vertical;
            opt.minimum = bar->minimum();
            opt.maximum = bar->maximum();
            opt.pageStep = bar->pageStep();
            opt.singleStep = bar->singleStep();
            opt.sliderPosition = opt.sliderValue = v;
            opt.subControls = QStyle::SC_All;
            return bar->style()
                ->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar)
                .center();
        };
        const QPoint from = handleAt(bar->value()), to = handleAt(value);
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 8; ++step) QTest::mouseMove(bar, from + (to - from) * step / 8, 16);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    }
    // Types text into the current cell: the first key opens the editor, which takes the rest.
    void Type(const QString& text) {
        QTest::keyClicks(grid.get(), text.left(1));
        QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
    }
    // Handles every event posted so far, and those they post in turn (what an editor does
    // "a moment later" is a posted event): after it, nothing more comes of the keys sent.
    void DeliverPosted() {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // Whether every row on screen has arrived (none loading, none failed).
    bool AllRead() {
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (Indicator(r) == QString::fromUtf8("\u2026") || Indicator(r) == "!") return false;
        return grid->model()->rowCount() > 0;
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TTable> table;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<TDBGcheater> grid;
    std::unique_ptr<QSignalSpy> infoChanged;
};

INSTANTIATE_TEST_SUITE_P(Engines, GridTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         testenv::EngineName);

TEST_P(GridTest, ShowsColumnsRowsMarkersAndTheCount) {
    db->Exec("CREATE TABLE fish (id {ID}, name VARCHAR(20), notes {MEMO}, pic {GRAPHIC}, raw {BLOB})");
    db->Exec("INSERT INTO fish (name, notes) VALUES ('Angel', 'long text'), ('Bass', NULL), ('Cod', 'x')");
    Show("fish");
    EXPECT_EQ(grid->ColumnCount(), 5);
    EXPECT_EQ(grid->ColCount(), 6);
    EXPECT_EQ(grid->TitleCaption(1), "name");
    EXPECT_EQ(grid->ColumnField(2)->FieldName(), "notes");
    EXPECT_EQ(grid->TitleColor(0), QApplication::palette().color(QPalette::Button));
    ASSERT_TRUE(WaitFor("the rows", [&] { return AllRead(); }));
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(Cell(0, 1), "Angel");
    EXPECT_EQ(Cell(2, 1), "Cod");
    // Large values show their kind and size (the current record's whole, the others' as
    // the page tells it); nulls show as NULL.
    EXPECT_EQ(Cell(0, 2), "(Memo 9 B)");
    EXPECT_EQ(Cell(2, 2), "(Memo 1 B)");
    EXPECT_EQ(Cell(1, 2), "NULL");
    EXPECT_EQ(Cell(1, 3), "NULL");
    EXPECT_EQ(Cell(1, 4), "NULL");
    EXPECT_EQ(IndicatorRow(), 0);
    ASSERT_TRUE(WaitFor("the count", [&] { return grid->RecordInfo().CountExact; }));
    const auto info = grid->RecordInfo();
    EXPECT_EQ(info.RecNo, 1);
    EXPECT_TRUE(info.RecNoExact);
    EXPECT_EQ(info.Count, 3);
}

TEST_P(GridTest, DragsAndJumpsThroughALargeTableAndTheRangeGrowsWithTheCount) {
    MakeBig(60000);
    Show("big", "grp");
    QScrollBar* bar = RowBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(WaitFor("the count", [&] { return grid->RecordInfo().CountExact; }));
    EXPECT_EQ(grid->RecordInfo().Count, 60000);
    EXPECT_GT(infoChanged->count(), 0);
    EXPECT_EQ(bar->maximum() + bar->pageStep(), 60000);

    // The order: grp, then id. Rows 24000..35999 hold grp 2 (ids 2, 7, 12, ...).
    DragRowBar(30000);
    const int top = bar->value();
    ASSERT_GT(top, 20000);
    ASSERT_LT(top, 40000);
    ASSERT_TRUE(WaitFor("the rows dragged to", [&] { return AllRead(); }));
    // Click a row there: it becomes the table's current record, with its row number.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(3, 1));
    ASSERT_TRUE(WaitFor("an exact row number", [&] { return grid->RecordInfo().RecNoExact; }));
    const std::int64_t recNo = grid->RecordInfo().RecNo;
    EXPECT_EQ(table->FieldByName("name").AsString(), Cell(3, 2).toStdString());
    EXPECT_EQ(IndicatorRow(), recNo - 1 - bar->value());
    // The walk agrees: the row before is the record before.
    const std::string here = table->FieldByName("id").AsString();
    QTest::keyClick(grid.get(), Qt::Key_Up);
    EXPECT_EQ(grid->RecordInfo().RecNo, recNo - 1);
    EXPECT_EQ(Cell(IndicatorRow(), 0).toStdString(), table->FieldByName("id").AsString());
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(table->FieldByName("id").AsString(), here);

    // Ctrl+End: the last record, shown with the indicator on the last row on screen.
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor("the last rows", [&] { return AllRead() && IndicatorRow() >= 0; }));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(Cell(IndicatorRow(), 0), "59999");  // grp 4 last: the largest id with id % 5 == 4
    EXPECT_EQ(grid->RecordInfo().RecNo, 60000);
    // Ctrl+Home: back at the top.
    QTest::keyClick(grid.get(), Qt::Key_Home, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor("the first rows", [&] { return AllRead() && IndicatorRow() == 0; }));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(Cell(0, 0), "5");
}

TEST_P(GridTest, TheLastRecordBeforeTheCountIsShownWhereItIs) {
    MakeBig(3000);
    Show("big");
    ASSERT_TRUE(WaitFor("the rows", [&] { return AllRead(); }));
    table->CancelRowCount();  // no count: the end's place is only estimated (unless it came before)
    const bool counted = table->CountedRows() >= 0;
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor("the last rows", [&] { return AllRead() && IndicatorRow() >= 0; }));
    EXPECT_EQ(Cell(IndicatorRow(), 0), "3000");
    EXPECT_EQ(Cell(IndicatorRow() - 1, 0), "2999");
    EXPECT_EQ(table->FieldByName("id").AsString(), "3000");
    if (!counted) {
        EXPECT_FALSE(grid->RecordInfo().RecNoExact);
    }
}

// End before the count, then the bar dragged to the middle at once, while the last rows are
// still read and numbered: their arrival (the last record found) leaves the bar and the rows
// where the user put them, and a later End still reaches the last row.
TEST_P(GridTest, TheBarStaysWhereDraggedAfterEndBeforeTheCount) {
    MakeBig(60000);
    Show("big", "", 300, [&] { table->CancelRowCount(); });
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    QScrollBar* bar = RowBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->value(), bar->maximum());

    DragRowBar(bar->maximum() / 2);
    ASSERT_GT(bar->value(), bar->maximum() / 4);
    ASSERT_LT(bar->value(), bar->maximum() * 3 / 4);
    ASSERT_TRUE(WaitFor("the rows dragged to", [&] { return AllRead(); }));
    // Not back at the end: the rows dragged to, without the last record.
    EXPECT_LT(bar->value(), bar->maximum() * 3 / 4);
    EXPECT_EQ(IndicatorRow(), -1);
    EXPECT_LT(Cell(0, 0).toInt(), 60000 - bar->pageStep());

    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor("the last rows again", [&] { return AllRead() && IndicatorRow() >= 0; }));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(Cell(IndicatorRow(), 0), "60000");
    EXPECT_EQ(table->FieldByName("id").AsString(), "60000");
}

TEST_P(GridTest, PagesAndTheWheelMoveTheWindowAndTheRecord) {
    MakeBig(5000);
    Show("big");
    ASSERT_TRUE(WaitFor("the rows", [&] { return AllRead(); }));
    QScrollBar* bar = RowBar();
    const int page = bar->pageStep();
    QTest::keyClick(grid.get(), Qt::Key_PageDown);
    ASSERT_TRUE(WaitFor("a page down", [&] { return AllRead() && IndicatorRow() >= 0; }));
    EXPECT_EQ(bar->value(), page);
    EXPECT_EQ(grid->RecordInfo().RecNo, page + 1);
    EXPECT_EQ(table->FieldByName("id").AsString(), std::to_string(page + 1));
    EXPECT_EQ(Cell(0, 0), QString::number(page + 1));

    QWheelEvent wheel(QPointF(50, 50), grid->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &wheel);
    ASSERT_TRUE(WaitFor("the rows after the wheel", [&] { return AllRead(); }));
    EXPECT_EQ(bar->value(), page + 3);
    EXPECT_EQ(Cell(0, 0), QString::number(page + 4));
    // The record stays where it was; it is just off the screen's top.
    EXPECT_EQ(table->FieldByName("id").AsString(), std::to_string(page + 1));
    EXPECT_EQ(IndicatorRow(), -1);
}

TEST_P(GridTest, ClickMakesTheRowCurrentAndCopyGivesTabSeparatedText) {
    db->Exec(std::string("CREATE TABLE fish (id {ID}, name VARCHAR(20), notes ") + (Pg() ? "text" : "CLOB") +
             ")");
    db->Exec("INSERT INTO fish (name, notes) VALUES ('Angel', 'a'), ('Bass', NULL), ('Cod', 'x')");
    Show("fish");
    ASSERT_TRUE(WaitFor("the rows", [&] { return AllRead(); }));
    QSignalSpy clicked(grid.get(), &TDBGcheater::CellClicked);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
    EXPECT_EQ(table->FieldByName("name").AsString(), "Bass");
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
    EXPECT_EQ(grid->RecordInfo().RecNo, 2);
    EXPECT_EQ(IndicatorRow(), 1);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCenter(2, 2));
    QTest::keyClick(grid.get(), Qt::Key_C, Qt::ControlModifier);
    // A null copies as the empty text.
    const QString memo = Pg() ? "x" : "(Memo 1 B)";
    EXPECT_EQ(QApplication::clipboard()->text(), "Bass\t\nCod\t" + memo + "\n");

    // The click is the release over the pressed cell: the press alone moves the record
    // but opens nothing, and a press let go over another cell is no click.
    struct Case {
        QPoint press, release;
        bool clicks;
    } cases[] = {
        {CellCenter(2, 0), CellCenter(2, 0), true},
        {CellCenter(0, 0), CellCenter(0, 1), false},
        {CellCenter(0, 1), CellCenter(1, 1), false},
    };
    for (const Case& c : cases) {
        clicked.clear();
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, c.press);
        EXPECT_EQ(clicked.count(), 0);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, c.release);
        EXPECT_EQ(clicked.count(), c.clicks ? 1 : 0) << c.press.y() << " to " << c.release.y();
    }
}

TEST_P(GridTest, ShowsTheTableAsItIsAfterADeleteAndDeleteAll) {
    MakeBig(500);
    Show("big");
    ASSERT_TRUE(WaitFor("the rows", [&] { return AllRead(); }));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(2, 0));
    ASSERT_EQ(table->FieldByName("id").AsString(), "3");
    table->Delete();
    ASSERT_TRUE(WaitFor("the rows after the delete", [&] { return AllRead() && Cell(2, 0) == "4"; }));
    EXPECT_EQ(Cell(1, 0), "2");
    EXPECT_EQ(IndicatorRow(), 2);  // the next record
    ASSERT_TRUE(WaitFor("the new count", [&] { return grid->RecordInfo().CountExact; }));
    EXPECT_EQ(grid->RecordInfo().Count, 499);
    table->EmptyTable();
    ASSERT_TRUE(WaitFor("an empty grid", [&] { return grid->model()->rowCount() == 0; }));
    EXPECT_EQ(grid->RecordInfo().RecNo, 0);
    EXPECT_EQ(grid->RecordInfo().Count, 0);
}

// A new filter or order returns at once: no record is current and the grid's rows show
// as loading until the page worker has read the new view; then its first record is the
// current one and the count follows. On PostgreSQL another session holds the table
// meanwhile, so that the rows cannot arrive while the window goes on answering.
TEST_P(GridTest, ANewFilterOrOrderReturnsAtOnceAndItsRowsFollow) {
    MakeBig(500);
    Show("big");
    ASSERT_TRUE(WaitFor("the rows", [&] { return AllRead(); }));
    std::unique_ptr<engines::Connection> locker;
    if (Pg()) {
        locker = db->Conn().Clone();
        db->Conn().Execute("SET lock_timeout = '20s'", {});  // a read on this thread fails rather than hangs
    }
    const QString loading = QString::fromUtf8("\u2026");
    const struct {
        const char* what;
        std::function<void()> change;
        QString first;  // id of the first row
        std::int64_t count;
    } cases[] = {
        {"filter on",
         [&] {
             table->SetFilter("(grp = '3')");
             table->SetFiltered(true);
         },
         "3", 100},
        {"Z-A", [&] { table->SetDescending(true); }, "498", 100},
        {"filter off", [&] { table->SetFiltered(false); }, "500", 500},
        {"another index", [&] { table->SetIndexName("grp"); }, "499", 500},
        {"A-Z", [&] { table->SetDescending(false); }, "5", 500},
        {"no row passes",
         [&] {
             table->SetFilter("(name = 'none')");
             table->SetFiltered(true);
         },
         "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (locker) {
            locker->Execute("BEGIN", {});
            locker->Execute("LOCK TABLE big IN ACCESS EXCLUSIVE MODE", {});
        }
        c.change();
        EXPECT_TRUE(table->RecordPending());
        EXPECT_EQ(grid->RecordInfo().RecNo, 0);
        EXPECT_EQ(IndicatorRow(), -1);
        // Every row shown is loading (none, when the count already says there is none).
        EXPECT_EQ(grid->model()->rowCount() > 0, c.count > 0 || !grid->RecordInfo().CountExact);
        for (int r = 0; r < grid->model()->rowCount(); ++r) EXPECT_EQ(Indicator(r), loading) << r;
        if (locker) {
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
            for (int r = 0; r < grid->model()->rowCount(); ++r) EXPECT_EQ(Indicator(r), loading) << r;
            EXPECT_TRUE(table->RecordPending());
            locker->Execute("ROLLBACK", {});
        }
        ASSERT_TRUE(WaitFor("the new rows and their count", [&] {
            return grid->RecordInfo().CountExact && !table->RecordPending() &&
                   (c.count == 0 ? grid->model()->rowCount() == 0 : AllRead());
        }));
        EXPECT_EQ(grid->RecordInfo().Count, c.count);
        EXPECT_EQ(grid->RecordInfo().RecNo, c.count > 0 ? 1 : 0);
        EXPECT_EQ(ToQString(table->FieldByName("id").AsString()), c.first);
        if (c.count > 0) {
            EXPECT_EQ(Cell(0, 0), c.first);
            EXPECT_EQ(IndicatorRow(), 0);
        }
    }
}

// The reader publishes a page of the old view after the grid has moved on to a new one
// (the reader is held until the grid's view has changed, and again before it publishes
// anything of the new view): the old rows never show, and the new view's rows follow.
TEST_P(GridTest, APageOfTheOldViewArrivingAfterANewViewNeverShows) {
    MakeBig(3000);
    Show("big");
    ASSERT_TRUE(
        WaitFor("the rows and their count", [&] { return AllRead() && grid->RecordInfo().CountExact; }));
    const QString loading = QString::fromUtf8("\u2026");
    std::uint64_t oldView = 0, next = 0;
    {
        PublishTurnstile held;
        DragRowBar(1500);  // rows not read yet: the reader reads them, and waits to publish them
        ASSERT_TRUE(held.Arrived(1, &oldView));
        table->SetFilter("(grp = '0')");
        table->SetFiltered(true);
        // The old view's rows are published, and the grid hears of it; the new view's
        // first publish is held.
        ASSERT_TRUE(held.ArrivedAfter(oldView, &next));
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        ASSERT_GT(grid->model()->rowCount(), 0);
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            EXPECT_EQ(Indicator(r), loading) << r;
            EXPECT_EQ(Cell(r, 0), "") << r;
        }
    }
    ASSERT_TRUE(WaitFor("the new view's rows", [&] { return AllRead() && !table->RecordPending(); }));
    for (int r = 0; r < grid->model()->rowCount(); ++r) EXPECT_EQ(Cell(r, 1), "0") << r;
    EXPECT_EQ(Cell(0, 0), "5");
}

TEST_P(GridTest, WidthsLeftColumnAndTheirNotification) {
    db->Exec(
        "CREATE TABLE wide (id {ID}, a VARCHAR(9), b VARCHAR(9), c VARCHAR(9), d VARCHAR(9), e VARCHAR(9))");
    Show("wide");
    QSignalSpy spy(grid.get(), &TDBGcheater::OnColWidthsChanged);
    EXPECT_EQ(grid->GridLineWidth(), 1);
    EXPECT_EQ(grid->ColWidths(0), 11);
    grid->SetColWidths(1, 90);
    EXPECT_EQ(grid->ColWidths(1), 90);
    EXPECT_EQ(spy.count(), 1);
    grid->SetColWidths(1, 90);  // unchanged: no notification
    EXPECT_EQ(spy.count(), 1);
    grid->SetColWidths(0, 20);
    EXPECT_EQ(grid->ColWidths(0), 20);
    EXPECT_EQ(spy.count(), 2);
    // Data column i starts after the indicator and the columns before it, lines included.
    const int x = grid->horizontalHeader()->sectionViewportPosition(1) + grid->verticalHeader()->width();
    EXPECT_EQ(x, grid->ColWidths(0) + grid->GridLineWidth() + grid->ColWidths(1) + grid->GridLineWidth());

    // Scrolling sideways moves the first column shown and notifies.
    for (int c = 1; c < grid->ColCount(); ++c) grid->SetColWidths(c, 150);
    EXPECT_EQ(grid->LeftCol(), 1);
    const int before = spy.count();
    grid->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    grid->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(grid->LeftCol(), 3);
    EXPECT_GT(spy.count(), before);
    const int resized = spy.count();
    grid->resize(500, 300);
    EXPECT_GT(spy.count(), resized);
}

TEST_P(GridTest, EditsARecordInItsBufferUntilAMovePostsIt) {
    db->Exec("CREATE TABLE fish (id {ID}, name VARCHAR(20) NOT NULL CHECK (name <> ''), weight INTEGER)");
    db->Exec("INSERT INTO fish (name, weight) VALUES ('Angel', 1), ('Bass', 2)");
    auto stored = [&](int id) {
        auto rs = db->Conn().Query("SELECT name FROM fish WHERE id = " + std::to_string(id), {});
        std::string name;
        return rs->Next() && rs->GetText(0, ftString, name) ? name : "(none)";
    };
    Show("fish");
    ASSERT_TRUE(WaitFor("the rows", [&] { return AllRead(); }));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
    Type("Zander");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    DeliverPosted();
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(table->FieldByName("name").AsString(), "Bass");

    // Enter keeps the value in the record; the move to another record stores it.
    grid->SetEditable(true);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
    Type("Zander");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    DeliverPosted();  // as above: here the editor's commit comes with it
    EXPECT_EQ(Cell(1, 1), "Zander");
    EXPECT_EQ(table->State(), dsEdit);
    EXPECT_EQ(Indicator(1), "I");
    EXPECT_EQ(stored(2), "Bass");
    QTest::keyClick(grid.get(), Qt::Key_Up);
    EXPECT_EQ(table->State(), dsBrowse);
    EXPECT_EQ(stored(2), "Zander");
    ASSERT_TRUE(WaitFor("the rows read again", [&] { return AllRead() && IndicatorRow() == 0; }));

    // The database refuses an empty name (an emptied text cell holds the empty text, which
    // the CHECK refuses): its message reaches the error box and
    // the record stays in editing, with what was typed, where it was.
    QTest::keyClick(grid.get(), Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, grid.get());
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(WaitFor("the editor closed", [&] { return QApplication::focusWidget() == grid.get(); }));
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_NE(guienv::App().LastError.find("name"), std::string::npos) << guienv::App().LastError;
    EXPECT_EQ(table->State(), dsEdit);
    EXPECT_EQ(Indicator(0), "I");
    EXPECT_EQ(Cell(0, 1), "");
    EXPECT_EQ(stored(1), "Angel");
    table->Cancel();
    EXPECT_EQ(table->FieldByName("name").AsString(), "Angel");
}

// Another connection deletes all but five rows after the count: End finds the true last
// record, and the grid counts again instead of showing rows that no longer exist. The rows
// kept are either among those the grid holds (the last record found among them, far from
// where the count puts it) or at the end (the rows the count places there are missing).
TEST_P(GridTest, EndAfterAnotherProgramDeletedRowsCountsThemAgain) {
    struct Case {
        const char* Delete;
        int FirstId;
    };
    for (const Case& c :
         {Case{"DELETE FROM big WHERE id > 5", 1}, Case{"DELETE FROM big WHERE id <= 4995", 4996}}) {
        SCOPED_TRACE(c.Delete);
        TearDown();
        SetUp();
        MakeBig(5000);
        Show("big");
        ASSERT_TRUE(
            WaitFor("the rows and the count", [&] { return AllRead() && grid->RecordInfo().CountExact; }));
        ASSERT_EQ(grid->RecordInfo().Count, 5000);
        db->Conn().Clone()->Execute(c.Delete, {});
        QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
        ASSERT_TRUE(WaitFor("the last record, counted again", [&] {
            return AllRead() && grid->RecordInfo().CountExact && grid->RecordInfo().Count == 5 &&
                   IndicatorRow() >= 0;
        }));
        EXPECT_EQ(grid->RecordInfo().RecNo, 5);
        EXPECT_EQ(grid->model()->rowCount(), 5);
        EXPECT_EQ(Cell(IndicatorRow(), 0), QString::number(c.FirstId + 4));
        for (int r = 0; r < 5; ++r) EXPECT_EQ(Cell(r, 0), QString::number(c.FirstId + r)) << r;
    }
}

// Faults of a real server under the grid: backends that hang, connections the server ends.
class GridFaultTest : public GridTest {
protected:
    void ShowAllRead(int rows) {
        MakeBig(rows);
        Show("big");
        ASSERT_TRUE(
            WaitFor("the rows and the count", [&] { return AllRead() && grid->RecordInfo().CountExact; }));
    }
    // The rows on screen read and counted, and the record the table waited for current.
    bool Settled() {
        return AllRead() && grid->RecordInfo().CountExact && !table->RecordPending() && IndicatorRow() >= 0;
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, GridFaultTest, ::testing::Values(Engine::Postgres), testenv::EngineName);

// Every backend but the table's own hangs (the reader's, the count's): what the user does
// next returns at once, the new view's rows come on new connections, and the grid closes.
TEST_P(GridFaultTest, HungBackendsHoldUpNeitherANewViewNorTheClose) {
    ShowAllRead(500);
    pgfaults::Stopped hung(pgfaults::OtherBackends(db->Conn(), false));
    ASSERT_TRUE(hung.Any());
    using waitlimit::ReturnsWithin;
    ReturnsWithin("a new filter", std::chrono::seconds(5), [&] {
        table->SetFilter("(grp = '3')");
        table->SetFiltered(true);
    });
    // The reader's and the count's statements for that filter hang in their turn.
    QTest::qWait(300);
    ReturnsWithin("another order", std::chrono::seconds(5), [&] { table->SetDescending(true); });
    ASSERT_TRUE(WaitFor("the rows of the new view and their count", [&] {
        return AllRead() && grid->RecordInfo().CountExact && !table->RecordPending();
    }));
    EXPECT_EQ(Cell(0, 0), "498");
    EXPECT_EQ(grid->RecordInfo().Count, 100);
    EXPECT_EQ(grid->RecordInfo().Error, "");
    // Hung again while reading: the grid and the table close at once all the same.
    ReturnsWithin("a new view", std::chrono::seconds(5), [&] { table->SetFiltered(false); });
    pgfaults::Stopped again(pgfaults::OtherBackends(db->Conn(), false));
    ReturnsWithin("closing the grid and the table", std::chrono::seconds(5), [&] {
        grid.reset();
        source.reset();
        table->Close();
    });
}

// The table's own backend hangs (stopped), as on a scan it cannot finish: Ctrl+End on a
// view without a row identity and a new filter on such a view return at once; once the backend goes on, the
// record the page worker read is current and shown.
TEST_P(GridFaultTest, MovesThatCouldScanDoNotWaitForTheTablesOwnConnection) {
    auto filter = [&] {
        table->SetFilter("(grp = '3')");
        table->SetFiltered(true);
    };
    auto end = [&] { QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier); };
    const struct {
        const char* what;
        const char* table;
        std::function<void()> before, act;
        QString id;  // of the record current then
        std::int64_t recNo;
    } cases[] = {
        {"a filter on a view", "bigview", [] {}, filter, "3", 1},
        {"Ctrl+End on a view", "bigview", [] {}, end, "500", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        MakeBig(500);
        db->Exec("CREATE VIEW bigview AS SELECT * FROM big");
        Show(c.table);
        c.before();
        ASSERT_TRUE(WaitFor("the rows and the count", [&] { return Settled(); }));
        {
            auto rs = db->Conn().Query("SELECT pg_backend_pid()", {});
            ASSERT_TRUE(rs->Next());
            pgfaults::Stopped hung({static_cast<int>(rs->GetParam(0).i)});
            waitlimit::ReturnsWithin(c.what, std::chrono::seconds(3), c.act);
        }
        ASSERT_TRUE(WaitFor("the record read", [&] { return Settled(); }));
        EXPECT_EQ(Cell(IndicatorRow(), 0), c.id);
        EXPECT_EQ(ToQString(table->FieldByName("id").AsString()), c.id);
        EXPECT_EQ(grid->RecordInfo().RecNo, c.recNo);
    }
}

// A filter on a column without an index, where every row that does not pass takes the
// table's own connection 5 s to pass over (a policy of the server's on rows; the reader and
// the count connect as the table's owner, whom it does not hold up): a delete under the
// filter returns at once all the same, and the record that now stands at the deleted
// one's place (the one before, at the end) becomes current where it stood.
TEST_P(GridFaultTest, ADeleteUnderAFilterDoesNotWaitForTheNextRecord) {
    MakeBig(500);
    for (const char* sql : {
             "ALTER TABLE big ADD COLUMN amount NUMERIC",
             "UPDATE big SET amount = grp",
             "CREATE FUNCTION slow_row() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN"
             " PERFORM pg_sleep(5); RETURN true; END $$",
             "ALTER TABLE big ENABLE ROW LEVEL SECURITY",
             "CREATE POLICY slow ON big USING (amount = 3 OR slow_row())",
             "GRANT ALL ON big TO rowferry_pw",
         })
        db->Exec(sql);
    Show("big");
    table->SetFilter("(amount = '3')");
    table->SetFiltered(true);
    ASSERT_TRUE(WaitFor("the rows and the count", [&] { return Settled(); }));
    auto owner = db->Conn().Clone();
    db->Exec("SET ROLE rowferry_pw");
    std::vector<std::string> ids;
    for (int i = 1; i <= 500; ++i) ids.push_back(std::to_string(i));
    const struct {
        const char* what;
        std::function<void()> choose;  // makes the record to delete current
        std::string deleted;
        QString next;
        std::int64_t recNo;
    } cases[] = {
        {"a record in the middle",
         [&] { QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(2, 0)); }, "13", "18", 3},
        {"the last record",
         [&] {
             // Dragged to, then clicked: Ctrl+End would read the last record on that connection.
             DragRowBar(RowBar()->maximum());
             int last = -1;
             ASSERT_TRUE(WaitFor("the last rows", [&] {
                 for (int r = 0; r < grid->model()->rowCount() && AllRead(); ++r)
                     if (Cell(r, 0) == "498") last = r;
                 return last >= 0;
             }));
             QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(last, 0));
         },
         "498", "493", 98},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        ASSERT_TRUE(WaitFor("the record to delete",
                            [&] { return Settled() && table->FieldByName("id").AsString() == c.deleted; }));
        const int row = IndicatorRow();
        waitlimit::ReturnsWithin("Delete", std::chrono::seconds(3), [&] { table->Delete(); });
        ASSERT_TRUE(WaitFor("the record after the delete", [&] { return Settled(); }));
        EXPECT_EQ(IndicatorRow(), c.recNo == 98 ? row - 1 : row);  // at the end, the one before
        EXPECT_EQ(Cell(IndicatorRow(), 0), c.next);
        EXPECT_EQ(ToQString(table->FieldByName("id").AsString()), c.next);
        EXPECT_EQ(grid->RecordInfo().RecNo, c.recNo);
        ids.erase(std::find(ids.begin(), ids.end(), c.deleted));
        std::vector<std::string> stored;
        for (auto rs = owner->Query("SELECT id FROM big ORDER BY id", {}); rs->Next();)
            stored.push_back(std::to_string(rs->GetParam(0).i));
        EXPECT_EQ(stored, ids);
    }
}

// The server ended every connection (as a restart does): Refresh reads the rows and
// counts them on new connections, the table's own included, without a new login.
TEST_P(GridFaultTest, RefreshAfterTheServerEndedTheConnectionsShowsTheRows) {
    ShowAllRead(500);
    db->Conn().Execute("DELETE FROM big WHERE id <= 10", {});
    auto admin = db->Conn().Clone();
    pgfaults::TerminateOthers(*admin);
    table->Refresh();  // the navigator's Refresh
    ASSERT_TRUE(WaitFor("the rows and the count", [&] {
        return AllRead() && grid->RecordInfo().CountExact && grid->RecordInfo().Count == 490;
    }));
    EXPECT_EQ(Cell(0, 0), "11");
    EXPECT_EQ(grid->RecordInfo().Error, "");
}

// A read that the server's end broke: its rows show as failed (not as loading) and the
// status says why in plain words; the next scroll reads them on a new connection.
TEST_P(GridFaultTest, AFailedReadIsShownAndTheNextScrollReadsAgain) {
    ShowAllRead(5000);
    QScrollBar* bar = RowBar();
    ASSERT_NE(bar, nullptr);
    // The last rows, not read yet: the reader's statement for them waits for a lock that
    // the table's own connection holds, where the server shows it running; then the
    // server ends it. (A fixed wait could end the connection before the statement was
    // sent, and the reader would rightly read on a new one without a failure.)
    db->Conn().Execute("BEGIN", {});
    db->Conn().Execute("LOCK TABLE big IN ACCESS EXCLUSIVE MODE", {});
    QTest::keyClick(grid.get(), Qt::Key_End, Qt::ControlModifier);
    QTest::qWait(300);  // a read-ahead that End replaced has stopped by now
    const bool waiting = !pgfaults::WhenRunning(db->Conn()).empty();
    pgfaults::TerminateOthers(db->Conn());
    db->Conn().Execute("ROLLBACK", {});
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(WaitFor("the failure", [&] { return !grid->RecordInfo().Error.isEmpty(); }));
    EXPECT_TRUE(grid->RecordInfo().Error.startsWith("The connection to the server was lost: "))
        << grid->RecordInfo().Error.toStdString();
    EXPECT_EQ(Indicator(0), "!");
    EXPECT_EQ(Cell(0, 1), "");
    DragRowBar(bar->maximum() / 2);
    ASSERT_TRUE(WaitFor("the rows read again", [&] { return AllRead(); }));
    EXPECT_EQ(grid->RecordInfo().Error, "");
    EXPECT_GT(Cell(0, 0).toInt(), 1000);
}

}  // namespace
