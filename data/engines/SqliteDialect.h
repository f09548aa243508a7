#pragma once
// The SQL that the SQLite engine speaks (the Dialect of its connections), and how it reads
// a column's declared type. Internal to the SQLite engine.
#include <string>
#include <string_view>
#include <utility>

#include "Engine.h"

namespace engines::sqlite {

// The SQL function that lowers every letter of a text by Unicode's rules, for filters
// that ignore letter case; null stays null, other values are lowered as their text.
// Every connection registers it.
inline constexpr char LowerFunction[] = "rowferry_lower";

// The field type of a declared column type; size gets the length of VARCHAR(n) and the like.
TFieldType MapDeclaredType(std::string_view declared, int& size);

class TSqliteDialect : public Connection {
public:
    std::string QuoteIdent(std::string_view name) const override;
    std::string Placeholder(int n) const override;
    std::string ByteOrderCollation() const override;
    std::string NullSafeEqual(const ColumnInfo& col, const std::string& operand,
                              const std::string& value) const override;
    std::pair<std::string, std::string> CaseFoldedLike(const std::string& operand) const override;
    Param ToParam(TFieldType type, std::string_view text) const override;
    void ToParamInto(TFieldType type, std::string_view text, Param& out) const override;
    bool NullsFirstAscending() const override;
    bool StrictColumnTypes() const override;
    bool IndexesEndInRowIdentity() const override;
    std::string NoIndexClause() const override;
    std::string ByteLength(const std::string& expr) const override;
    std::string RowIdExpression(const TableInfo& table) const override;

protected:
    // The first name of the rowid that no column takes ("" when every one is a column).
    static std::string RowIdName(const TableInfo& table);
};

}  // namespace engines::sqlite
