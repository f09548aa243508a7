/*
 * Turns enumeration ordinals into identifiers by means of run-time type descriptions. The
 * descriptions are static objects built on first use. TEnumNameList copies the range and the names
 * out of one when constructed, so GetName no longer needs it. EnumValueName serves both that
 * constructor and FieldTypeName, and makes up a text where no identifier exists, whereas GetName
 * throws.
 */
#include "EnumNames.h"

const TTypeInfo& TypeInfoOfFieldType() {
    // Same order as TFieldType: these names are written into exchange-file headers.
    static const TTypeInfo info{
        "TFieldType",
        TTypeKind::tkEnumeration,
        ftUnknown,
        ftGuid,
        {"ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
         "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
         "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
         "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
         "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
         "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid"}};
    return info;
}

const TTypeInfo& TypeInfoOfInteger() {
    static const TTypeInfo info{"Integer", TTypeKind::tkInteger, INT32_MIN, INT32_MAX, {}};
    return info;
}

TEnumNameList::TEnumNameList(const TTypeInfo& typeInfo) {
    if (typeInfo.Kind != TTypeKind::tkEnumeration) {
        throw ENotEnumeration(typeInfo.Name + " is not an enumerated type.");
    }
    MinValue = typeInfo.MinValue;
    MaxValue = typeInfo.MaxValue;
    // Computed in 64 bits, as the span of a wide 32-bit range would overflow; the loop counter is
    // 64 bits wide so that it can pass a MaxValue of INT32_MAX.
    Names.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(MaxValue) - MinValue + 1));
    for (std::int64_t v = MinValue; v <= MaxValue; ++v) {
        Names.push_back(EnumValueName(static_cast<std::uint32_t>(v), typeInfo));
    }
}

std::string TEnumNameList::GetName(std::int32_t ordinal) const {
    if (ordinal < MinValue || ordinal > MaxValue) {
        throw EBadEnumerationIndex(std::to_string(ordinal) + " is out of range for this enumeration.");
    }
    const std::string& name = Names[static_cast<std::size_t>(static_cast<std::int64_t>(ordinal) - MinValue)];
    // Names keeps the underscore; only the returned copy loses it.
    if (!name.empty() && name[0] == '_') return name.substr(1);
    return name;
}

std::string TEnumNameList::EnumValueName(std::uint32_t ordinal, const TTypeInfo& typeInfo) {
    // Unsigned comparison: a negative ordinal passed in is a huge number and falls outside.
    auto low = static_cast<std::uint32_t>(typeInfo.MinValue);
    auto high = static_cast<std::uint32_t>(typeInfo.MaxValue);
    // Wraps to a huge number when ordinal is below low, so it is used only after the range test.
    std::size_t index = ordinal - low;
    if (ordinal >= low && ordinal <= high && index < typeInfo.Identifiers.size()) {
        return typeInfo.Identifiers[index];
    }
    // Cast back to signed, so -1 reads "TFieldType(-1)" and not 4294967295.
    return typeInfo.Name + "(" + std::to_string(static_cast<std::int32_t>(ordinal)) + ")";
}

std::string FieldTypeName(TFieldType type) {
    const TTypeInfo& info = TypeInfoOfFieldType();
    return TEnumNameList::EnumValueName(type, info);
}
