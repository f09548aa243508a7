#pragma once
// An order no index serves, kept once on the reader's own connection: the identities of
// the rows that pass, numbered by their place in the order, in a temporary table of that
// connection. Every page, the end and any row dragged to are then read by their place
// (a range of that table's numbers) instead of a deep OFFSET or a sort per page.
#include <cstdint>
#include <string>
#include <vector>

#include "ViewQuery.h"
#include "engines/Engine.h"

class TSortedView {
public:
    // Whether conn can keep the order (its temporary tables last between its statements).
    static bool Supported(const engines::Connection& conn);

    // query: the view, made for conn's dialect, with a row identity; both outlive this.
    TSortedView(engines::Connection& conn, const TViewQuery& query);

    // Sorts the rows that pass, in one statement that stops as conn's check tells it
    // (EDatabaseError then, and nothing is kept); replaces what an earlier Build kept.
    void Build();
    bool Built() const { return count_ >= 0; }
    // The rows kept (-1 before Build).
    std::int64_t Count() const { return count_; }
    // Rows [first, first + limit) of the order (0-based), read whole in the order.
    TSqlText SelectAt(std::int64_t first, std::int64_t limit) const;
    // The place of the row of that identity (the values of IdentityExpressions), -1 when
    // it is not among the rows kept.
    std::int64_t PositionOf(const std::vector<engines::Param>& identity);

    struct Variant;  // an engine's way (in the source)

private:
    std::string Table() const;  // the temporary table, as SQL names it
    std::string IdColumns() const;

    engines::Connection& conn_;
    const TViewQuery& query_;
    const Variant& variant_;
    std::vector<std::string> idNames_;  // its columns of the identity
    std::int64_t count_ = -1;
};
