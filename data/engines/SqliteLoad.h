#pragma once
// The indexes a bulk load into an empty SQLite table builds once after its rows, instead
// of row by row in the rows' order. Internal to the SQLite engine.
#include <string>
#include <vector>

#include "Engine.h"

namespace engines::sqlite {

// Inside the load's own transaction: drops the indexes of table that can refuse no row
// and whose absence no statement of the load can notice (not UNIQUE, not partial, on
// plain columns with a built-in collation, no trigger on the table), when the table holds
// no row. Only the last of the table's indexes are dropped, so that made again they keep
// their order. Returns the statements that make them again, first to last; none when
// nothing was dropped. No other connection sees the table without them: what they read
// is the last commit's.
std::vector<std::string> SetAsideIndexes(Connection& c, const std::string& table);

}  // namespace engines::sqlite
