#pragma once
// Pages of a view by their number, on one connection: the ways to reach a page without
// reading every row before it, shared by the table (rows by their number, TTable::MoveTo) and
// the grid's page worker (TPageWorker), each on its own connection.
//
// In the order of preference: from a row cached nearby, by key (no row is skipped
// over); by key number where an integer row identity has no gaps (row i has key Min + i);
// along one column by its value and the place within that value's group (where the
// index does not order ties by the identity, so that the plain OFFSET would sort every
// row before the page); from the nearer end with OFFSET (in the reversed order).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Row.h"
#include "ViewQuery.h"

class TPageFinder {
public:
    static constexpr std::int64_t PageSize = 200;
    // How far (in rows) a cached row still serves as the starting point of a page.
    static constexpr std::int64_t Reach = 8 * PageSize;

    // query: the view, made for conn's dialect; both outlive the loader.
    TPageFinder(engines::Connection& conn, const TViewQuery& query);

    // The cached rows nearest a page: the last one before it and the first one after it
    // (-1: none within reach), with their keys.
    struct Neighbours {
        std::int64_t Below = -1;
        const TRowKey* BelowKey = nullptr;
        std::int64_t Above = -1;
        const TRowKey* AboveKey = nullptr;
    };
    struct Result {
        std::int64_t First = 0;  // the row number of Rows[0]
        std::vector<TTableRow> Rows;
        bool End = false;    // the view ends after Rows: its count is First + Rows.size()
        bool Stale = false;  // the rows changed under us: what the caller cached is stale
        // The view holds fewer rows than count said (another connection deleted some):
        // Rows is empty, and the count and what the caller cached are stale.
        bool Short = false;
    };

    // Reads page p (and the rows between it and the neighbour it starts from). count: the
    // view's exact row count, -1 when not known. Rows past the end are simply not there.
    void Load(std::int64_t p, std::int64_t count, const Neighbours& near, Result& out);
    // Whether page p takes a walk over the rows before it (no neighbour, no dense keys, not
    // near either end): the reader then places a dragged-to position by estimate.
    bool NeedsDeepWalk(std::int64_t p, std::int64_t count, const Neighbours& near);

    // The first limit rows of the view, appended to rows. Stops after the row that takes
    // their values past maxBytes, and then returns false.
    bool ReadFirst(std::int64_t limit, std::vector<TTableRow>& rows, std::size_t maxBytes = SIZE_MAX);
    // The current row of rs: the fields (cut short where the query reads previews), then
    // the key.
    void ReadRow(engines::ResultSet& rs, TTableRow& row) const;
    // Every row of q, appended to rows; stops like ReadFirst past maxBytes.
    bool ReadAll(const TSqlText& q, std::vector<TTableRow>& rows, std::size_t maxBytes = SIZE_MAX);
    // A memo's preview: the longest start of text of at most max bytes that ends on a whole
    // UTF-8 character.
    static void CutOnCharacter(std::string& text, std::size_t max);
    // The key just before the row at about position m of known rows, where the view is
    // in the order of an integer row identity alone: interpolated between the identity's
    // smallest and largest values (exact where the keys have no gaps). false otherwise.
    // The rows after it (SelectAfter) are those near m, for a position dragged to before
    // the count is known.
    bool KeyBefore(std::int64_t m, std::int64_t known, TRowKey& key);
    // The rows changed (another connection may have written): the identity's bounds and
    // their density are read again.
    void Forget() {
        bounds_ = {};
        density_ = {};
    }

private:
    bool Keyed() const { return query_.HasIdentity(); }
    // Whether the order is an integer row identity alone.
    bool IntegerIdentityOrder() const;
    // The identity's smallest and largest values (bounds_), read once; false when the
    // order is not an integer identity or the view is empty.
    bool ReadBounds();
    // Whether row i has key Min + i (Max - i descending), given the exact count.
    bool DenseKeys(std::int64_t count);
    bool LoadDense(std::int64_t p, std::int64_t count, Result& out);
    bool LoadGroup(std::int64_t p, std::int64_t count, Result& out);
    void LoadOffset(std::int64_t p, std::int64_t count, Result& out);

    engines::Connection& conn_;
    const TViewQuery& query_;
    bool sized_;                           // previews carry the number of bytes of large values
    std::unique_ptr<TViewQuery> reverse_;  // made on demand
    struct KeyBounds {
        bool Known = false;
        bool Valid = false;
        std::int64_t Min = 0, Max = 0;
    } bounds_;
    struct KeyDensity {
        bool Known = false;
        bool Dense = false;
        std::int64_t Count = -1;
    } density_;
};
