#include "PageWorker.h"

#include <algorithm>
#include <limits>

#include "DbError.h"
#include "RowCounter.h"
#include "SortedView.h"

namespace {

constexpr std::int64_t PageSize = TPageFinder::PageSize;
constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max();

using TBlocks = std::map<std::int64_t, std::shared_ptr<const TPageWorker::TBlock>>;

const TTableRow* RowIn(const TBlocks& blocks, std::int64_t i, std::uint64_t* anchor) {
    auto it = blocks.upper_bound(i);
    if (it == blocks.begin()) return nullptr;
    const TPageWorker::TBlock& b = *std::prev(it)->second;
    if (i >= b.First + static_cast<std::int64_t>(b.Rows.size())) return nullptr;
    if (anchor) *anchor = b.Anchor;
    return &b.Rows[static_cast<std::size_t>(i - b.First)];
}

std::int64_t FindIn(const TBlocks& blocks, const TRowKey& key, std::uint64_t* anchor) {
    for (const auto& [first, block] : blocks) {
        for (std::size_t r = 0; r < block->Rows.size(); ++r) {
            if (!SameKey(block->Rows[r].Key, key)) continue;
            if (anchor) *anchor = block->Anchor;
            return first + static_cast<std::int64_t>(r);
        }
    }
    return -1;
}

}  // namespace

// --- State ---

std::int64_t TPageWorker::RowBytes(const TTableRow& row) {
    auto params = [](const std::vector<engines::Param>& ps) {
        std::size_t n = ps.size() * sizeof(engines::Param);
        for (const engines::Param& p : ps) n += p.s.size();
        return n;
    };
    std::size_t n = sizeof(TTableRow) + row.Values.size() * sizeof(TCellValue);
    for (const TCellValue& v : row.Values) n += v.Text.size();
    return static_cast<std::int64_t>(n + params(row.Key) + params(row.Stored));
}

const TTableRow* TPageWorker::TState::Row(std::int64_t i, std::uint64_t* anchor) const {
    return RowIn(Blocks, i, anchor);
}

std::int64_t TPageWorker::TState::Find(const TRowKey& key, std::uint64_t* anchor) const {
    return FindIn(Blocks, key, anchor);
}

// --- The owner's side ---

TPageWorker::TPageWorker(engines::Connection& source, Listener changed, std::int64_t maxBytes)
    : source_(source), changed_(std::move(changed)), maxBytes_(maxBytes), state_(std::make_shared<TState>()) {
    thread_ = std::thread([this] { Run(); });
}

TPageWorker::~TPageWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // The worker stops at once, giving up a connection that does not answer.
    stop_.Quit();
    thread_.join();
}

void TPageWorker::SetView(TViewSpec view) {
    const std::uint64_t generation = view.Generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingView_ = std::make_unique<TViewSpec>(std::move(view));
        latestGeneration_ = generation;
        const std::uint64_t serial = want_.Serial;
        want_ = {};
        want_.Serial = serial + 1;
    }
    wake_.notify_all();
    // Work for an older view stops now rather than when its statement ends (the worker
    // stops it: this does not wait).
    stop_.StopBelow(generation);
}

void TPageWorker::SetCount(std::uint64_t generation, std::int64_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != latestGeneration_ || count < 0) return;
        pendingCountGeneration_ = generation;
        pendingCount_ = count;
    }
    wake_.notify_all();
}

void TPageWorker::Request(std::int64_t first, std::int64_t rows, int direction) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_ && want_.Kind == Want::Range && want_.First == first && want_.Count == rows) return;
        Want w;
        w.Kind = Want::Range;
        w.First = std::max<std::int64_t>(0, first);
        w.Count = rows;
        w.Direction = direction;
        w.Serial = want_.Serial + 1;
        want_ = std::move(w);
    }
    wake_.notify_all();
}

void TPageWorker::RequestEnd(std::int64_t rows) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_ && want_.Kind == Want::End && want_.Count == rows) return;
        Want w;
        w.Kind = Want::End;
        w.Count = rows;
        w.Serial = want_.Serial + 1;
        want_ = std::move(w);
    }
    wake_.notify_all();
}

void TPageWorker::Locate(TRowKey key, std::int64_t hint, std::int64_t rows) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_ && want_.Kind == Want::Locate && SameKey(want_.Key, key)) return;
        Want w;
        w.Kind = Want::Locate;
        w.First = std::max<std::int64_t>(0, hint);
        w.Count = rows;
        w.Key = std::move(key);
        w.Serial = want_.Serial + 1;
        want_ = std::move(w);
    }
    wake_.notify_all();
}

TTestHook<std::uint64_t> TPageWorker::OnPublish;

std::shared_ptr<const TPageWorker::TState> TPageWorker::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// --- The worker ---

void TPageWorker::Run() {
    // The rows on screen are what the user waits for: this thread keeps its priority.
    for (;;) {
        Want want;
        std::unique_ptr<TViewSpec> view;
        std::vector<Located> located;
        std::int64_t count = -1;
        std::uint64_t countGeneration = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] {
                return quit_ || pendingView_ || !located_.empty() || pendingCount_ >= 0 ||
                       (want_.Kind != Want::None && want_.Serial != served_);
            });
            if (quit_) break;
            view = std::move(pendingView_);
            located.swap(located_);
            count = pendingCount_;
            countGeneration = pendingCountGeneration_;
            pendingCount_ = -1;
            want = want_;
        }
        try {
            if (view) Install(std::move(view));
            // A view whose count proved wrong waits for the owner's new one.
            if (!view_ || countStale_) {
                served_ = want.Serial;
                continue;
            }
            const std::uint64_t generation = view_->Generation;
            bool changed = false;
            if (count >= 0 && countGeneration == generation && count != count_) {
                count_ = count;
                if (anchor_.Id && anchor_.End) ShiftAnchor(anchor_.Id, count_ - endPlaced_);
                changed = true;
            }
            for (const Located& l : located) {
                if (l.Generation != generation || l.Anchor != anchor_.Id || l.Position < 0) continue;
                ShiftAnchor(l.Anchor, l.Position - l.Placed);
                changed = true;
            }
            if (changed) Publish();
            // Rows moved or the end became known: the request is served again, since
            // rows it wanted past the end known then are there now.
            if (want.Kind != Want::None && (want.Serial != served_ || changed)) {
                served_ = want.Serial;
                Serve(want);
            }
        } catch (const Stale&) {
            // a newer view or request took over
        } catch (const std::exception& e) {
            // Stopped for a newer view or request, or failed: the owner shows why, and the
            // next request tries again.
            if ((!view_ || !stop_.Stopped(view_->Generation)) && !Superseded()) Publish(e.what());
        }
    }
    positions_.reset();  // its callbacks still find the reader alive
    conn_.reset();
}

void TPageWorker::Install(std::unique_ptr<TViewSpec> view) {
    if (positions_) positions_->Cancel();
    sorted_.reset();
    sortTried_ = false;
    sorting_ = false;
    unsorted_.clear();
    loader_.reset();
    query_.reset();
    view_ = std::move(view);
    blocks_.clear();
    shifts_.clear();
    sample_.clear();
    sampled_ = false;
    anchor_ = {};
    count_ = view_->Count;
    endPlaced_ = 0;
    limit_ = Unbounded;
    countStale_ = false;
    Publish();
}

bool TPageWorker::Superseded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_ || pendingView_ || want_.Serial != served_;
}

void TPageWorker::Serve(const Want& want) {
    // Connected here, told to stop as its statements are: the owner never waits. A
    // statement of a request that a newer one replaced stops too: the newest is served
    // next rather than after a long read ahead (a filter's scan) for the old one.
    // (Not the sort, which every later request needs.)
    if (!conn_) conn_ = source_.Clone(stop_.Check([this] { return !building_ && Superseded(); }));
    if (!query_) {
        query_ = std::make_unique<TViewQuery>(*conn_, *view_);
        query_->SetPreview(true);
        loader_ = std::make_unique<TPageFinder>(*conn_, *query_);
    }
    if (view_->Sorted && !sortTried_) SortFirst(want);
    // The rows on screen: never dropped to keep within the bounds.
    std::int64_t screenFrom = 0, screenTo = 0;
    auto fill = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t m; (m = FirstMissing(from, to)) >= 0 && LoadMissing(from, to);) {
            Evict(screenFrom, screenTo);
            Publish();
            if (Superseded()) return false;
            // The rows read ahead did not fit beside those on screen: nothing more is.
            if (FirstMissing(from, to) == m) return false;
        }
        return true;
    };
    switch (want.Kind) {
        case Want::Range: {
            const std::int64_t from = want.First, to = want.First + want.Count;
            screenFrom = from, screenTo = to;
            // What is on screen first, then two pages ahead in the direction of the
            // scroll, then one behind.
            if (!fill(from, to)) return;
            const bool up = want.Direction < 0;
            if (!fill(up ? from - 2 * PageSize : to, up ? from : to + 2 * PageSize)) return;
            if (!fill(up ? to : from - PageSize, up ? to + PageSize : from)) return;
            Publish();
            return;
        }
        case Want::End: {
            // The last rows, where they are placed (past everything until they are).
            auto last = [&]() -> std::int64_t {
                if (count_ >= 0) return count_;
                return anchor_.Id && anchor_.End ? endPlaced_ : Unbounded;
            };
            if (count_ < 0 && !(anchor_.Id && anchor_.End)) {
                LoadEnd(want.Count);
                Evict(last() - want.Count, last());
                Publish();
            }
            screenFrom = last() - want.Count, screenTo = last();
            if (last() != Unbounded) fill(last() - want.Count, last());
            return;
        }
        case Want::Locate: {
            LoadAround(want.Key, want.First, want.Count);
            const std::int64_t at = FindIn(blocks_, want.Key, nullptr);
            if (at >= 0) Evict(std::max<std::int64_t>(0, at - want.Count), at + want.Count);
            Publish();
            return;
        }
        case Want::None:
            return;
    }
}

std::int64_t TPageWorker::Known() const {
    if (count_ >= 0) return count_;
    std::int64_t end = 0;
    if (!blocks_.empty()) {
        const auto& last = *blocks_.rbegin()->second;
        end = last.First + static_cast<std::int64_t>(last.Rows.size());
    }
    return std::max(view_->Estimate, end);
}

const TTableRow* TPageWorker::RowAt(std::int64_t i, std::uint64_t* anchor) const {
    return RowIn(blocks_, i, anchor);
}

std::int64_t TPageWorker::FirstMissing(std::int64_t from, std::int64_t to) const {
    to = std::min(to, limit_);
    if (count_ >= 0)
        to = std::min(to, count_);
    else if (anchor_.Id && anchor_.End)
        to = std::min(to, endPlaced_);
    for (std::int64_t i = std::max<std::int64_t>(0, from); i < to;) {
        auto it = blocks_.upper_bound(i);
        if (it == blocks_.begin()) return i;
        const TBlock& b = *std::prev(it)->second;
        const std::int64_t end = b.First + static_cast<std::int64_t>(b.Rows.size());
        if (i >= end) return i;
        i = end;
    }
    return -1;
}

std::int64_t TPageWorker::NearestBelow(std::int64_t m, std::uint64_t anchor) const {
    for (auto it = blocks_.lower_bound(m); it != blocks_.begin();) {
        const TBlock& b = *(--it)->second;
        const std::int64_t last = b.First + static_cast<std::int64_t>(b.Rows.size()) - 1;
        if (m - std::min(last, m - 1) > TPageFinder::Reach) return -1;
        if (b.Anchor == anchor && !b.Rows.empty()) return std::min(last, m - 1);
    }
    return -1;
}

std::int64_t TPageWorker::NearestAbove(std::int64_t m, std::uint64_t anchor) const {
    for (auto it = blocks_.upper_bound(m); it != blocks_.end(); ++it) {
        const TBlock& b = *it->second;
        if (b.First - m > TPageFinder::Reach) return -1;
        if (b.Anchor == anchor && !b.Rows.empty()) return b.First;
    }
    return -1;
}

bool TPageWorker::LoadMissing(std::int64_t from, std::int64_t to) {
    const std::int64_t m = FirstMissing(from, to);
    if (m < 0) return false;
    TInterruptible::Scope scope(stop_, view_->Generation);
    if (!scope.Entered()) throw Stale();
    if (sorted_) return LoadSorted(m, to);

    // The nearest rows read: exact ones, or the anchor's.
    constexpr std::int64_t Far = Unbounded;
    auto distance = [&](std::int64_t below, std::int64_t above) {
        return std::min(below >= 0 ? m - below : Far, above >= 0 ? above - m : Far);
    };
    const std::int64_t below = NearestBelow(m, 0), above = NearestAbove(m, 0);
    if (anchor_.Id &&
        distance(NearestBelow(m, anchor_.Id), NearestAbove(m, anchor_.Id)) < distance(below, above)) {
        ExtendAnchor(m, to, anchor_.Id);
        return true;
    }
    TPageFinder::Neighbours near;
    if (below >= 0) near.Below = below, near.BelowKey = &RowAt(below)->Key;
    if (above >= 0) near.Above = above, near.AboveKey = &RowAt(above)->Key;
    const std::int64_t p = m / PageSize;
    if (loader_->NeedsDeepWalk(p, count_, near) && PlaceBySample(m)) return true;

    TPageFinder::Result got;
    loader_->Load(p, count_, near, got);
    if (got.Stale) {
        blocks_.clear();
        anchor_ = {};
    }
    const std::int64_t end = got.First + static_cast<std::int64_t>(got.Rows.size());
    const bool progress = got.First <= m && end > m;
    // Below a known count (FirstMissing stops there) every place holds a row.
    if (count_ >= 0 && (got.Short || !progress || (got.End && end != count_))) CountProvedStale();
    if (got.End && count_ != end) {
        count_ = end;
        if (anchor_.Id && anchor_.End) ShiftAnchor(anchor_.Id, count_ - endPlaced_);
    }
    Store(got.First, got.Rows, 0);
    if (!progress) limit_ = std::min(limit_, m);  // nothing at m: the view ends before it
    return progress;
}

void TPageWorker::ExtendAnchor(std::int64_t m, std::int64_t to, std::uint64_t anchor) {
    const std::int64_t below = NearestBelow(m, anchor), above = NearestAbove(m, anchor);
    std::vector<TTableRow> rows;
    if (below >= 0 && (above < 0 || m - below <= above - m)) {
        // On from the row before, a page past m.
        const std::int64_t want = std::max(to, m + PageSize) - (below + 1);
        loader_->ReadAll(query_->SelectAfter(RowAt(below)->Key, want), rows);
        const std::int64_t got = static_cast<std::int64_t>(rows.size());
        Store(below + 1, rows, anchor);
        if (got < want) {
            // The view ends after these rows: the anchor's place is counted from the end.
            anchor_.End = true;
            endPlaced_ = below + 1 + got;
            if (count_ >= 0) ShiftAnchor(anchor, count_ - endPlaced_);
        }
        return;
    }
    // Back from the row after, a page before m (numbers stay at 0 or above).
    const std::int64_t want = std::min(above, above - m + PageSize);
    loader_->ReadAll(query_->SelectBefore(RowAt(above)->Key, want), rows);
    std::reverse(rows.begin(), rows.end());
    const std::int64_t got = static_cast<std::int64_t>(rows.size());
    Store(above - got, rows, anchor);
    // The start of the view reached: the first of these rows is row 0.
    if (got < want) ShiftAnchor(anchor, -(above - got));
}

bool TPageWorker::PlaceBySample(std::int64_t m) {
    if (!sampled_) {
        sampled_ = true;
        // Of the table's rows: never more than its catalog estimate makes necessary, also
        // where few rows of the view are known yet (a filter, or just after a Refresh).
        const double percent =
            100.0 * static_cast<double>(SampleRows) /
            static_cast<double>(std::max({Known(), view_->TableEstimate, std::int64_t{1}}));
        const TSqlText q = query_->SampleKeys(std::min(100.0, percent));
        if (!q.Sql.empty()) {
            try {
                auto rs = conn_->Query(q.Sql, q.Params);
                const int width = query_->KeyWidth();
                while (rs->Next()) {
                    TRowKey key(static_cast<std::size_t>(width));
                    for (int k = 0; k < width; ++k) key[static_cast<std::size_t>(k)] = rs->GetParam(k);
                    sample_.push_back(std::move(key));
                }
            } catch (const EDatabaseError&) {
                if (stop_.Stopped(view_->Generation) || Superseded()) {
                    sampled_ = false;  // taken again for the next request
                    sample_.clear();
                    throw Stale();
                }
                sample_.clear();  // an engine that cannot sample this table: the exact way
            }
        }
    }
    if (!query_->HasIdentity()) return false;
    TRowKey from;
    if (sample_.size() >= 16) {
        const double f = std::clamp(
            static_cast<double>(m) / static_cast<double>(std::max<std::int64_t>(Known(), 1)), 0.0, 1.0);
        from = sample_[std::min(sample_.size() - 1,
                                static_cast<std::size_t>(f * static_cast<double>(sample_.size())))];
    } else if (!loader_->KeyBefore(m, Known(), from)) {
        // No sample (SQLite cannot take one) and no integer identity to interpolate.
        return false;
    }
    std::vector<TTableRow> rows;
    loader_->ReadAll(query_->SelectAfter(from, PageSize), rows);
    if (rows.empty()) return false;
    NewAnchor(false, rows.front().Key, m);
    Store(m, rows, anchor_.Id);
    return true;
}

void TPageWorker::LoadEnd(std::int64_t wanted) {
    if (query_->KeyWidth() == 0) return;  // no order to read backwards: the count places the end
    TInterruptible::Scope scope(stop_, view_->Generation);
    if (!scope.Entered()) throw Stale();
    const std::int64_t want = std::max(wanted, PageSize);
    std::vector<TTableRow> rows;
    loader_->ReadAll(query_->SelectLast(want), rows);
    std::reverse(rows.begin(), rows.end());
    const std::int64_t got = static_cast<std::int64_t>(rows.size());
    if (got < want) {
        // The whole view: its numbers are exact.
        count_ = got;
        Store(0, rows, 0);
        return;
    }
    // Past every exact row read, and where the owner expects the end.
    std::int64_t exactEnd = 0;
    for (const auto& [first, block] : blocks_)
        if (block->Anchor == 0)
            exactEnd = std::max(exactEnd, first + static_cast<std::int64_t>(block->Rows.size()));
    NewAnchor(true, {}, 0);
    endPlaced_ = std::max(view_->Estimate, exactEnd + got);
    Store(endPlaced_ - got, rows, anchor_.Id);
}

void TPageWorker::LoadAround(const TRowKey& key, std::int64_t hint, std::int64_t wanted) {
    if (!query_->HasIdentity() || FindIn(blocks_, key, nullptr) >= 0) return;
    TInterruptible::Scope scope(stop_, view_->Generation);
    if (!scope.Entered()) throw Stale();
    const std::int64_t half = std::max(wanted, PageSize) / 2;
    std::vector<TTableRow> rows;
    if (sorted_) {
        // Its place in the order kept, and the rows around it from there.
        std::vector<engines::Param> identity;
        for (int p : query_->IdentityKeyPositions()) identity.push_back(key[static_cast<std::size_t>(p)]);
        const std::int64_t at = sorted_->PositionOf(identity);
        if (at < 0) return;
        const std::int64_t first = std::max<std::int64_t>(0, at - half);
        loader_->ReadAll(sorted_->SelectAt(first, half + wanted + (at - first)), rows);
        Store(first, rows, 0);
        return;
    }
    loader_->ReadAll(query_->SelectBefore(key, half), rows);
    std::reverse(rows.begin(), rows.end());
    const std::int64_t before = static_cast<std::int64_t>(rows.size());
    loader_->ReadAll(before == 0 ? query_->SelectFirst(half + wanted)
                                 : query_->SelectAfter(rows.back().Key, half + wanted),
                     rows);
    if (before < half) {
        // Near the start: the numbers are exact.
        Store(0, rows, 0);
        return;
    }
    hint = std::max(hint, before);
    NewAnchor(false, key, hint);
    Store(hint - before, rows, anchor_.Id);
}

void TPageWorker::SortFirst(const Want& want) {
    if (!query_->HasIdentity() || !TSortedView::Supported(*conn_)) {
        sortTried_ = true;  // read as any order is
        unsorted_ = !query_->HasIdentity() ? "the table has no row identity"
                                           : "this connection keeps no temporary table";
        return;
    }
    // The first rows or the last ones, each a scan that keeps only them, as the engine's
    // own ORDER BY ... LIMIT is: on screen before the whole order is sorted.
    if (want.Kind == Want::Range && want.First + want.Count <= PageSize) {
        while (LoadMissing(want.First, want.First + want.Count)) Publish();
    } else if (want.Kind == Want::End && count_ < 0) {
        LoadEnd(want.Count);
    }
    sorting_ = true;
    Publish();
    TInterruptible::Scope scope(stop_, view_->Generation);
    if (!scope.Entered()) throw Stale();
    auto sorted = std::make_unique<TSortedView>(*conn_, *query_);
    building_ = true;
    try {
        sorted->Build();
    } catch (const EDatabaseError& e) {
        building_ = false;
        sorting_ = false;
        if (stop_.Stopped(view_->Generation)) throw Stale();
        // The engine would not keep it (no temporary table here): the rows are read as
        // for any order.
        sortTried_ = true;
        unsorted_ = e.what();
        Publish();
        return;
    }
    building_ = false;
    sorting_ = false;
    sortTried_ = true;
    sorted_ = std::move(sorted);
    // The rows read so far keep their places: the order is the same.
    if (count_ >= 0 && count_ != sorted_->Count()) CountProvedStale();
    count_ = sorted_->Count();
    if (anchor_.Id && anchor_.End) ShiftAnchor(anchor_.Id, count_ - endPlaced_);
    Publish();
}

bool TPageWorker::LoadSorted(std::int64_t m, std::int64_t to) {
    // A page at least, from the first row missing, by place: no row before it is read.
    const std::int64_t want = std::min(std::max(to, m + PageSize), count_) - m;
    if (want <= 0) return false;
    std::vector<TTableRow> rows;
    loader_->ReadAll(sorted_->SelectAt(m, want), rows);
    // A row kept was deleted meanwhile: the places are stale, and so is the count.
    if (static_cast<std::int64_t>(rows.size()) != want) CountProvedStale();
    Store(m, rows, 0);
    return true;
}

void TPageWorker::NewAnchor(bool atEnd, const TRowKey& key, std::int64_t placed) {
    if (anchor_.Id) {
        for (auto it = blocks_.begin(); it != blocks_.end();)
            it = it->second->Anchor == anchor_.Id ? blocks_.erase(it) : std::next(it);
    }
    anchor_ = {++anchors_, atEnd};
    if (atEnd) return;
    // Its true place, counted on a connection of its own while pages go on being read.
    if (!positions_) positions_ = std::make_unique<TRowCounter>(source_);
    const std::uint64_t generation = view_->Generation, id = anchor_.Id;
    positions_->Start(query_->CountBefore(key), [this, generation, id, placed](std::int64_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            located_.push_back({generation, id, n, placed});
        }
        wake_.notify_all();
    });
}

void TPageWorker::ShiftAnchor(std::uint64_t anchor, std::int64_t delta) {
    std::vector<std::shared_ptr<const TBlock>> moved;
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        if (it->second->Anchor == anchor) {
            moved.push_back(it->second);
            it = blocks_.erase(it);
        } else {
            ++it;
        }
    }
    if (anchor_.Id == anchor) anchor_ = {};
    shifts_.push_back({anchor, delta});
    for (const auto& b : moved) {
        std::vector<TTableRow> rows = b->Rows;
        Store(b->First + delta, rows, 0);
    }
}

void TPageWorker::Store(std::int64_t first, std::vector<TTableRow>& rows, std::uint64_t anchor) {
    if (rows.empty()) return;
    const std::int64_t end = first + static_cast<std::int64_t>(rows.size());
    // The new rows take the places of what was there: trim the blocks they overlap.
    std::vector<std::shared_ptr<const TBlock>> overlapped;
    auto it = blocks_.upper_bound(first);
    if (it != blocks_.begin()) --it;
    while (it != blocks_.end() && it->first < end) {
        if (it->first + static_cast<std::int64_t>(it->second->Rows.size()) > first) {
            overlapped.push_back(it->second);
            it = blocks_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& old : overlapped) {
        const std::int64_t oldEnd = old->First + static_cast<std::int64_t>(old->Rows.size());
        auto part = [&](std::int64_t from, std::int64_t to) {
            if (from >= to) return;
            auto b = std::make_shared<TBlock>();
            b->First = from;
            b->Anchor = old->Anchor;
            b->Rows.assign(old->Rows.begin() + (from - old->First), old->Rows.begin() + (to - old->First));
            for (const TTableRow& r : b->Rows) b->Bytes += RowBytes(r);
            blocks_.emplace(from, std::move(b));
        };
        part(old->First, std::min(oldEnd, first));
        part(std::max(old->First, end), oldEnd);
    }
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(rows.size()); i += PageSize) {
        auto b = std::make_shared<TBlock>();
        b->First = first + i;
        b->Anchor = anchor;
        const std::int64_t last =
            std::min<std::int64_t>(static_cast<std::int64_t>(rows.size()), i + PageSize);
        b->Rows.assign(std::make_move_iterator(rows.begin() + i),
                       std::make_move_iterator(rows.begin() + last));
        for (const TTableRow& r : b->Rows) b->Bytes += RowBytes(r);
        blocks_[b->First] = std::move(b);
    }
}

void TPageWorker::Evict(std::int64_t keepFrom, std::int64_t keepTo) {
    std::int64_t rows = 0, bytes = 0;
    for (const auto& [first, block] : blocks_) {
        rows += static_cast<std::int64_t>(block->Rows.size());
        bytes += block->Bytes;
    }
    while (rows > MaxRows || bytes > maxBytes_) {
        // The block farthest from the rows kept.
        auto far = blocks_.end();
        std::int64_t farDistance = 0;
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            const std::int64_t end = it->first + static_cast<std::int64_t>(it->second->Rows.size());
            const std::int64_t d = end <= keepFrom       ? keepFrom - end + 1
                                   : it->first >= keepTo ? it->first - keepTo + 1
                                                         : 0;
            if (d > farDistance) far = it, farDistance = d;
        }
        if (far == blocks_.end()) return;
        rows -= static_cast<std::int64_t>(far->second->Rows.size());
        bytes -= far->second->Bytes;
        blocks_.erase(far);
    }
}

void TPageWorker::Publish(const std::string& error) {
    OnPublish(view_ ? view_->Generation : 0);
    auto state = std::make_shared<TState>();
    if (view_) state->Generation = view_->Generation;
    state->Blocks = blocks_;
    for (const auto& [first, block] : blocks_) state->Bytes += block->Bytes;
    state->Shifts = shifts_;
    state->Count = count_;
    if (!blocks_.empty()) {
        const auto& last = *blocks_.rbegin()->second;
        state->End = last.First + static_cast<std::int64_t>(last.Rows.size());
        if (anchor_.Id && anchor_.End && last.Anchor == anchor_.Id) state->EndAnchor = anchor_.Id;
    }
    state->Error = error;
    state->CountStale = countStale_;
    state->Sorting = sorting_;
    state->Unsorted = unsorted_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = std::move(state);
        failed_ = !error.empty();
    }
    if (changed_) changed_();
}

void TPageWorker::CountProvedStale() {
    blocks_.clear();
    anchor_ = {};
    count_ = -1;
    countStale_ = true;
    Publish();
    throw Stale();
}
