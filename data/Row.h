#pragma once
// One record as the data layer reads it: what its fields show and its key.
#include <string>
#include <vector>

#include "engines/Engine.h"

// One value as the grid shows it.
struct TCellValue {
    bool IsNull = true;
    std::string Text;  // the text form, as TField::AsString
};
using TRowValues = std::vector<TCellValue>;

// A record's key exactly as stored: the order columns, then the row identity (as far as
// not among them). Pages are read on from a key, and a record is found again by it.
using TRowKey = std::vector<engines::Param>;

struct TTableRow {
    TRowValues Values;
    TRowKey Key;
};
