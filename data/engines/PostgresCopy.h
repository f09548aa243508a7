#pragma once
// The PostgreSQL engine's binary COPY values: how a value goes into a column of a given
// type as the server's binary input reads it. Internal to the engine (PostgresCopy.cpp).
#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "Engine.h"

namespace engines::pg {

// A column's binary form, from its type oid (a domain's base type). None: the type has
// no form here, and a COPY into it goes as text.
enum class BinaryKind : std::uint8_t { None, Int2, Int4, Int8, Float8, Bool, Text, Bytea, Date, Timestamp };

BinaryKind BinaryKindOfType(Oid type);

// COPY's binary format: the header before the first row, and the end after the last.
void AppendBinaryHeader(std::string& out);
void AppendBinaryTrailer(std::string& out);

// Appends p as one field (its length, then its bytes) for a column of kind. False, with
// out as it was, when p has no form here that the server stores exactly as it would
// store p's text: such a value goes as text, where the server decides.
bool AppendBinaryField(BinaryKind kind, const Param& p, std::string& out);

}  // namespace engines::pg
