#pragma once
// The grid's rows, read off the GUI thread.
//
// A worker thread reads pages of the view on a connection of its own (a clone of the
// table's, opened on the worker; on SQLite the file's journal mode is left as it is, and
// each read is a short transaction that sees the last commit of the table's own
// connection, waiting for a writer's lock only until it is told to stop). The
// owner names the view with a generation number (SetView): pages of an older view are
// dropped, and a statement still running for one is interrupted. It asks for the rows on
// screen (Request, RequestEnd, Locate); only the newest request is served, those it
// replaces are skipped, and after the rows on screen the worker reads ahead in the
// direction of the scroll. The owner never waits: it reads what has arrived (State) and
// hears of every change through the listener.
//
// Row numbers. Most pages are found at their exact number (TPageFinder). Where that
// would walk over every row before the page (a position dragged to, deep in a large
// PostgreSQL table ordered by a column with repeated values, or in any large table before
// its count is known), the page is placed by estimate from a sample of the keys (or, where
// the engine cannot sample, between the bounds of an integer row identity that orders the
// view), and the rows reached last (End, without a count)
// or around a record (Locate) are placed where the owner expects them. Such rows belong
// to an anchor; keyset reads go on from them under the same anchor. Once the anchor's
// true place is known (the rows before it, counted on a second connection of the
// reader's; the view's count for the last rows; or the start of the view reached), its
// rows move there and become exact: State's Shifts say by how much, so that the owner can
// keep the same rows on screen. At most one anchor is kept; a new one drops the old.
//
// Pages carry previews: at most the first 256 bytes of a memo (cut on a whole character)
// and no bytes of pictures and other binary values (only whether they are null, and the
// number of their bytes in text where the engine tells it, else the empty text); the
// table reads a whole value when its record becomes current.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Interruptible.h"
#include "PageFinder.h"
#include "Row.h"
#include "TestHook.h"
#include "ViewQuery.h"

class TRowCounter;
class TSortedView;

class TPageWorker {
public:
    // Rows the reader keeps at most (besides those on screen), and their bytes at most
    // (what the values, keys and stored columns hold, TState::Bytes): a wide table keeps
    // fewer rows.
    static constexpr std::int64_t MaxRows = 40 * TPageFinder::PageSize;
    static constexpr std::int64_t MaxBytes = std::int64_t{100} << 20;
    // Rows of the sample that places a position by estimate.
    static constexpr std::int64_t SampleRows = 20000;

    // Runs on the worker thread (or the position counter's) with no lock of the reader
    // held, after every change of State().
    using Listener = std::function<void()>;

    // source: the connection to clone; it must outlive the reader. maxBytes: the bound of
    // the bytes kept (a smaller one lets a test show it on a small table).
    TPageWorker(engines::Connection& source, Listener changed, std::int64_t maxBytes = MaxBytes);
    // Stops the worker: a statement that runs and a connect in progress end at once (a
    // connection that does not answer is given up), so this does not wait on the server.
    ~TPageWorker();
    TPageWorker(const TPageWorker&) = delete;
    TPageWorker& operator=(const TPageWorker&) = delete;

    // A new view (or the same one after its rows changed): every row read is dropped and
    // a statement still running for the old one is stopped by the worker (this returns at
    // once, whatever the server does).
    void SetView(TViewSpec view);
    // The view's exact row count, once counted (ignored for another generation).
    void SetCount(std::uint64_t generation, std::int64_t count);

    // Rows [first, first + rows) are on screen; direction: +1 scrolling down, -1 up, 0 a
    // jump. Replaces the request before it; the same request again is dropped, unless the
    // last read failed (then it is read again).
    void Request(std::int64_t first, std::int64_t rows, int direction);
    // The last rows are on screen (End), their numbers perhaps not known yet.
    void RequestEnd(std::int64_t rows);
    // The rows around the record of key, which the owner shows at row hint until its
    // number is known.
    void Locate(TRowKey key, std::int64_t hint, std::int64_t rows);

    struct TBlock {
        std::int64_t First = 0;    // the row number of Rows[0]
        std::uint64_t Anchor = 0;  // 0: exact row numbers; else the anchor that placed them
        std::vector<TTableRow> Rows;
        std::int64_t Bytes = 0;  // what Rows hold (RowBytes)
    };
    // The bytes a row kept holds: its values' texts, its key and stored columns, and the
    // structures that carry them.
    static std::int64_t RowBytes(const TTableRow& row);
    // An anchor whose rows became exact: they moved by Delta.
    struct TShift {
        std::uint64_t Anchor = 0;
        std::int64_t Delta = 0;
    };
    // What is read, as one value that stays valid while held.
    struct TState {
        std::uint64_t Generation = 0;
        std::map<std::int64_t, std::shared_ptr<const TBlock>> Blocks;
        std::vector<TShift> Shifts;  // of this generation, oldest first
        std::int64_t Count = -1;     // the exact count, when known
        std::int64_t End = 0;        // one past the highest row read
        std::int64_t Bytes = 0;      // what the rows of Blocks hold, by RowBytes
        // The anchor of the last rows of the view, read before its count (End), when they
        // are what ends the rows read; 0 otherwise.
        std::uint64_t EndAnchor = 0;
        std::string Error;  // why the last read failed, when it did
        // The rows read end elsewhere than the count says: another connection changed
        // them. Nothing more is read for this view; the owner starts a new one (and a new
        // count).
        bool CountStale = false;
        // The order no index serves is being sorted (TSortedView): the rows not read yet
        // come once it is done; a new view stops it.
        bool Sorting = false;
        // Why the order no index serves is not kept sorted here (ODBC, a pooler, a standby):
        // its rows are then read as any order's, deep ones slowly. "" otherwise.
        std::string Unsorted;

        // Row i (nullptr when not read); anchor, when given, gets its anchor.
        const TTableRow* Row(std::int64_t i, std::uint64_t* anchor = nullptr) const;
        // The row number of the row with that key among those read, -1 when none.
        std::int64_t Find(const TRowKey& key, std::uint64_t* anchor = nullptr) const;
    };
    std::shared_ptr<const TState> State() const;

    // For tests: runs on the worker before each state it publishes, with the state's
    // generation (a test may hold it there while the owner moves on to a newer view).
    static TTestHook<std::uint64_t> OnPublish;

private:
    struct Want {
        enum Kind { None, Range, End, Locate } Kind = None;
        std::int64_t First = 0, Count = 0;
        int Direction = 0;
        TRowKey Key;
        std::uint64_t Serial = 0;
    };
    struct Anchor {
        std::uint64_t Id = 0;
        bool End = false;  // placed at the end: exact once the count is known
    };
    struct Located {
        std::uint64_t Generation = 0, Anchor = 0;
        std::int64_t Position = -1;  // of the anchor's first row
        std::int64_t Placed = 0;     // where that row was placed
    };
    struct Stale {};  // thrown when the work in hand belongs to an older view or request

    void Run();
    void Install(std::unique_ptr<TViewSpec> view);
    void Serve(const Want& want);
    // Reads rows from the first one missing in [from, to); false when none is missing.
    bool LoadMissing(std::int64_t from, std::int64_t to);
    void ExtendAnchor(std::int64_t m, std::int64_t to, std::uint64_t anchor);
    bool PlaceBySample(std::int64_t m);
    void LoadEnd(std::int64_t rows);
    void LoadAround(const TRowKey& key, std::int64_t hint, std::int64_t rows);
    // The order kept sorted (view_->Sorted): the rows on screen at the start or the end
    // first, from the engine's own ORDER BY ... LIMIT, then the sort, once per view.
    void SortFirst(const Want& want);
    bool LoadSorted(std::int64_t m, std::int64_t to);
    void NewAnchor(bool atEnd, const TRowKey& key, std::int64_t placed);
    void ShiftAnchor(std::uint64_t anchor, std::int64_t delta);
    void Store(std::int64_t first, std::vector<TTableRow>& rows, std::uint64_t anchor);
    // Drops the blocks farthest from [keepFrom, keepTo) while more than MaxRows or
    // maxBytes_ are kept; never those that overlap it.
    void Evict(std::int64_t keepFrom, std::int64_t keepTo);
    // The nearest row of that anchor below m and at or above m, within reach (-1: none).
    std::int64_t NearestBelow(std::int64_t m, std::uint64_t anchor) const;
    std::int64_t NearestAbove(std::int64_t m, std::uint64_t anchor) const;
    const TTableRow* RowAt(std::int64_t i, std::uint64_t* anchor = nullptr) const;
    std::int64_t FirstMissing(std::int64_t from, std::int64_t to) const;
    std::int64_t Known() const;  // rows to expect: the count, else the estimate and what was read
    bool Superseded() const;     // a newer request or view waits
    void Publish(const std::string& error = {});
    // The count proved wrong: the rows are dropped, the owner told, and the work stops.
    [[noreturn]] void CountProvedStale();

    engines::Connection& source_;
    Listener changed_;
    TInterruptible stop_;  // statements of an older generation stop
    const std::int64_t maxBytes_;

    // Shared with the owner, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::unique_ptr<TViewSpec> pendingView_;
    std::uint64_t latestGeneration_ = 0;
    std::uint64_t pendingCountGeneration_ = 0;
    std::int64_t pendingCount_ = -1;
    Want want_;
    std::vector<Located> located_;
    std::shared_ptr<const TState> state_;
    bool failed_ = false;  // the last read failed: the same request is read again

    // The worker's own.
    std::thread thread_;
    std::unique_ptr<engines::Connection> conn_;
    std::unique_ptr<TViewSpec> view_;
    std::unique_ptr<TViewQuery> query_;
    std::unique_ptr<TPageFinder> loader_;
    std::unique_ptr<TRowCounter> positions_;  // counts the rows before an anchor
    std::unique_ptr<TSortedView> sorted_;     // the view's order kept, where it is sorted
    bool sortTried_ = false;
    bool sorting_ = false;
    std::string unsorted_;
    std::atomic<bool> building_{false};  // a sort runs: newer requests wait for it
    std::map<std::int64_t, std::shared_ptr<const TBlock>> blocks_;
    std::vector<TShift> shifts_;
    std::vector<TRowKey> sample_;  // sorted in the order; read once per view
    bool sampled_ = false;
    Anchor anchor_;  // the one kept (Id 0: none)
    std::uint64_t anchors_ = 0;
    std::int64_t count_ = -1;
    std::int64_t endPlaced_ = 0;  // where the end anchor put the end of the view
    std::int64_t limit_ = 0;      // no row at or past it, as far as read
    std::uint64_t served_ = 0;    // serial of the last request served
    bool countStale_ = false;
};
