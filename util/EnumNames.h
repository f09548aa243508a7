#pragma once
// Names of enumeration values from a small run-time description of the type.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "FieldTypes.h"

enum class TTypeKind { tkEnumeration, tkInteger, tkString, tkOther };

// What a table of names is built from: one type's name, kind and, for an enumeration,
// the identifier of each ordinal from MinValue to MaxValue (Identifiers[k] names
// MinValue + k). Non-enumerations carry no identifiers.
struct TTypeInfo {
    std::string Name;
    TTypeKind Kind = TTypeKind::tkOther;
    std::int32_t MinValue = 0;
    std::int32_t MaxValue = 0;
    std::vector<std::string> Identifiers;
};

// The field-type enumeration: "TFieldType", ordinals 0 (ftUnknown) .. 35 (ftGuid).
const TTypeInfo& TypeInfoOfFieldType();
// The 32-bit integer type: "Integer", not an enumeration.
const TTypeInfo& TypeInfoOfInteger();

// Construction on a type that is not an enumeration: "<type> is not an enumerated type."
class ENotEnumeration : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An ordinal outside the type's range: "<ordinal> is out of range for this enumeration."
class EBadEnumerationIndex : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The identifiers of an enumerated type by ordinal. Set Value, read Name.
class TEnumNameList {
public:
    // Raises ENotEnumeration when typeInfo is not an enumeration.
    explicit TEnumNameList(const TTypeInfo& typeInfo);
    virtual ~TEnumNameList() = default;

    std::int32_t MaxValue = 0;
    std::int32_t MinValue = 0;
    std::int32_t Value = 0;          // the ordinal that Name() names
    std::vector<std::string> Names;  // Names[k] is the identifier of MinValue + k

    // The identifier of ordinal without one leading "_"; raises EBadEnumerationIndex
    // outside MinValue..MaxValue.
    virtual std::string GetName(std::int32_t ordinal) const;
    // GetName(Value), through the virtual call.
    std::string Name() const { return GetName(Value); }

    // The identifier of ordinal (taken as unsigned), or "<type name>(<ordinal>)" when
    // the type has none for it, e.g. "TFieldType(40)".
    static std::string EnumValueName(std::uint32_t ordinal, const TTypeInfo& typeInfo);
};

// The identifier of a field type, e.g. "ftDateTime".
std::string FieldTypeName(TFieldType type);
