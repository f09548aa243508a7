// The grid's operations, each in a process of its own: the real grid (TDBGcheater)
// offscreen on a TTable, or the grid's page worker and the background count alone. The
// clock covers what the user waits for: from the action (opening, a key, the scroll bar)
// until the rows it brings are on screen and painted.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "BenchCommon.h"
#include "DBGcheater.h"
#include "DataSource.h"
#include "PageWorker.h"
#include "Session.h"
#include "Table.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

void Report(double seconds, std::int64_t rows, const std::string& check) {
    std::printf("seconds=%.6f rows=%lld check=%s\n", seconds, static_cast<long long>(rows), check.c_str());
    std::fflush(stdout);
}

// CPU seconds of the calling thread: a step's own work, without the time the system gave
// the core to other threads meanwhile.
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string Ms(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fms", seconds * 1000);
    return buf;
}

// The application, clocking the thread CPU time spent drawing: every paint and update
// request that reaches a widget (the outermost one only, as they nest), so that a step
// of the GUI thread splits into the toolkit's drawing and the rest, our own code.
class TPaintClock : public QApplication {
public:
    using QApplication::QApplication;
    double PaintCpu = 0;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool drawing = event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest ||
                             event->type() == QEvent::UpdateLater;
        if (!drawing || depth_ > 0) return QApplication::notify(receiver, event);
        ++depth_;
        const double c0 = ThreadCpu();
        const bool done = QApplication::notify(receiver, event);
        PaintCpu += ThreadCpu() - c0;
        --depth_;
        return done;
    }

private:
    int depth_ = 0;
};

// Handles events until pred holds; throws after limit seconds.
template <class Pred>
void Until(const char* what, Pred pred, double limit = 120) {
    const auto t0 = Clock::now();
    while (!pred()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (SecondsSince(t0) > limit) throw std::runtime_error(std::string("timed out waiting for ") + what);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A grid of the window's size on the table, offscreen.
struct TGridBench {
    TTable& Table;
    TDataSource Source;
    TDBGcheater Grid;

    explicit TGridBench(TTable& table) : Table(table), Source(&table) {
        Grid.resize(800, 520);
        Grid.SetDataSource(&Source);
        Grid.show();
    }

    bool AllRead() {
        QAbstractItemModel* m = Grid.model();
        if (m->rowCount() == 0) return false;
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->headerData(r, Qt::Vertical).toString() == QString::fromUtf8("\u2026")) return false;
        return true;
    }
    // Rows on screen, then painted.
    void Shown(const char* what) {
        Until(what, [&] { return AllRead(); });
        Grid.viewport()->repaint();
    }
    QString Cell(int r, int c) { return Grid.model()->index(r, c).data().toString(); }
    int IndicatorRow() {
        for (int r = 0; r < Grid.model()->rowCount(); ++r) {
            const QString mark = Grid.model()->headerData(r, Qt::Vertical).toString();
            if (!mark.isEmpty() && mark != QString::fromUtf8("\u2026")) return r;
        }
        return -1;
    }
    QScrollBar* RowBar() {
        for (QScrollBar* bar : Grid.findChildren<QScrollBar*>())
            if (bar->orientation() == Qt::Vertical && bar->isVisible()) return bar;
        throw std::runtime_error("no row scroll bar");
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods), release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(&Grid, &press);
        QApplication::sendEvent(&Grid, &release);
    }
    void WaitForCount() {
        Until("the count", [&] { return Grid.RecordInfo().CountExact; });
    }
    std::string First() { return Cell(0, 0).toStdString(); }
};

// The longest step on the GUI thread of a drag: in wall time, in the thread's CPU time,
// and split into drawing (the toolkit's paints) and our own code.
struct TSteps {
    double Longest = 0, LongestCpu = 0;
    double LongestPaint = 0, LongestOwn = 0;  // CPU: the most of either in one step
    double OwnOfLongestCpu = 0;               // CPU: our own part of the longest CPU step
};

// A drag of the scroll bar's handle from the top to the bottom in steps of 16 ms, with
// the slider held down as the user's mouse holds it; then back to position `last`.
// Gives the steps on the GUI thread (moving the slider and handling every event that
// came in meanwhile) and the time from the last step to its rows on screen.
void Drag(TGridBench& g, int steps, int last, TSteps& st, double& arrival) {
    auto& clock = static_cast<TPaintClock&>(*QCoreApplication::instance());
    QScrollBar* bar = g.RowBar();
    bar->setSliderDown(true);
    st = {};
    auto step = [&](const std::function<void()>& f) {
        const auto t0 = Clock::now();
        const double c0 = ThreadCpu(), p0 = clock.PaintCpu;
        f();
        const double cpu = ThreadCpu() - c0, paint = clock.PaintCpu - p0;
        st.Longest = std::max(st.Longest, SecondsSince(t0));
        if (cpu > st.LongestCpu) st.LongestCpu = cpu, st.OwnOfLongestCpu = cpu - paint;
        st.LongestPaint = std::max(st.LongestPaint, paint);
        st.LongestOwn = std::max(st.LongestOwn, cpu - paint);
    };
    for (int i = 0; i <= steps; ++i) {
        const auto next = Clock::now() + std::chrono::milliseconds(16);
        const int v = i == steps ? last : static_cast<int>(static_cast<double>(bar->maximum()) * i / steps);
        step([&] {
            bar->setSliderPosition(v);
            QCoreApplication::processEvents();
        });
        while (Clock::now() < next) {
            step([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    const auto t0 = Clock::now();
    bar->setSliderDown(false);
    g.Shown("the rows of the last position");
    arrival = SecondsSince(t0);
}

// A plain item view over a model of n empty rows: whether scrolling to the bottom shows
// the last row (the view's pixel positions are int).
class TEmptyRows : public QAbstractTableModel {
public:
    explicit TEmptyRows(int n) : n_(n) {}
    int rowCount(const QModelIndex& p = QModelIndex()) const override { return p.isValid() ? 0 : n_; }
    int columnCount(const QModelIndex& p = QModelIndex()) const override { return p.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex&, int) const override { return {}; }

private:
    int n_;
};

bool PlainViewShowsLastRow(int n) {
    TEmptyRows model(n);
    QTableView view;
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(30);
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    QCoreApplication::processEvents();
    view.scrollToBottom();
    QCoreApplication::processEvents();
    const QModelIndex bottom = view.indexAt(QPoint(5, view.viewport()->height() - 5));
    const QModelIndex last = model.index(n - 1, 0);
    return bottom.isValid() && bottom.row() == n - 1 &&
           view.visualRect(last).intersects(view.viewport()->rect());
}

}  // namespace

bool IsGridOperation(const std::string& op) {
    return op.rfind("grid_", 0) == 0 || op.rfind("reader_", 0) == 0 || op == "count_cancel" ||
           op == "overflow";
}

int RunGridOperation(const std::string& op, const std::map<std::string, std::string>& options, TTable& table,
                     TDatabase& db) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "rowferry_bench";
    static char* argv[] = {name, nullptr};
    TPaintClock app(argc, argv);
    const std::string index = options.count("index") ? options.at("index") : std::string();

    if (op == "overflow") {
        // A plain item view of rows 30 pixels high, around the row count whose pixel
        // height passes the largest int (71,582,788 rows): does it scroll to its last row?
        std::string shown;
        int firstFailing = 0;
        const auto t0 = Clock::now();
        for (int n : {50000000, 71000000, 72000000, 100000000}) {
            const bool ok = PlainViewShowsLastRow(n);
            shown += (shown.empty() ? "" : ",") + std::to_string(n / 1000000) +
                     "M:" + (ok ? "last_row_shown" : "NOT_shown");
            if (!ok && !firstFailing) firstFailing = n;
        }
        Report(SecondsSince(t0), firstFailing, shown);
        return 0;
    }

    if (op == "count_cancel") {
        // Cancels of a running count, at several moments of its run: the longest.
        table.Open();
        double longest = 0;
        int cancelled = 0;
        for (int i = 0; i < 12; ++i) {
            bool done = false;
            table.StartRowCount([&done](std::int64_t, std::uint64_t) { done = true; });
            std::this_thread::sleep_for(std::chrono::milliseconds(i < 4 ? i : 20 * i));
            const auto t0 = Clock::now();
            table.CancelRowCount();
            longest = std::max(longest, SecondsSince(t0));
            cancelled += done ? 0 : 1;
        }
        Report(longest, cancelled, "longest_cancel=" + Ms(longest));
        return 0;
    }

    if (op == "reader_step" || op == "reader_arrival") {
        // The page worker alone: a request every 16 ms from the top to the middle.
        table.Open();
        if (!index.empty()) table.SetIndexName(index);
        std::int64_t n = -1;
        table.StartRowCount([&n](std::int64_t c, std::uint64_t) { n = c; });
        while (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::atomic<int> changes{0};
        TPageWorker reader(db.Connection(), [&changes] { ++changes; });
        TViewSpec spec = table.ViewSpec();
        spec.Count = n;
        reader.SetView(spec);
        const int visible = 30, steps = 60;
        double longest = 0;
        std::int64_t first = 0;
        for (int i = 0; i <= steps; ++i) {
            first = n / 2 * i / steps;
            const auto t0 = Clock::now();
            reader.Request(first, visible, +1);
            auto st = reader.State();
            for (int r = 0; r < visible; ++r) (void)st->Row(first + r);
            longest = std::max(longest, SecondsSince(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        const auto t0 = Clock::now();
        for (;;) {
            const auto t1 = Clock::now();
            auto st = reader.State();
            bool all = true;
            for (int r = 0; r < visible && all; ++r) all = st->Row(first + r) != nullptr;
            longest = std::max(longest, SecondsSince(t1));
            if (all) break;
            if (SecondsSince(t0) > 120) throw std::runtime_error("the reader's rows never came");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double arrival = SecondsSince(t0);
        auto st = reader.State();
        std::uint64_t anchor = 0;
        const TTableRow* row = st->Row(first, &anchor);
        Report(op == "reader_step" ? longest : arrival, visible,
               "longest_call=" + Ms(longest) + ",arrival=" + Ms(arrival) +
                   ",first_id=" + row->Values[0].Text + (anchor ? ",placed_by_estimate" : ",exact"));
        return 0;
    }

    // The grid on the table.
    TGridBench g(table);
    if (op == "grid_open") {
        const auto t0 = Clock::now();
        table.Open();
        if (!index.empty()) table.SetIndexName(index);
        g.Shown("the first rows");
        const double s = SecondsSince(t0);
        Report(s, g.Grid.model()->rowCount(), "first_id=" + g.First());
        return 0;
    }
    table.Open();
    if (!index.empty()) table.SetIndexName(index);
    g.Shown("the first rows");

    if (op == "grid_end") {
        // Right after the first rows: the count may still be running.
        const bool counted = g.Grid.RecordInfo().CountExact;
        const auto t0 = Clock::now();
        g.Key(Qt::Key_End, Qt::ControlModifier);
        Until("the last record", [&] { return g.AllRead() && g.IndicatorRow() >= 0; });
        g.Grid.viewport()->repaint();
        const double s = SecondsSince(t0);
        Report(s, 1,
               "last_id=" + g.Cell(g.IndicatorRow(), 0).toStdString() +
                   (counted ? ",counted_before" : ",before_the_count"));
    } else if (op == "grid_middle") {
        g.WaitForCount();
        QScrollBar* bar = g.RowBar();
        const auto t0 = Clock::now();
        bar->setSliderDown(true);
        bar->setSliderPosition(bar->maximum() / 2);
        bar->setSliderDown(false);
        g.Shown("the middle rows");
        const double s = SecondsSince(t0);
        Report(s, g.Grid.model()->rowCount(),
               "top=" + std::to_string(bar->value()) + ",first_id=" + g.First());
    } else if (op == "grid_order") {
        // A-Z then Z-A: the same index, descending.
        const auto t0 = Clock::now();
        table.SetDescending(true);
        g.Shown("the rows in the new order");
        const double s = SecondsSince(t0);
        Report(s, g.Grid.model()->rowCount(), "first_id=" + g.First());
    } else if (op == "grid_step" || op == "grid_own_step" || op == "grid_arrival") {
        g.WaitForCount();
        TSteps st;
        double arrival = 0;
        const int last = g.RowBar()->maximum() / 2;
        Drag(g, 120, last, st, arrival);
        // What painting the grid alone costs here (the toolkit's drawing, no database).
        std::vector<double> paints;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            g.Grid.viewport()->repaint();
            paints.push_back(SecondsSince(t0));
        }
        std::sort(paints.begin(), paints.end());
        Report(op == "grid_step"       ? st.Longest
               : op == "grid_own_step" ? st.LongestOwn
                                       : arrival,
               g.Grid.model()->rowCount(),
               "longest_step=" + Ms(st.Longest) + ",longest_step_cpu=" + Ms(st.LongestCpu) + "(own " +
                   Ms(st.OwnOfLongestCpu) + "),longest_own_cpu=" + Ms(st.LongestOwn) +
                   ",longest_paint_cpu=" + Ms(st.LongestPaint) + ",arrival=" + Ms(arrival) +
                   ",one_repaint=" + Ms(paints[2]) + ",first_id=" + g.First());
    } else if (op == "grid_memory") {
        // Rows on screen at 40 places across the table, each waited for.
        g.WaitForCount();
        QScrollBar* bar = g.RowBar();
        const auto t0 = Clock::now();
        for (int i = 0; i <= 40; ++i) {
            bar->setSliderPosition(
                static_cast<int>(static_cast<double>(bar->maximum()) * ((i * 7) % 41) / 40));
            g.Shown("rows");
        }
        g.Key(Qt::Key_End, Qt::ControlModifier);
        Until("the end", [&] { return g.AllRead() && g.IndicatorRow() >= 0; });
        Report(SecondsSince(t0), 41, "last_id=" + g.Cell(g.IndicatorRow(), 0).toStdString());
    } else {
        throw std::runtime_error("unknown grid operation " + op);
    }
    return 0;
}

}  // namespace bench
