#pragma once
// Finding a record by a text in its values, without changing the view: the rows of the
// view after a record are read page by page on a connection of the caller's (a worker's),
// in the view's order and under its filter, until one holds the text.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Row.h"
#include "ViewQuery.h"

// A record of the view: its key, and where the view has no row identity (a view, a table
// without a key on some engines), which pages by row number as the grid does, its 0-based
// row number (-1 otherwise), which is all that finds it again.
struct TFoundRecord {
    TRowKey Key;
    std::int64_t Row = -1;
};

// The first record after the record after (from the first when it is nullptr) whose value
// in column (-1: in any column but binary ones) contains text, letters compared without
// regard to case; nothing when no row does or cancelled was set (looked at between
// pages). rowsRead, when given, counts the rows looked at.
std::optional<TFoundRecord> FindRecordAfter(engines::Connection& conn, const TViewSpec& view,
                                            const TFoundRecord* after, int column, std::string_view text,
                                            const std::atomic<bool>& cancelled,
                                            std::atomic<std::int64_t>* rowsRead = nullptr);
