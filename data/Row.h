#pragma once
// One record as the data layer reads it: what its fields show and its key.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/Engine.h"

// One value as the grid shows it.
struct TCellValue {
    bool IsNull = true;
    std::string Text;  // the text form, as TField::AsString
    // A page's memo or binary value: the number of its bytes where the engine told it, else -1.
    std::int64_t Bytes = -1;
};
using TRowValues = std::vector<TCellValue>;

// A record's key exactly as stored: the order columns, then the row identity (as far as
// not among them). Pages are read on from a key, and a record is found again by it.
using TRowKey = std::vector<engines::Param>;

struct TTableRow {
    TRowValues Values;
    TRowKey Key;
    // Every column exactly as stored, where the record was read whole (not for a page the
    // grid shows): what an edit checks the record still holds.
    std::vector<engines::Param> Stored;
};

// Whether two keys are the same, value for value as stored (a float bit for bit, never as
// rounded text).
inline bool SameKey(const TRowKey& a, const TRowKey& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const engines::Param &x = a[i], &y = b[i];
        if (x.kind != y.kind) return false;
        switch (x.kind) {
            case engines::Param::Null:
                break;
            case engines::Param::Integer:
                if (x.i != y.i) return false;
                break;
            case engines::Param::Float:
                if (std::memcmp(&x.f, &y.f, sizeof x.f) != 0) return false;
                break;
            default:
                if (x.s != y.s) return false;
        }
    }
    return true;
}
