#include "PageLoader.h"

#include <algorithm>

using engines::Param;

void TPageLoader::CutOnCharacter(std::string& text, std::size_t max) {
    if (text.size() <= max) return;
    std::size_t end = max;
    // Back over continuation bytes to the start of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

TPageLoader::TPageLoader(engines::Connection& conn, const TViewQuery& query) : conn_(conn), query_(query) {}

void TPageLoader::ReadRow(engines::ResultSet& rs, TTableRow& row) const {
    const auto& columns = query_.Table().Columns;
    const int n = static_cast<int>(columns.size());
    row.Values.resize(columns.size());
    for (int c = 0; c < n; ++c) {
        TCellValue& v = row.Values[static_cast<std::size_t>(c)];
        const TFieldType type = columns[static_cast<std::size_t>(c)].Type;
        v.IsNull = !rs.GetText(c, type, v.Text);
        if (query_.Preview() && IsMemoType(type)) CutOnCharacter(v.Text, TViewQuery::PreviewBytes);
    }
    const int width = query_.KeyWidth();
    row.Key.resize(static_cast<std::size_t>(width));
    for (int k = 0; k < width; ++k) row.Key[static_cast<std::size_t>(k)] = rs.GetParam(n + k);
}

void TPageLoader::ReadAll(const TSqlText& q, std::vector<TTableRow>& rows) {
    auto rs = conn_.Query(q.Sql, q.Params);
    TTableRow row;
    while (rs->Next()) {
        ReadRow(*rs, row);
        rows.push_back(std::move(row));
    }
}

bool TPageLoader::NeedsDeepWalk(std::int64_t p, std::int64_t count, const Neighbours& near) {
    const std::int64_t start = p * PageSize;
    if (start < Reach) return false;
    if (near.Below >= 0 && start - near.Below <= Reach) return false;
    if (near.Above >= 0 && near.Above - start <= Reach + PageSize) return false;
    if (count >= 0 && count - start <= Reach + PageSize) return false;
    return !(Keyed() && DenseKeys(count));
}

void TPageLoader::Load(std::int64_t p, std::int64_t count, const Neighbours& near, Result& out) {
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

void TPageLoader::LoadOffset(std::int64_t p, std::int64_t count, Result& out) {
    const std::int64_t start = p * PageSize;
    out.First = start;
    out.Rows.clear();
    if (p > 0 && count >= 0 && start > count / 2 && query_.KeyWidth() > 0) {
        // Nearer the end: skip from there, in the opposite order.
        if (!reverse_) reverse_ = query_.Reversed();
        const std::int64_t endRow = std::min(count, start + PageSize);
        ReadAll(reverse_->SelectOffset(count - endRow, endRow - start), out.Rows);
        std::reverse(out.Rows.begin(), out.Rows.end());
        return;
    }
    ReadAll(p == 0 ? query_.SelectFirst(PageSize) : query_.SelectOffset(start, PageSize), out.Rows);
    const auto got = static_cast<std::int64_t>(out.Rows.size());
    out.End = got < PageSize && (got > 0 || start == 0);
}

bool TPageLoader::DenseKeys(std::int64_t count) {
    if (count <= 0) return false;
    if (density_.Known && density_.Count == count) return density_.Dense;
    density_ = {};
    density_.Known = true;
    density_.Count = count;

    // Only an integer row identity alone, with nothing filtered out. Where a column may
    // hold any value (SQLite) only the rowid is sure to be an integer: the rowid itself, or
    // a single INTEGER PRIMARY KEY of a rowid table, shown as auto-increment.
    if (query_.KeyWidth() != 1 || query_.IdentityKeyPositions().size() != 1 ||
        !query_.FilterWhere().Sql.empty())
        return false;
    const TFieldType t = query_.KeyColumn(0).Type;
    const bool integer = conn_.StrictColumnTypes() ? t == ftSmallint || t == ftInteger || t == ftLargeint ||
                                                         t == ftWord || t == ftAutoInc
                                                   : t == ftAutoInc && query_.Table().HasRowId;
    if (!integer) return false;

    const TSqlText q = query_.IdentityBounds();
    auto rs = conn_.Query(q.Sql, q.Params);
    if (!rs->Next()) return false;
    const Param lo = rs->GetParam(0), hi = rs->GetParam(1);
    if (lo.kind != Param::Integer || hi.kind != Param::Integer || hi.i < lo.i) return false;
    // Distinct integers fill [min, max] exactly when there are max - min + 1 of them.
    const auto span = static_cast<std::uint64_t>(hi.i) - static_cast<std::uint64_t>(lo.i);
    density_.Dense = span == static_cast<std::uint64_t>(count - 1);
    density_.Min = lo.i;
    density_.Max = hi.i;
    return density_.Dense;
}

bool TPageLoader::LoadDense(std::int64_t p, std::int64_t count, Result& out) {
    if (!DenseKeys(count)) return false;
    const std::int64_t start = p * PageSize;
    const bool descending = query_.Descending();
    // The first key of the page; the rows from there on are those after the key before it.
    const std::int64_t first = descending ? density_.Max - start : density_.Min + start;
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

bool TPageLoader::LoadGroup(std::int64_t p, std::int64_t count, Result& out) {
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
