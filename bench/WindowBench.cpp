// The main window's benchmark: the real window, offscreen, opens a generated table
// through its menus, and each operation is timed from the user's click or key to the
// paint that shows the rows it asked for. Beside each figure, the same work through the
// data layer alone (a TTable of its own on the same database).
//
//   rowferry_window_bench --dir DIR [--sqlite-rows N] [--huge-rows N]
//                         [--pg-conn CONNINFO --pg-rows N] [--out FILE] [--grab FOLDER]
//
// --sqlite-rows: the benchmark's table of 8 columns (default 10,000,000; generated once
// into DIR and reused). --huge-rows: a narrow table (id, name) of that many rows, for the
// question whether the last row of a table past an item view's pixel range can be shown
// (0: skipped). --pg-rows: the benchmark's table on that PostgreSQL server (regenerated).
// --grab: a picture of the window after each operation, saved in FOLDER.
#include <sqlite3.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "AppCore.h"
#include "AppSettings.h"
#include "BenchCommon.h"
#include "BenchRows.h"
#include "DBGcheater.h"
#include "Session.h"
#include "Table.h"
#include "TdlgMain.h"
#include "WindowDriver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TOptions {
    std::string Dir, PgConn, Out, Grab;
    std::int64_t SqliteRows = 10000000, HugeRows = 0, PgRows = 0;
};

struct TFigure {
    std::string Engine, Operation;
    std::int64_t Rows = 0;
    double Window = -1, DataLayer = -1, Target = 0;
    double RssMb = 0;  // the process's resident memory once the rows were shown
    std::string Note;

    std::string Verdict() const {
        if (Window < 0) return "ERROR";
        if (Target <= 0) return "-";
        return Window < Target ? "met" : "MISSED";
    }
};

double ProcStatusMb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    }
    return 0;
}

// A narrow table of n rows (id 1..n, a short name), made once.
void GenerateNarrowSqlite(const std::string& path, std::int64_t n) {
    const std::string temp = path + ".part";
    fs::remove(temp);
    sqlite3* db = nullptr;
    if (sqlite3_open(temp.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + temp);
    const std::string sql =
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(n) + ") INSERT INTO t SELECT x, 'row ' || x FROM n;";
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("generating: ") + (error ? error : "?"));
    fs::rename(temp, path);
}

// The window and the clock of its paints.
class TWindowBench : public QObject {
public:
    explicit TWindowBench(TOptions o) : o_(std::move(o)) {}

    int Run() {
        fs::create_directories(o_.Dir);
        WriteAliases();
        IniFileName = o_.Dir + "/window-bench.INI";
        fs::remove(IniFileName);
        TSession::Default().SetAliasesFile(o_.Dir + "/window-aliases.ini");

        if (o_.SqliteRows > 0) {
            const std::string db = SqlitePath(o_.SqliteRows);
            if (!fs::exists(db)) {
                std::cerr << "window bench: generating " << o_.SqliteRows << " SQLite rows in " << db << "\n";
                bench::GenerateSqlite(db, o_.SqliteRows);
            }
            RunTable("SQLite", "W_SQ", o_.SqliteRows, true);
        }
        if (o_.HugeRows > 0) {
            const std::string db = o_.Dir + "/window-narrow-" + std::to_string(o_.HugeRows) + ".db";
            if (!fs::exists(db)) {
                std::cerr << "window bench: generating " << o_.HugeRows << " narrow SQLite rows in " << db
                          << "\n";
                GenerateNarrowSqlite(db, o_.HugeRows);
            }
            RunTable("SQLite, narrow", "W_HUGE", o_.HugeRows, false);
        }
        if (!o_.PgConn.empty() && o_.PgRows > 0) {
            std::cerr << "window bench: generating " << o_.PgRows << " PostgreSQL rows\n";
            bench::GeneratePostgres(o_.PgConn, o_.PgRows);
            RunTable("PostgreSQL", "W_PG", o_.PgRows, false);
        }
        Print();
        for (const TFigure& f : figures_)
            if (f.Window < 0) return 1;
        return 0;
    }

private:
    std::string SqlitePath(std::int64_t n) const { return o_.Dir + "/sqlite-" + std::to_string(n) + ".db"; }

    void WriteAliases() {
        std::ofstream f(o_.Dir + "/window-aliases.ini");
        f << "[W_SQ]\nDriver=SQLITE\nPath=" << SqlitePath(o_.SqliteRows) << "\n";
        f << "[W_HUGE]\nDriver=SQLITE\nPath=" << o_.Dir << "/window-narrow-" << o_.HugeRows << ".db\n";
        if (!o_.PgConn.empty()) f << "[W_PG]\nDriver=POSTGRESQL\nConnection=" << o_.PgConn << "\n";
    }

    // --- The data layer alone ---

    struct TDataLayerTimes {
        double First = -1, Last = -1, Descending = -1, Ascending = -1;
        double FilterValue = -1, FilterPrefix = -1, FilterOff = -1, FilterUnindexed = -1,
               FilterPrefixSorted = -1;
    };

    // fullSet: also the orders and the filters (the benchmark's own table).
    static TDataLayerTimes DataLayer(const std::string& alias, std::int64_t n, int visibleRows,
                                     bool fullSet) {
        TDataLayerTimes t;
        TDatabase db;
        db.SetDatabaseName("bench-data-layer");
        db.SetAliasName(alias);
        db.Open();
        TTable table;
        table.SetDatabaseName("bench-data-layer");
        table.SetTableName(bench::TableName);
        auto time = [](const std::function<void()>& work) {
            const auto t0 = Clock::now();
            work();
            return bench::SecondsSince(t0);
        };
        // The grid's rows of the present view, read through its page worker.
        std::unique_ptr<bench::TBenchRows> reader;
        auto rows = [&](std::int64_t from) {
            if (!reader)
                reader = std::make_unique<bench::TBenchRows>(table, db.Connection());
            else
                reader->NewView(table);
            reader->Rows(from, std::min<std::int64_t>(visibleRows, n - from));
        };
        t.First = time([&] {
            table.Open();
            rows(0);
        });
        t.Last = time([&] { table.Last(); });
        if (!fullSet) return t;
        t.Descending = time([&] {
            table.SetDescending(true);
            rows(0);
        });
        t.Ascending = time([&] {
            table.SetDescending(false);
            rows(0);
        });
        // As the filter bar applies a filter: off first, then the new expression; the
        // first rows that pass.
        auto filter = [&](const std::string& expression) {
            return time([&] {
                table.SetFiltered(false);
                if (!expression.empty()) {
                    table.SetFilter(expression);
                    table.SetFiltered(true);
                }
                rows(0);
            });
        };
        t.FilterValue = filter(FilterValueExpression);
        t.FilterPrefix = filter(FilterPrefixExpression);
        t.FilterOff = filter("");
        t.FilterUnindexed = filter(FilterUnindexedExpression);
        table.SetIndexName(FilterField);
        t.FilterPrefixSorted = filter(FilterSortedPrefixExpression);
        return t;
    }

    // The seconds to read visibleRows rows from row `from` of a table opened (and its first
    // page read) beforehand.
    static double DataLayerRowsAt(const std::string& alias, std::int64_t from, int visibleRows) {
        TDatabase db;
        db.SetDatabaseName("bench-data-layer-at");
        db.SetAliasName(alias);
        db.Open();
        TTable table;
        table.SetDatabaseName("bench-data-layer-at");
        table.SetTableName(bench::TableName);
        table.Open();
        bench::TBenchRows reader(table, db.Connection());
        reader.Rows(0, visibleRows);
        const auto t0 = Clock::now();
        reader.Rows(from, visibleRows, +1);
        return bench::SecondsSince(t0);
    }

    // What the filter operations commit: a value and prefixes in the box of the indexed
    // column category (EQ), and a name that no row has in the unindexed column name.
    static constexpr char FilterField[] = "category";
    static constexpr char FilterValue[] = "cat_07";
    static constexpr char FilterPrefix[] = "cat_1*";
    static constexpr char FilterSortedPrefix[] = "cat_2*";
    static constexpr char FilterUnindexedValue[] = "Name zzzzzzzz";
    static constexpr char FilterValueExpression[] = "(category = 'cat_07')";
    static constexpr char FilterPrefixExpression[] = "(category = 'cat_1*')";
    static constexpr char FilterSortedPrefixExpression[] = "(category = 'cat_2*')";
    static constexpr char FilterUnindexedExpression[] = "(name = 'Name zzzzzzzz')";

    // --- The window ---

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A paint that begins while the rows asked for are there shows them.
        if (event->type() == QEvent::Paint && watched == grid_->viewport()) {
            painted_ = true;
            if (expected_ && expected_()) shown_ = true;
        }
        return false;
    }

    // Runs action, then the event loop until a paint of the grid has shown what expect
    // says; the seconds from the action's start, or -1 after timeoutSeconds. answered, when
    // given, gets the seconds until the window painted anything at all after the action:
    // how long it did not answer.
    double TimeUntilShown(const std::function<void()>& action, std::function<bool()> expect,
                          double timeoutSeconds = 60, double* answered = nullptr) {
        shown_ = false;
        expected_ = std::move(expect);
        const auto t0 = Clock::now();
        action();
        actionSeconds_ = bench::SecondsSince(t0);
        grid_->viewport()->update();
        painted_ = false;
        while (!shown_ && bench::SecondsSince(t0) < timeoutSeconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            if (answered && painted_ && *answered < 0) *answered = bench::SecondsSince(t0);
        }
        const double seconds = bench::SecondsSince(t0);
        expected_ = nullptr;
        return shown_ ? seconds : -1;
    }

    // The id the grid shows in the first column of a row, or -1 while it has none.
    std::int64_t IdAt(int row) const {
        const QAbstractItemModel* m = grid_->model();
        bool ok = false;
        const std::int64_t id = m->data(m->index(row, 0)).toString().toLongLong(&ok);
        return ok ? id : -1;
    }
    // Whether the rows in view show ids that run on from the first one, and the first is
    // in the range wanted.
    bool ShowsIds(std::int64_t low, std::int64_t high, bool descending = false) const {
        const int top = grid_->rowAt(0);
        if (top < 0) return false;
        const std::int64_t first = IdAt(top);
        if (first < low || first > high) return false;
        const int bottom = grid_->rowAt(grid_->viewport()->height() - 1);
        const int last = bottom < 0 ? grid_->model()->rowCount() - 1 : bottom;
        return IdAt(last) == first + (descending ? -1 : 1) * (last - top);
    }
    bool ShowsLastId(std::int64_t n) const {
        const int bottom = grid_->rowAt(grid_->viewport()->height() - 1);
        const int last = bottom < 0 ? grid_->model()->rowCount() - 1 : bottom;
        return last >= 0 && IdAt(last) == n && IdAt(grid_->rowAt(0)) > 0;
    }

    // Whether the grid shows rows and the category (data column 2) of each row in view
    // passes.
    bool ShowsCategories(const std::function<bool(const QString&)>& passes) const {
        const int top = grid_->rowAt(0);
        if (top < 0) return false;
        const int bottom = grid_->rowAt(grid_->viewport()->height() - 1);
        const int last = bottom < 0 ? grid_->model()->rowCount() - 1 : bottom;
        const QAbstractItemModel* m = grid_->model();
        for (int row = top; row <= last; ++row) {
            if (IdAt(row) < 0 || !passes(m->data(m->index(row, 2)).toString())) return false;
        }
        return true;
    }
    bool ShowsNoRows() const { return grid_->model()->rowCount() == 0; }

    void Record(const std::string& engine, const std::string& op, std::int64_t rows, double window,
                double dataLayer, double target, std::string note = {}) {
        TFigure f{engine, op, rows, window, dataLayer, target, ProcStatusMb("VmRSS:"), std::move(note)};
        if (!o_.Grab.empty() && window_) {
            // What the user saw at that moment, to look at.
            std::string name = engine + " " + std::to_string(rows) + " " + op.substr(0, op.find(':'));
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
            window_->grab().save(QString::fromStdString(o_.Grab + "/" + name + ".png"));
        }
        std::cerr << "window bench: " << engine << " " << rows << " " << op << ": " << window
                  << " s (data layer " << dataLayer << " s), RSS " << f.RssMb << " MB\n";
        figures_.push_back(std::move(f));
    }

    void ClickMenu(TdlgMain& window, const QStringList& path, double* seconds,
                   const std::function<bool()>& expect) {
        // Everything but the last click is the user finding the item, not the work.
        QStringList menus = path;
        const QString last = menus.takeLast();
        QMenuBar* bar = window.menuBar();
        QAction* item = windriver::FindIn(bar->actions(), menus.front());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
        for (qsizetype i = 1; i <= menus.size(); ++i) {
            QMenu* menu = item->menu();
            windriver::WaitFor([menu] { return menu->isVisible(); });
            item = windriver::FindIn(menu->actions(), i < menus.size() ? menus[i] : last);
            if (i < menus.size()) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            } else {
                *seconds = TimeUntilShown(
                    [&] { QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center()); },
                    expect);
            }
        }
        windriver::Activate(window);
    }

    QScrollBar* RowBar() const {
        for (QScrollBar* b : grid_->findChildren<QScrollBar*>())
            if (b->orientation() == Qt::Vertical && b->isVisible()) return b;
        throw std::runtime_error("the grid shows no vertical scroll bar");
    }

    // Drags the handle of the grid's vertical scroll bar (the one shown) from where it is
    // to the middle of its groove.
    void DragScrollBarToMiddle() {
        QScrollBar* bar = RowBar();
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const QRect handle =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        const QRect groove =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
        const QPoint from = handle.center();
        const QPoint to(from.x(), groove.center().y());
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        QTest::mouseMove(bar, (from + to) / 2);
        QTest::mouseMove(bar, to);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    }

    void RunTable(const std::string& engine, const std::string& alias, std::int64_t n, bool fullSet) {
        const TDataLayerTimes dl = DataLayer(alias, n, 20, fullSet);
        TdlgMain window;
        window_ = &window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) throw std::runtime_error("the window was not shown");
        grid_ = window.findChild<TDBGcheater*>("DataGrid");
        grid_->viewport()->installEventFilter(this);
        windriver::ChooseMenu(window, {"Aliases", "Find DB Aliases"});
        windriver::ChooseMenu(window, {"Aliases", "Select Alias", QString::fromStdString(alias)});

        // The first choice of a table pays once for what the process has not done before
        // (the grid's first paint of rows, the filter bar's first boxes, the table's first
        // statements); the second is what choosing a table costs from then on.
        for (const bool again : {false, true}) {
            double first = -1;
            ClickMenu(window, {"Table", bench::TableName}, &first, [&] { return ShowsIds(1, 1); });
            Record(engine,
                   again ? "first rows painted after choosing the table again"
                         : "first rows painted after choosing the table the first time",
                   n, first, dl.First, 0.1,
                   "of which the click's handler on the GUI thread " + std::to_string(actionSeconds_) + " s");
        }

        if (fullSet) {
            auto* za = window.findChild<QToolButton*>("btnZ_A");
            auto* az = window.findChild<QToolButton*>("btnA_Z");
            const double down = TimeUntilShown([&] { QTest::mouseClick(za, Qt::LeftButton); },
                                               [&] { return ShowsIds(n, n, true); });
            Record(engine, "Z-A: first rows painted", n, down, dl.Descending, 0.1);
            const double up = TimeUntilShown([&] { QTest::mouseClick(az, Qt::LeftButton); },
                                             [&] { return ShowsIds(1, 1); });
            Record(engine, "A-Z: first rows painted", n, up, dl.Ascending, 0.1);
        }

        grid_->setFocus();
        const double end =
            TimeUntilShown([&] { QTest::keyClick(grid_, Qt::Key_End); }, [&] { return ShowsLastId(n); });
        Record(
            engine, "End: last record painted", n, end, dl.Last, 0.1,
            "the scroll bar's range then " + std::to_string(RowBar()->maximum()) + ", the last row in view");

        if (fullSet) {
            const double middle = TimeUntilShown([&] { DragScrollBarToMiddle(); },
                                                 [&] { return ShowsIds(n / 2 - n / 20, n / 2 + n / 20); });
            // The data layer reads the very rows the drag showed, not the exact middle.
            const std::int64_t landed = IdAt(grid_->rowAt(0));
            Record(engine, "scroll bar dragged to the middle, rows painted", n, middle,
                   DataLayerRowsAt(alias, landed - 1, 20), 0.5,
                   "the drag showed the rows from id " + std::to_string(landed));
            RunFilters(window, engine, n, dl);
        }
        window_ = nullptr;
        grid_ = nullptr;
    }

    // Values committed in the filter boxes with Enter (typing them is not timed), and
    // Reset, each timed to the paint that shows the rows it asked for; from the first rows
    // in the order of the row id.
    void RunFilters(TdlgMain& window, const std::string& engine, std::int64_t n, const TDataLayerTimes& dl) {
        grid_->setFocus();
        TimeUntilShown([&] { QTest::keyClick(grid_, Qt::Key_Home, Qt::ControlModifier); },
                       [&] { return ShowsIds(1, 1); });
        windriver::ChooseMenu(window, {"Filters", "EQ   ="});
        auto commit = [&](const char* field, const QString& value, std::function<bool()> expect,
                          double* answered = nullptr) {
            QComboBox* box = nullptr;
            for (QComboBox* b : window.findChild<QWidget*>("pnlFilters")->findChildren<QComboBox*>())
                if (b->accessibleName() == field) box = b;
            if (!box) throw std::runtime_error(std::string("no filter box under ") + field);
            QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, value);
            return TimeUntilShown([&] { QTest::keyClick(box, Qt::Key_Return); }, std::move(expect), 60,
                                  answered);
        };
        auto categories = [&](const char* prefix) {
            const QString p = QString(prefix).chopped(1);
            return [this, p] { return ShowsCategories([&p](const QString& c) { return c.startsWith(p); }); };
        };
        auto* reset = window.findChild<QToolButton*>("btnFReset");
        auto resetTo = [&](std::function<bool()> expect) {
            return TimeUntilShown([&] { QTest::mouseClick(reset, Qt::LeftButton); }, std::move(expect));
        };

        const double value = commit(FilterField, FilterValue, [&] {
            return ShowsCategories([](const QString& c) { return c == FilterValue; });
        });
        Record(engine, "filter EQ value, indexed text column: first rows painted", n, value, dl.FilterValue,
               0.1);
        const double prefix = commit(FilterField, FilterPrefix, categories(FilterPrefix));
        Record(engine, "filter EQ prefix, indexed text column: first rows painted", n, prefix,
               dl.FilterPrefix, 0.1,
               "in the row id's order SQLite reads the prefix's range from the column's index and sorts "
               "its rows by id");
        const double off = resetTo([&] { return ShowsIds(1, 1); });
        Record(engine, "filter Reset: unfiltered first rows painted", n, off, dl.FilterOff, 0.1);

        double answered = -1;
        const double unindexed = commit(
            "name", FilterUnindexedValue, [&] { return ShowsNoRows(); }, &answered);
        // No target names an unindexed filter's time; that the window answers meanwhile is
        // the GUI thread's own figure (bench/run.sh: grid_step), not this one.
        Record(engine, "filter EQ on an unindexed text column, no row passes: the window answers", n,
               answered, 0, 0,
               "the commit returned and the grid painted (its rows loading) while the scan goes on");
        Record(engine, "filter EQ on an unindexed text column, no row passes: empty grid painted", n,
               unindexed, dl.FilterUnindexed, 0, "the time of the scan that finds no row");
        resetTo([&] { return ShowsIds(1, 1); });

        // Sorted by the filtered column (a click on its title), as a prefix search is used.
        QHeaderView* titles = grid_->horizontalHeader();
        const int column = 2;
        TimeUntilShown(
            [&] {
                QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                                  QPoint(titles->sectionViewportPosition(column) + 5, titles->height() / 2));
            },
            categories("cat_00*"));
        const double sorted = commit(FilterField, FilterSortedPrefix, categories(FilterSortedPrefix));
        Record(engine, "filter EQ prefix, table sorted by that column: first rows painted", n, sorted,
               dl.FilterPrefixSorted, 0.1);
        resetTo(categories("cat_00*"));
    }

    void Print() {
        std::ostringstream md;
        md << "| engine | operation | rows | window s | data layer s | target | result | RSS MB |\n"
           << "|---|---|---:|---:|---:|---|---|---:|\n";
        for (const TFigure& f : figures_) {
            char line[512];
            std::snprintf(line, sizeof line, "| %s | %s | %lld | %.4f | %.4f | %s | %s | %.0f |\n",
                          f.Engine.c_str(), f.Operation.c_str(), static_cast<long long>(f.Rows), f.Window,
                          f.DataLayer,
                          f.Target > 0 ? ("< " + std::to_string(f.Target).substr(0, 3) + " s").c_str() : "-",
                          f.Verdict().c_str(), f.RssMb);
            md << line;
        }
        md << "\nPeak resident memory of the whole run: " << static_cast<long>(ProcStatusMb("VmHWM:"))
           << " MB (target: under 300 MB at any scroll position).\n";
        for (const TFigure& f : figures_)
            if (!f.Note.empty())
                md << "- " << f.Engine << " " << f.Rows << ", " << f.Operation << ": " << f.Note << "\n";
        md << "\nwindow s: from the click or key to the end of the first paint of the grid that shows "
              "the rows asked for (offscreen). data layer s: the same rows through a TTable of its own.\n";
        std::cout << md.str();
        if (!o_.Out.empty()) std::ofstream(o_.Out) << md.str();
    }

    TOptions o_;
    std::vector<TFigure> figures_;
    double actionSeconds_ = 0;  // how long the last timed action itself took (the GUI thread's part)
    TDBGcheater* grid_ = nullptr;
    TdlgMain* window_ = nullptr;
    std::function<bool()> expected_;
    bool shown_ = false;
    bool painted_ = false;  // the grid painted since the action
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--dir")
            o.Dir = v;
        else if (a == "--sqlite-rows")
            o.SqliteRows = std::stoll(v);
        else if (a == "--huge-rows")
            o.HugeRows = std::stoll(v);
        else if (a == "--pg-conn")
            o.PgConn = v;
        else if (a == "--pg-rows")
            o.PgRows = std::stoll(v);
        else if (a == "--out")
            o.Out = v;
        else if (a == "--grab")
            o.Grab = v;
        else
            throw std::runtime_error("unknown option " + a);
    }
    if (o.Dir.empty()) throw std::runtime_error("--dir is needed");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        TOptions options = ParseOptions(argc, argv);
        int qtArgc = 1;
        TRowferryApplication app(qtArgc, argv);
        return TWindowBench(std::move(options)).Run();
    } catch (const std::exception& e) {
        std::cerr << "rowferry_window_bench: " << e.what() << "\n";
        return 1;
    }
}
