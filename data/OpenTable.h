#pragma once
// What the parts of an open table work on: its connection, the table as described, its
// fields and the view of its present order and filter. TTable fills it in when it opens
// and when the order or filter changes; the cursor, the record buffer, the bulk writer
// and the count use what it holds but never replace any of it.
#include <memory>
#include <vector>

#include "Field.h"
#include "PageFinder.h"
#include "ViewQuery.h"
#include "engines/Engine.h"

struct TOpenTable {
    bool Active = false;
    engines::Connection* Conn = nullptr;
    engines::TableInfo Info;  // stays in place while open: the queries refer to it
    std::vector<std::unique_ptr<TField>> Fields;
    std::unique_ptr<TViewQuery> Query;
    std::unique_ptr<TPageFinder> Loader;  // rows of Query by their number

    // A field's value as a statement's parameter.
    void ParamInto(const TField& f, engines::Param& out) const {
        if (f.IsNull())
            out.kind = engines::Param::Null;
        else
            Conn->ToParamInto(f.DataType(), f.AsString(), out);
    }
};
