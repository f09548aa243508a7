#pragma once
// Changing the aliases file: aliases added, changed, renamed and removed in one atomic
// update that keeps every other section, key, comment and blank line as it was; and the
// PostgreSQL connection strings the aliases hold, taken apart and put together.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Session.h"

// One change: OldName "" adds Alias; no Alias removes every section named OldName;
// both set Alias's Driver, Path and Connection in OldName's section (an empty value
// removes the key), renaming it when the names differ.
struct TAliasChange {
    std::string OldName;
    std::optional<TAliasInfo> Alias;
};

// Applies the changes in order, in one update of file (created with its folder when
// missing). Raises
// EDatabaseError, leaving the file as it was, for a name that is empty, has blanks at
// either end, holds "]" or starts with ";" or "#"; for two aliases of one name (letter
// case aside); for a changed or removed alias the file does not hold; and for a value
// that cannot be read back (a line break, or ";" after a blank). EFileError when the
// file cannot be written.
void WriteAliasChanges(const std::string& file, const std::vector<TAliasChange>& changes);

using TConnectionParams = std::vector<std::pair<std::string, std::string>>;

// The keywords set by a PostgreSQL connection string or URI, in the client library's
// order; EDatabaseError with its reason when the string cannot be read.
TConnectionParams ParseConnectionString(const std::string& connection);
// "keyword=value" pairs joined by blanks, a value quoted where it holds a blank, a
// quote or a backslash or is empty; keywords with empty values are left out.
std::string ConnectionString(const TConnectionParams& params);
