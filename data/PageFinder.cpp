#include "PageFinder.h"

#include <algorithm>
#include <charconv>

using engines::Param;

void TPageFinder::CutOnCharacter(std::string& text, std::size_t max) {
    if (text.size() <= max) return;
    std::size_t end = max;
    // Back over continuation bytes to the start of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

TPageFinder::TPageFinder(engines::Connection& conn, const TViewQuery& query)
    : conn_(conn), query_(query), sized_(!conn.ByteLength("x").empty()) {}

void TPageFinder::ReadRow(engines::ResultSet& rs, TTableRow& row) const {
    const auto& columns = query_.Table().Columns;
    const int n = static_cast<int>(columns.size());
    row.Values.resize(columns.size());
    // Read as stored before the text form, which may convert the engine's value.
    if (!query_.Preview()) {
        row.Stored.resize(columns.size());
        for (int c = 0; c < n; ++c) row.Stored[static_cast<std::size_t>(c)] = rs.GetParam(c);
    } else {
        row.Stored.clear();
    }
    for (int c = 0; c < n; ++c) {
        TCellValue& v = row.Values[static_cast<std::size_t>(c)];
        const TFieldType type = columns[static_cast<std::size_t>(c)].Type;
        const bool large = IsMemoType(type) || IsBinaryType(type);
        v.Bytes = -1;
        if (!query_.Preview() || !large) {
            v.IsNull = !rs.GetText(c, type, v.Text);
            continue;
        }
        // A preview: the number of the value's bytes and a blank in front where the engine
        // tells it, then a memo's start (nothing of a binary value).
        v.IsNull = !rs.GetText(c, ftString, v.Text);
        if (sized_ && !v.IsNull) {
            const std::size_t blank = IsMemoType(type) ? v.Text.find(' ') : v.Text.size();
            std::int64_t bytes = 0;
            const auto [end, ec] = std::from_chars(v.Text.data(), v.Text.data() + blank, bytes);
            if (ec == std::errc() && end == v.Text.data() + blank) v.Bytes = bytes;
            v.Text.erase(0, std::min(v.Text.size(), blank + 1));
        }
        if (IsMemoType(type)) CutOnCharacter(v.Text, TViewQuery::PreviewBytes);
    }
    const int width = query_.KeyWidth();
    row.Key.resize(static_cast<std::size_t>(width));
    for (int k = 0; k < width; ++k)
        row.Key[static_cast<std::size_t>(k)] = rs.GetParam(query_.KeyResultColumn(k));
}

bool TPageFinder::ReadAll(const TSqlText& q, std::vector<TTableRow>& rows, std::size_t maxBytes) {
    auto rs = conn_.Query(q.Sql, q.Params);
    TTableRow row;
    std::size_t bytes = 0;
    while (rs->Next()) {
        ReadRow(*rs, row);
        for (const TCellValue& v : row.Values) bytes += v.Text.size();
        rows.push_back(std::move(row));
        if (bytes > maxBytes) return false;
    }
    return true;
}

bool TPageFinder::ReadFirst(std::int64_t limit, std::vector<TTableRow>& rows, std::size_t maxBytes) {
    // Where many rows pass a filter, the first page lies among the first rows in the
    // identity's order, and reading a few of those is quicker than the plain statement,
    // which may read every row that passes from an index and sort them. Where few pass,
    // the probe comes up short after a bounded read and the plain statement follows.
    constexpr std::int64_t ProbeRowsPerRow = 50;
    const TSqlText probe = query_.SelectFirstAlongIdentity(ProbeRowsPerRow * limit, limit);
    const std::size_t before = rows.size();
    if (!probe.Sql.empty()) {
        if (!ReadAll(probe, rows, maxBytes)) return false;
        if (static_cast<std::int64_t>(rows.size() - before) == limit) return true;
        rows.resize(before);
    }
    return ReadAll(query_.SelectFirst(limit), rows, maxBytes);
}

bool TPageFinder::NeedsDeepWalk(std::int64_t p, std::int64_t count, const Neighbours& near) {
    const std::int64_t start = p * PageSize;
    if (start < Reach) return false;
    if (near.Below >= 0 && start - near.Below <= Reach) return false;
    if (near.Above >= 0 && near.Above - start <= Reach + PageSize) return false;
    if (count >= 0 && count - start <= Reach + PageSize) return false;
    return !(Keyed() && DenseKeys(count));
}

void TPageFinder::Load(std::int64_t p, std::int64_t count, const Neighbours& near, Result& out) {
    out = {};
    const std::int64_t start = p * PageSize;
    if (p > 0 && count >= 0 && start >= count) return;
    if (p > 0 && Keyed()) {
        if (LoadDense(p, count, out)) return;
        // From a row cached nearby, by key: no rows are skipped over. The nearer one wins.
        const std::int64_t fromBelow = near.Below >= 0 ? start - near.Below : Reach + 1;
        const std::int64_t fromAbove = near.Above >= 0 ? near.Above - start : Reach + 1;
        if (fromBelow <= Reach && fromBelow <= fromAbove) {
            const std::int64_t want = start + PageSize - (near.Below + 1);
            out.First = near.Below + 1;
            ReadAll(query_.SelectAfter(*near.BelowKey, want), out.Rows);
            const auto got = static_cast<std::int64_t>(out.Rows.size());
            out.End = got < want && (got > 0 || out.First == 0);
            return;
        }
        if (fromAbove > 0 && fromAbove <= Reach) {
            const std::int64_t want = near.Above - start;
            ReadAll(query_.SelectBefore(*near.AboveKey, want), out.Rows);
            std::reverse(out.Rows.begin(), out.Rows.end());
            out.First = start;
            if (static_cast<std::int64_t>(out.Rows.size()) == want) return;
            // Fewer rows before it than its number says: the rows changed under us.
            out.Rows.clear();
            out.Stale = true;
        }
        if (LoadGroup(p, count, out)) return;
    }
    LoadOffset(p, count, out);
}

void TPageFinder::LoadOffset(std::int64_t p, std::int64_t count, Result& out) {
    const std::int64_t start = p * PageSize;
    out.First = start;
    out.Rows.clear();
    if (p > 0 && count >= 0 && start > count / 2 && query_.KeyWidth() > 0) {
        // Nearer the end: skip from there, in the opposite order.
        if (!reverse_) reverse_ = query_.Reversed();
        const std::int64_t endRow = std::min(count, start + PageSize);
        ReadAll(reverse_->SelectOffset(count - endRow, endRow - start), out.Rows);
        std::reverse(out.Rows.begin(), out.Rows.end());
        // Numbered back from the count, these rows are in their places only when all came.
        if (static_cast<std::int64_t>(out.Rows.size()) < endRow - start) {
            out.Rows.clear();
            out.Short = true;
        }
        return;
    }
    if (p == 0)
        ReadFirst(PageSize, out.Rows);
    else
        ReadAll(query_.SelectOffset(start, PageSize), out.Rows);
    const auto got = static_cast<std::int64_t>(out.Rows.size());
    out.End = got < PageSize && (got > 0 || start == 0);
    out.Short = got == 0 && count > start;
}

bool TPageFinder::IntegerIdentityOrder() const {
    // Where a column may hold any value (SQLite) only the rowid is sure to be an integer:
    // the rowid itself, or a single INTEGER PRIMARY KEY of a rowid table, shown as
    // auto-increment.
    if (query_.KeyWidth() != 1 || query_.IdentityKeyPositions().size() != 1) return false;
    const TFieldType t = query_.KeyColumn(0).Type;
    return conn_.StrictColumnTypes()
               ? t == ftSmallint || t == ftInteger || t == ftLargeint || t == ftWord || t == ftAutoInc
               : t == ftAutoInc && query_.Table().HasRowId;
}

bool TPageFinder::ReadBounds() {
    if (bounds_.Known) return bounds_.Valid;
    bounds_ = {};
    bounds_.Known = true;
    if (!IntegerIdentityOrder()) return false;
    const TSqlText q = query_.IdentityBounds();
    auto rs = conn_.Query(q.Sql, q.Params);
    if (!rs->Next()) return false;
    const Param lo = rs->GetParam(0), hi = rs->GetParam(1);
    if (lo.kind != Param::Integer || hi.kind != Param::Integer || hi.i < lo.i) return false;
    bounds_.Valid = true;
    bounds_.Min = lo.i;
    bounds_.Max = hi.i;
    return true;
}

bool TPageFinder::DenseKeys(std::int64_t count) {
    if (count <= 0) return false;
    if (density_.Known && density_.Count == count) return density_.Dense;
    density_ = {};
    density_.Known = true;
    density_.Count = count;
    // Nothing may be filtered out. The bounds are read again with every new count: rows
    // may have come and gone at either end.
    bounds_ = {};
    if (query_.Filtered() || !ReadBounds()) return false;
    // Distinct integers fill [min, max] exactly when there are max - min + 1 of them.
    const auto span = static_cast<std::uint64_t>(bounds_.Max) - static_cast<std::uint64_t>(bounds_.Min);
    density_.Dense = span == static_cast<std::uint64_t>(count - 1);
    return density_.Dense;
}

bool TPageFinder::KeyBefore(std::int64_t m, std::int64_t known, TRowKey& key) {
    // Past the rows known (the rows read, without an estimate) there is nothing to go by.
    if (m <= 0 || m >= known || !ReadBounds() || bounds_.Max == bounds_.Min) return false;
    // The m-th of known values spread evenly over [min, max] (unsigned: no overflow).
    const std::uint64_t span =
        static_cast<std::uint64_t>(bounds_.Max) - static_cast<std::uint64_t>(bounds_.Min);
    const double f = static_cast<double>(m) / static_cast<double>(known);
    const std::uint64_t offset =
        std::clamp<std::uint64_t>(static_cast<std::uint64_t>(f * (static_cast<double>(span) + 1)), 1, span);
    // The key before that value in the order: rows after it start there.
    key = {Param::MakeInt(
        query_.Descending()
            ? static_cast<std::int64_t>(static_cast<std::uint64_t>(bounds_.Max) - offset + 1)
            : static_cast<std::int64_t>(static_cast<std::uint64_t>(bounds_.Min) + offset - 1))};
    return true;
}

bool TPageFinder::LoadDense(std::int64_t p, std::int64_t count, Result& out) {
    if (!DenseKeys(count)) return false;
    const std::int64_t start = p * PageSize;
    const bool descending = query_.Descending();
    // The first key of the page; the rows from there on are those after the key before it.
    const std::int64_t first = descending ? bounds_.Max - start : bounds_.Min + start;
    out.First = start;
    out.Rows.clear();
    ReadAll(query_.SelectAfter({Param::MakeInt(descending ? first + 1 : first - 1)}, PageSize), out.Rows);
    if (out.Rows.empty() || out.Rows.front().Key[0].kind != Param::Integer ||
        out.Rows.front().Key[0].i != first) {
        // The rows changed under us (another connection): number them the slow way.
        density_.Dense = false;
        out.Rows.clear();
        return false;
    }
    out.End = static_cast<std::int64_t>(out.Rows.size()) < PageSize;
    return true;
}

bool TPageFinder::LoadGroup(std::int64_t p, std::int64_t count, Result& out) {
    // Where an index carries the row identity after its columns, the OFFSET walk is one
    // index scan already and reads only the page's table rows. An index on the column
    // alone that does not order ties by the identity makes the plain OFFSET read and sort
    // every row before the page, where these steps read only the index.
    if (conn_.IndexesEndInRowIdentity() || !query_.GroupPaging()) return false;
    auto countOf = [&](const TSqlText& q) -> std::int64_t {
        auto rs = conn_.Query(q.Sql, q.Params);
        return rs->Next() ? rs->GetParam(0).i : -1;
    };
    // Counted from the nearer end: the scan runs in the reversed order from there.
    const std::int64_t start = p * PageSize;
    const bool fromEnd = count >= 0 && start > count / 2;
    const std::int64_t j = fromEnd ? count - 1 - start : start;

    // 1. The column's value at position j of the scan.
    Param value;
    {
        const TSqlText q = query_.ValueAt(j, fromEnd);
        auto rs = conn_.Query(q.Sql, q.Params);
        if (!rs->Next()) return false;
        value = rs->GetParam(0);
    }
    // 2. The rows before that value's group in the scan: the place within the group.
    std::int64_t offset = j - countOf(query_.CountBeforeGroup(value, fromEnd));
    if (fromEnd) {
        const std::int64_t group = countOf(query_.CountGroup(value));
        if (offset < 0 || offset >= group) return false;
        offset = group - 1 - offset;
    }
    if (offset < 0) return false;

    // 3. The page from there: within the group by the identity, then on by key.
    out.First = start;
    out.Rows.clear();
    ReadAll(query_.SelectInGroup(value, offset, PageSize), out.Rows);
    // The group held fewer rows than the counts said: the rows changed under us.
    if (out.Rows.empty()) return false;
    const auto got = static_cast<std::int64_t>(out.Rows.size());
    if (got < PageSize) {
        const TRowKey last = out.Rows.back().Key;
        ReadAll(query_.SelectAfter(last, PageSize - got), out.Rows);
    }
    out.End = static_cast<std::int64_t>(out.Rows.size()) < PageSize;
    return true;
}
