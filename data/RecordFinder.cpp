#include "RecordFinder.h"

#include "PageFinder.h"
#include "Utf8Text.h"

namespace {

constexpr std::int64_t PageRows = 500;

bool Holds(const TTableRow& row, const engines::TableInfo& table, int column, const std::string& lowerText) {
    for (std::size_t c = 0; c < row.Values.size(); ++c) {
        if (column >= 0 && static_cast<std::size_t>(column) != c) continue;
        if (column < 0 && IsBinaryType(table.Columns[c].Type)) continue;
        const TCellValue& v = row.Values[c];
        if (!v.IsNull && LowerCaseUtf8(v.Text).find(lowerText) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::optional<TFoundRecord> FindRecordAfter(engines::Connection& conn, const TViewSpec& view,
                                            const TFoundRecord* after, int column, std::string_view text,
                                            const std::atomic<bool>& cancelled,
                                            std::atomic<std::int64_t>* rowsRead) {
    const TViewQuery query(conn, view);
    TPageFinder reader(conn, query);
    const std::string lowerText = LowerCaseUtf8(text);
    // Without a row identity the pages go by row number, as the grid's do.
    const bool keyed = query.HasIdentity();
    std::optional<TRowKey> from;
    if (after && keyed) from = after->Key;
    std::int64_t row = after && !keyed ? after->Row + 1 : 0;
    std::vector<TTableRow> rows;
    while (!cancelled) {
        rows.clear();
        reader.ReadAll(!keyed ? query.SelectOffset(row, PageRows)
                       : from ? query.SelectAfter(*from, PageRows)
                              : query.SelectFirst(PageRows),
                       rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (Holds(rows[i], view.Info, column, lowerText))
                return TFoundRecord{rows[i].Key, keyed ? -1 : row + static_cast<std::int64_t>(i)};
        }
        if (rowsRead) *rowsRead += static_cast<std::int64_t>(rows.size());
        if (static_cast<std::int64_t>(rows.size()) < PageRows) break;
        from = rows.back().Key;
        row += PageRows;
    }
    return std::nullopt;
}
