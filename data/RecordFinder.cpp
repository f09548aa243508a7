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

std::optional<TRowKey> FindRecordAfter(engines::Connection& conn, const TViewSpec& view, const TRowKey* after,
                                       int column, std::string_view text, const std::atomic<bool>& cancelled,
                                       std::atomic<std::int64_t>* rowsRead) {
    const TViewQuery query(conn, view);
    TPageFinder reader(conn, query);
    const std::string lowerText = LowerCaseUtf8(text);
    std::optional<TRowKey> from;
    if (after) from = *after;
    std::vector<TTableRow> rows;
    while (!cancelled) {
        rows.clear();
        reader.ReadAll(from ? query.SelectAfter(*from, PageRows) : query.SelectFirst(PageRows), rows);
        for (const TTableRow& row : rows) {
            if (Holds(row, view.Info, column, lowerText)) return row.Key;
        }
        if (rowsRead) *rowsRead += static_cast<std::int64_t>(rows.size());
        if (static_cast<std::int64_t>(rows.size()) < PageRows) break;
        from = rows.back().Key;
    }
    return std::nullopt;
}
