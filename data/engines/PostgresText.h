#pragma once
// The PostgreSQL engine's value conversions: server text forms to the data layer's
// text forms and back, bound parameter texts and COPY text-format values. Internal to
// the engine (Postgres.cpp); nothing here talks to the server.
#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Engine.h"

namespace engines::pg {

// How a result column's server text becomes the data layer's text form, decided once
// per column from its type oid (domains arrive as their base type).
enum class ValueKind : std::uint8_t {
    Plain,        // exact bytes as sent: text, numeric, date, uuid, json, unknown types
    Integer,      // int2, int4, int8, oid
    Float,        // float4, float8: re-formatted with 15 significant digits
    Money,        // money: its exact decimal number with "." (the session has lc_monetary C)
    Bool,         // "t"/"f" -> "True"/"False"
    Time,         // time: the canonical form, to the microsecond
    Timestamp,    // timestamp: the same; BC, infinity and years past 9999 as sent
    TimestampTz,  // timestamptz: the session shows UTC; the zone suffix is dropped
    Bytea,        // the hex (or escape) form decoded to the exact bytes
};

ValueKind KindOfType(Oid type);

// Appends the data layer's text form of a non-null value the server sent in text format.
void AppendTextForm(ValueKind kind, std::string_view value, std::string& out);
// The value exactly as stored, to bind it again.
Param ParamOf(ValueKind kind, std::string_view value);

// The texts a column of that field type holds outside the data layer's text form.
Connection::OwnTextFn OwnTextOf(TFieldType type);

// The field type of a column from its catalog description: the base type's name
// (information_schema udt_name), the domain's name when it has one, and whether it
// draws its values from a sequence or an identity.
TFieldType FieldTypeOf(std::string_view udtName, std::string_view domainName, bool autoIncrement);

// A number or float as the server reads it back exactly.
void AppendParamText(const Param& p, std::string& out);
// Appends p as one field of COPY's text format: \N for null, backslash escapes, bytea
// as \\x followed by hex digits.
void AppendCopyField(const Param& p, std::string& out);

// Decodes bytea's hex ("\x0aff") or escape output form.
void DecodeBytea(std::string_view text, std::string& out);

}  // namespace engines::pg
