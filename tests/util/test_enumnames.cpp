/*
 * Checks how enumeration ordinals become names through a list built from type information. GetName
 * raises for an ordinal outside the type, while EnumValueName and FieldTypeName answer with the
 * type name and the number in brackets. Name looks up the current Value through the virtual
 * GetName, so it shares GetName's range check and whatever a subclass adds.
 */
#include <gtest/gtest.h>

#include "EnumNames.h"

TEST(EnumNames, FieldTypeNames) {
    TEnumNameList list(TypeInfoOfFieldType());
    EXPECT_EQ(list.MinValue, 0);
    EXPECT_EQ(list.MaxValue, 35);
    ASSERT_EQ(list.Names.size(), 36u);
    EXPECT_EQ(list.Name(), "ftUnknown");  // Value starts at 0
    list.Value = 11;
    EXPECT_EQ(list.Name(), "ftDateTime");
    list.Value = ftGuid;
    EXPECT_EQ(list.Name(), "ftGuid");
    EXPECT_EQ(list.GetName(ftWideString), "ftWideString");
    EXPECT_EQ(FieldTypeName(ftLargeint), "ftLargeint");
    EXPECT_EQ(FieldTypeName(ftString), "ftString");
    EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(40)), "TFieldType(40)");
    // The names are written into exchange-file headers: each must sit at its ordinal.
    const std::pair<TFieldType, const char*> fixed[] = {
        {ftBCD, "ftBCD"},
        {ftVarBytes, "ftVarBytes"},
        {ftAutoInc, "ftAutoInc"},
        {ftGraphic, "ftGraphic"},
        {ftParadoxOle, "ftParadoxOle"},
        {ftDBaseOle, "ftDBaseOle"},
        {ftFixedChar, "ftFixedChar"},
        {ftDataSet, "ftDataSet"},
        {ftOraClob, "ftOraClob"},
        {ftIDispatch, "ftIDispatch"},
    };
    for (auto [type, name] : fixed) EXPECT_EQ(list.GetName(type), name);
}

TEST(EnumNames, OutOfRangeOrdinalsRaise) {
    TEnumNameList list(TypeInfoOfFieldType());
    // -1 and INT32_MIN show that the lower bound is checked as well as the upper one.
    for (auto [ordinal, message] : {std::pair{36, "36 is out of range for this enumeration."},
                                    {-1, "-1 is out of range for this enumeration."},
                                    {INT32_MIN, "-2147483648 is out of range for this enumeration."}}) {
        try {
            list.GetName(ordinal);
            ADD_FAILURE() << ordinal;
        } catch (const EBadEnumerationIndex& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Setting Value is not checked, so the error comes only when Name is asked for.
    list.Value = 36;
    EXPECT_THROW(list.Name(), EBadEnumerationIndex);
}

TEST(EnumNames, NonEnumerationRaises) {
    try {
        TEnumNameList list(TypeInfoOfInteger());
        ADD_FAILURE();
    } catch (const ENotEnumeration& e) {
        EXPECT_STREQ(e.what(), "Integer is not an enumerated type.");
    }
}

TEST(EnumNames, SubrangeAndLeadingUnderscore) {
    // Ordinals here start at 9, so a name's place in the table is the ordinal less the minimum: 11
    // gives place 2. Ordinal 0 would be a valid place but is not a valid ordinal, and it must
    // raise.
    TTypeInfo dates{"TDateKinds", TTypeKind::tkEnumeration, 9, 11, {"ftDate", "ftTime", "ftDateTime"}};
    TEnumNameList list(dates);
    EXPECT_EQ(list.GetName(9), "ftDate");
    EXPECT_EQ(list.GetName(11), "ftDateTime");
    EXPECT_THROW(list.GetName(8), EBadEnumerationIndex);
    EXPECT_THROW(list.GetName(0), EBadEnumerationIndex);

    // Only one leading underscore is dropped, and only when the name is asked for: __two becomes
    // _two.
    TTypeInfo marked{"TMarked", TTypeKind::tkEnumeration, 0, 2, {"_one", "__two", "three"}};
    TEnumNameList names(marked);
    EXPECT_EQ(names.GetName(0), "one");
    EXPECT_EQ(names.GetName(1), "_two");
    EXPECT_EQ(names.GetName(2), "three");
    EXPECT_EQ(names.Names[0], "_one");  // the table keeps the declared identifier
}

TEST(EnumNames, EnumValueNameOutsideTheType) {
    const TTypeInfo& info = TypeInfoOfFieldType();
    EXPECT_EQ(TEnumNameList::EnumValueName(17, info), "ftGraphic");
    EXPECT_EQ(TEnumNameList::EnumValueName(40, info), "TFieldType(40)");
    // The unsigned value is read as a signed 32-bit number, so all bits set prints as -1.
    EXPECT_EQ(TEnumNameList::EnumValueName(0xFFFFFFFFu, info), "TFieldType(-1)");
}

// A subclass's GetName is what Name uses.
TEST(EnumNames, NameGoesThroughTheVirtualSlot) {
    struct Lower : TEnumNameList {
        using TEnumNameList::TEnumNameList;
        std::string GetName(std::int32_t ordinal) const override {
            return "<" + TEnumNameList::GetName(ordinal) + ">";
        }
    };
    Lower list(TypeInfoOfFieldType());
    list.Value = 1;
    EXPECT_EQ(list.Name(), "<ftString>");
}
