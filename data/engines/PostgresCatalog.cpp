// The PostgreSQL engine's catalog queries (information_schema where it serves, so that
// engines speaking the same protocol answer them too) and its bulk read (COPY).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "PostgresConnection.h"

namespace engines::pg {

// ---------------------------------------------------------------- catalog

namespace {

// The tables and views a login may use: every schema but the server's own ("pg_" names
// are reserved to it), where the login may look up names.
constexpr const char* UsableTables =
    " table_type IN ('BASE TABLE', 'VIEW', 'FOREIGN')"
    " AND left(table_schema::text, 3) <> 'pg_' AND table_schema::text <> 'information_schema'"
    // By the schema's oid: a schema dropped while the catalog is read then passes no
    // privilege test, where its name would fail the whole statement.
    " AND has_schema_privilege((SELECT n.oid FROM pg_namespace n WHERE n.nspname = table_schema), 'USAGE')";

// The table a name of TableNames stands for, from LocateParams: a plain name as the
// search path finds it ($1), else schema and name ($2, $3).
const std::string LocateSql =
    std::string(
        "SELECT table_schema::text AS s, table_name::text AS n, table_type::text AS kind"
        " FROM information_schema.tables WHERE") +
    UsableTables +
    " AND ((table_name = $1 AND table_schema = ANY (current_schemas(false)))"
    "   OR (table_schema = $2 AND table_name = $3))"
    " ORDER BY table_name = $1 AND table_schema = ANY (current_schemas(false)) DESC,"
    " array_position(current_schemas(false), table_schema::name) LIMIT 1";

// One part of a qualified name read as PostgreSQL reads it: quoted ("" for a quote), or
// bare with the letters A to Z lowered. Advances pos past it; false when none is there.
bool ReadNamePart(std::string_view name, std::size_t& pos, std::string& part) {
    part.clear();
    if (pos < name.size() && name[pos] == '"') {
        for (++pos; pos < name.size(); ++pos) {
            if (name[pos] != '"') {
                part += name[pos];
            } else if (pos + 1 < name.size() && name[pos + 1] == '"') {
                part += '"';
                ++pos;
            } else {
                ++pos;
                return !part.empty();
            }
        }
        return false;  // no closing quote
    }
    for (; pos < name.size() && name[pos] != '.' && name[pos] != '"'; ++pos) {
        const char c = name[pos];
        part += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return !part.empty();
}

// LocateSql's parameters for a name: schema and table where it reads as "schema.table".
std::vector<Param> LocateParams(const std::string& table) {
    std::vector<Param> params{Param::MakeText(table), Param::MakeNull(), Param::MakeNull()};
    std::size_t pos = 0;
    std::string schema, relation;
    if (ReadNamePart(table, pos, schema) && pos < table.size() && table[pos] == '.' &&
        ReadNamePart(table, ++pos, relation) && pos == table.size()) {
        params[1] = Param::MakeText(std::move(schema));
        params[2] = Param::MakeText(std::move(relation));
    }
    return params;
}

}  // namespace

// Every usable table: those the search path finds by their plain names, every other one
// (another schema's, or one the search path finds another of first) as schema.table,
// each part quoted by the server's own rule where it needs it.
namespace {
// Every usable table by the name TableNames gives it (shown), with its schema and name.
const std::string ListedSql =
    std::string(
        "SELECT CASE WHEN array_position(p, table_schema::name) ="
        "   min(array_position(p, table_schema::name)) OVER (PARTITION BY table_name)"
        " THEN table_name::text"
        " ELSE quote_ident(table_schema::text) || '.' || quote_ident(table_name::text) END AS shown,"
        " table_schema::text AS s, table_name::text AS n") +
    " FROM information_schema.tables, current_schemas(false) AS p WHERE" + UsableTables;
}  // namespace

std::vector<std::string> PgConnection::TableNames() {
    PgResult r = Run(ListedSql, {});
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r.get()); ++i) names.emplace_back(PQgetvalue(r.get(), i, 0));
    std::sort(names.begin(), names.end());  // byte order, whatever the server's collation
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<ListedTable> PgConnection::TableList() {
    // Each listed table with the listed parent it is a partition of ("" for none).
    PgResult r = Run("WITH listed AS (" + ListedSql +
                         ") SELECT DISTINCT l.shown, COALESCE(pl.shown, '') FROM listed l"
                         " LEFT JOIN (pg_catalog.pg_class c"
                         "   JOIN pg_catalog.pg_namespace cs ON cs.oid = c.relnamespace AND c.relispartition"
                         "   JOIN pg_catalog.pg_inherits i ON i.inhrelid = c.oid"
                         "   JOIN pg_catalog.pg_class pc ON pc.oid = i.inhparent"
                         "   JOIN pg_catalog.pg_namespace ps ON ps.oid = pc.relnamespace"
                         "   JOIN listed pl ON pl.s = ps.nspname AND pl.n = pc.relname)"
                         " ON cs.nspname = l.s AND c.relname = l.n",
                     {});
    std::vector<std::pair<std::string, std::string>> rows;  // (parent, name), byte order
    for (int i = 0; i < PQntuples(r.get()); ++i)
        rows.emplace_back(PQgetvalue(r.get(), i, 1), PQgetvalue(r.get(), i, 0));
    std::sort(rows.begin(), rows.end());
    std::vector<ListedTable> list;
    // A table, then its partitions under it; a cycle (none can be made) ends at the depth limit.
    std::function<void(const std::string&, int)> add = [&](const std::string& parent, int depth) {
        const auto first =
            std::lower_bound(rows.begin(), rows.end(), std::pair<std::string, std::string>(parent, ""));
        for (auto it = first; it != rows.end() && it->first == parent && depth < 32; ++it) {
            list.push_back({it->second, depth});
            add(it->second, depth + 1);
        }
    };
    add("", 0);
    return list;
}

PgResult PgConnection::Locate(const std::string& table) {
    PgResult found = Run(LocateSql, LocateParams(table));
    if (PQntuples(found.get()) == 0) throw EDatabaseError("Table not found: " + table);
    return found;
}

TableInfo PgConnection::Describe(const std::string& table) {
    TableInfo info;
    info.Name = table;
    const PgResult found = Locate(table);
    info.Schema = PQgetvalue(found.get(), 0, 0);
    info.Relation = PQgetvalue(found.get(), 0, 1);
    info.IsView = std::string_view(PQgetvalue(found.get(), 0, 2)) == "VIEW";
    info.Foreign = std::string_view(PQgetvalue(found.get(), 0, 2)) == "FOREIGN";
    const Param schema = Param::MakeText(info.Schema), name = Param::MakeText(info.Relation);
    const PgResult kind = Run(
        "SELECT c.relkind = 'p', EXISTS (SELECT 1 FROM pg_catalog.pg_inherits i WHERE i.inhparent = c.oid)"
        " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace"
        " WHERE s.nspname = $1 AND c.relname = $2",
        {schema, name});
    const bool partitioned = PQntuples(kind.get()) == 1 && PQgetvalue(kind.get(), 0, 0)[0] == 't';
    info.Inherited = partitioned || (PQntuples(kind.get()) == 1 && PQgetvalue(kind.get(), 0, 1)[0] == 't');
    ReadColumns(schema, name, info);
    ReadIndexes(schema, name, info);
    if (partitioned) ReadLeafIndexes(schema, name, info);
    // A logical subscription's table: rows written here would clash with those it brings.
    const PgResult subs =
        Run("SELECT string_agg(quote_ident(s.subname::text), ', ' ORDER BY s.subname), count(*)"
            " FROM pg_catalog.pg_subscription_rel r JOIN pg_catalog.pg_subscription s ON s.oid = r.srsubid"
            " WHERE r.srrelid = (SELECT c.oid FROM pg_catalog.pg_class c"
            "   JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname "
            "= $2)",
            {schema, name});
    if (PQntuples(subs.get()) == 1 && !PQgetisnull(subs.get(), 0, 0))
        info.WriteRefusal = std::string("the table is written by the subscription") +
                            (std::atoi(PQgetvalue(subs.get(), 0, 1)) > 1 ? "s " : " ") +
                            PQgetvalue(subs.get(), 0, 0);
    return info;
}

// The numbers given to text() and isNull() below are positions in this SELECT list, so a column
// added or moved there shifts them.
void PgConnection::ReadColumns(const Param& schema, const Param& name, TableInfo& info) {
    PgResult cols =
        Run("SELECT column_name, data_type, udt_name, domain_name, character_maximum_length,"
            " is_nullable, column_default, is_identity, is_generated, collation_name"
            " FROM information_schema.columns WHERE table_schema = $1 AND table_name = $2"
            " ORDER BY ordinal_position",
            {schema, name});
    for (int i = 0; i < PQntuples(cols.get()); ++i) {
        // PQgetvalue returns an empty string for SQL null as well, so text() cannot tell the two
        // apart. Where that matters (length, default, collation), isNull() is asked.
        auto text = [&](int c) { return std::string(PQgetvalue(cols.get(), i, c)); };
        auto isNull = [&](int c) { return PQgetisnull(cols.get(), i, c) != 0; };
        // A generated column takes no value: left out, as SQLite leaves its own out.
        if (text(8) == "ALWAYS") continue;
        ColumnInfo col;
        col.Name = text(0);
        const std::string dataType = text(1), udt = text(2), domain = text(3);
        const std::string defaultText = text(6);
        // A serial column shows only through its default, such as nextval('t_id_seq'::regclass),
        // while an identity column has its own flag. rfind from position 0 tests the prefix alone,
        // so a nextval deeper in an expression does not count.
        col.AutoIncrement = text(7) == "YES" || defaultText.rfind("nextval(", 0) == 0;
        col.Type = FieldTypeOf(udt, domain, col.AutoIncrement);
        // For arrays and user-defined types data_type holds only the words ARRAY or USER-DEFINED,
        // so the type's own name is taken from udt_name: an integer array is declared as "_int4".
        col.DeclaredType = !domain.empty()                                       ? domain
                           : (dataType == "ARRAY" || dataType == "USER-DEFINED") ? udt
                                                                                 : dataType;
        // Only types with a declared length have one here: varchar(40) gives Size 40 and
        // "character varying(40)", while text is null and keeps its bare name.
        if (!isNull(4)) {
            col.Size = std::atoi(PQgetvalue(cols.get(), i, 4));
            col.DeclaredType += "(" + std::to_string(col.Size) + ")";
        }
        col.NotNull = text(5) == "NO";
        col.HasDefault = !isNull(6) || text(7) == "YES" || text(8) == "ALWAYS";
        // No collation named: the database's default. The ones named here order by bytes.
        const std::string collation = text(9);
        // collation_name is null for types without a collation too, so a number column also gets
        // the database's default here.
        col.ByteOrdered = isNull(9) ? defaultByteOrder_
                                    : collation == "C" || collation == "POSIX" || collation == "ucs_basic" ||
                                          collation == "pg_c_utf8";
        info.Columns.push_back(std::move(col));
    }
}

// Indexes have no information_schema view; oid order is their creation order.
void PgConnection::ReadIndexes(const Param& schema, const Param& name, TableInfo& info) {
    // One row comes back for each key column of each index. The LEFT JOIN keeps expression keys,
    // which match no attribute, and k.n <= indnkeyatts drops INCLUDE columns: an index on (a, b)
    // INCLUDE (c) yields a and b. The loop below relies on the ORDER BY to see an index's rows
    // together and in key order.
    PgResult idx =
        Run("SELECT ic.relname, x.indisprimary, x.indisunique, a.attname, k.attnum"
            " FROM pg_catalog.pg_index x"
            " JOIN pg_catalog.pg_class ic ON ic.oid = x.indexrelid"
            " CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, n)"
            " LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum"
            " WHERE x.indrelid = (SELECT c.oid FROM pg_catalog.pg_class c"
            "   JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace"
            "   WHERE s.nspname = $1 AND c.relname = $2)"
            " AND k.n <= x.indnkeyatts"
            " ORDER BY x.indexrelid, k.n",
            {schema, name});
    // Stays set for the rest of an index once an expression is met. For (a, lower(b), c) the first
    // row adds a, the second clears the list and the third leaves it empty, so a partial column
    // list is never passed off as the whole key.
    bool expression = false;
    for (int i = 0; i < PQntuples(idx.get()); ++i) {
        const std::string indexName = PQgetvalue(idx.get(), i, 0);
        // A change of name starts the next index. Names suffice because an index name is unique
        // within its schema, and the query reads one table.
        if (info.Indexes.empty() || info.Indexes.back().Name != indexName) {
            expression = false;
            IndexInfo index;
            index.Name = indexName;
            index.Primary = PQgetvalue(idx.get(), i, 1)[0] == 't';
            index.Unique = PQgetvalue(idx.get(), i, 2)[0] == 't';
            info.Indexes.push_back(std::move(index));
        }
        IndexInfo& index = info.Indexes.back();
        if (PQgetisnull(idx.get(), i, 3)) expression = true;  // attnum 0: an expression
        if (expression)
            index.Columns.clear();
        else
            index.Columns.emplace_back(PQgetvalue(idx.get(), i, 3));
        // Copied again at each row of the primary key, so that it grows with the index: {order_id}
        // after the first row, {order_id, line} after the second.
        if (index.Primary) info.KeyColumns = index.Columns;
    }
}

// The column lists that an index of every leaf partition holds in that order (and the
// parent not already), as indexes of the parent: the server reads the parent in their
// order by each partition's own index.
void PgConnection::ReadLeafIndexes(const Param& schema, const Param& name, TableInfo& info) {
    if (PQserverVersion(Conn()) < 120000) return;
    PgResult idx =
        Run("WITH leaves AS (SELECT t.relid FROM pg_catalog.pg_partition_tree((SELECT c.oid FROM "
            "pg_catalog.pg_class c"
            "   JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace WHERE s.nspname = $1 AND c.relname "
            "= $2)) AS t"
            "   WHERE t.isleaf),"
            " cols AS (SELECT x.indrelid, x.indexrelid, array_agg(a.attname::text ORDER BY k.n) AS names,"
            "   bool_and(a.attname IS NOT NULL) AS plain"
            "   FROM pg_catalog.pg_index x JOIN leaves l ON l.relid = x.indrelid"
            "   CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, n)"
            "   LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum"
            "   WHERE k.n <= x.indnkeyatts AND x.indpred IS NULL GROUP BY x.indrelid, x.indexrelid)"
            " SELECT array_to_string(names, chr(1)) FROM cols WHERE plain GROUP BY names"
            " HAVING count(DISTINCT indrelid) = (SELECT count(*) FROM leaves) AND (SELECT count(*) FROM "
            "leaves) > 0"
            " ORDER BY min(indexrelid)",
            {schema, name});
    for (int i = 0; i < PQntuples(idx.get()); ++i) {
        IndexInfo index;
        const std::string joined = PQgetvalue(idx.get(), i, 0);
        for (std::size_t at = 0; at <= joined.size();) {
            const std::size_t sep = std::min(joined.find('\1', at), joined.size());
            index.Columns.push_back(joined.substr(at, sep - at));
            at = sep + 1;
        }
        const bool known = std::any_of(info.Indexes.begin(), info.Indexes.end(),
                                       [&](const IndexInfo& own) { return own.Columns == index.Columns; });
        if (known) continue;
        // The name the server would give such an index of the parent.
        index.Name = info.Relation;
        for (const std::string& c : index.Columns) index.Name += "_" + c;
        index.Name += "_idx";
        info.Indexes.push_back(std::move(index));
    }
}

std::optional<std::int64_t> PgConnection::EstimateRowCount(const std::string& table) {
    // A partitioned table has an estimate of its own only once analyzed (autovacuum never
    // does it): the sum of its leaves' estimates stands in for it.
    const std::string leaves =
        PQserverVersion(Conn()) >= 120000
            ? ", (SELECT sum(lc.reltuples) FROM pg_catalog.pg_partition_tree(c.oid) AS t"
              " JOIN pg_catalog.pg_class lc ON lc.oid = t.relid"
              " WHERE t.isleaf AND lc.reltuples >= 0 AND c.relkind = 'p')"
            : ", NULL";
    PgResult r = Run("SELECT c.reltuples, c.relpages" + leaves + " FROM (" + LocateSql +
                         ") AS l JOIN pg_catalog.pg_namespace s ON s.nspname = l.s"
                         " JOIN pg_catalog.pg_class c ON c.relnamespace = s.oid AND c.relname = l.n"
                         " WHERE c.relkind IN ('r', 'm', 'p')",
                     LocateParams(table));
    if (PQntuples(r.get()) == 0) return std::nullopt;
    double tuples = std::atof(PQgetvalue(r.get(), 0, 0));
    if (tuples < 0 && !PQgetisnull(r.get(), 0, 2)) tuples = std::atof(PQgetvalue(r.get(), 0, 2));
    // -1: never vacuumed or analyzed (before version 14: no pages and 0 tuples).
    if (tuples < 0 ||
        (PQserverVersion(Conn()) < 140000 && tuples == 0 && std::atoll(PQgetvalue(r.get(), 0, 1)) == 0))
        return std::nullopt;
    return static_cast<std::int64_t>(tuples + 0.5);
}

// ---------------------------------------------------------------- bulk read

namespace {

// The rows of COPY (query) TO STDOUT in its text format, one line a row: fields split at
// tabs, "\N" for null, backslash escapes undone. Far fewer round trips and less work per
// value than a cursor's batches.
class PgCopyResult final : public ResultSet {
public:
    PgCopyResult(PgConnection& owner, PGconn* conn, std::vector<ValueKind> kinds)
        : reader_(owner, conn),
          kinds_(std::move(kinds)),
          values_(kinds_.size()),
          nulls_(kinds_.size()),
          own_(kinds_.size()) {}

    bool Next() override {
        if (done_) return false;
        // The lines as the reader's thread has them, which asks the connection's stop
        // check while it waits.
        line_ = nullptr;
        std::string_view row;
        try {
            done_ = !reader_.Next(row);
        } catch (...) {
            done_ = true;
            throw;
        }
        if (done_) return false;
        line_ = row.data();
        if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
        for (std::size_t c = 0; c < kinds_.size(); ++c) {
            const std::size_t tab = row.find('\t');
            const std::string_view field = row.substr(0, tab);
            row = tab == std::string_view::npos ? std::string_view() : row.substr(tab + 1);
            nulls_[c] = field == "\\N";
            values_[c] =
                field.find('\\') == std::string_view::npos || nulls_[c] ? field : Unescape(field, own_[c]);
        }
        return true;
    }
    int ColumnCount() const override { return static_cast<int>(kinds_.size()); }
    bool GetText(int col, TFieldType type, std::string& out) override {
        std::string_view text;
        const bool notNull = GetTextView(col, type, text, out);
        if (text.data() != out.data()) out.assign(text);
        return notNull;
    }
    bool GetTextView(int col, TFieldType, std::string_view& out, std::string& scratch) override {
        const auto c = Column(col);
        scratch.clear();
        out = {};
        if (nulls_[c]) return false;
        if (kinds_[c] == ValueKind::Plain || kinds_[c] == ValueKind::Integer) {
            out = values_[c];
        } else {
            AppendTextForm(kinds_[c], values_[c], scratch);
            out = scratch;
        }
        return true;
    }
    Param GetParam(int col) override {
        const auto c = Column(col);
        return nulls_[c] ? Param::MakeNull() : ParamOf(kinds_[c], values_[c]);
    }

private:
    std::size_t Column(int col) const {
        if (!line_) throw EDatabaseError("No current row");
        if (col < 0 || static_cast<std::size_t>(col) >= kinds_.size())
            throw EDatabaseError("Column index out of range: " + std::to_string(col));
        return static_cast<std::size_t>(col);
    }
    static std::string_view Unescape(std::string_view field, std::string& out) {
        out.clear();
        for (std::size_t i = 0; i < field.size(); ++i) {
            char ch = field[i];
            if (ch == '\\' && i + 1 < field.size()) {
                ch = field[++i];
                switch (ch) {
                    case 'b':
                        ch = '\b';
                        break;
                    case 'f':
                        ch = '\f';
                        break;
                    case 'n':
                        ch = '\n';
                        break;
                    case 'r':
                        ch = '\r';
                        break;
                    case 't':
                        ch = '\t';
                        break;
                    case 'v':
                        ch = '\v';
                        break;
                    default:
                        break;  // the server escapes nothing else but "\\"
                }
            }
            out += ch;
        }
        return out;
    }

    CopyOutReader reader_;
    std::vector<ValueKind> kinds_;
    std::vector<std::string_view> values_;
    std::vector<bool> nulls_;
    std::vector<std::string> own_;  // unescaped values
    const char* line_ = nullptr;    // the row's line, while there is one
    bool done_ = false;
};

}  // namespace

std::unique_ptr<ResultSet> PgConnection::ReadAll(const std::string& sql, const std::vector<Param>& params) {
    // COPY takes no parameters: a filtered read goes through a cursor. So does every read
    // through a pooler, where the statement described here may be gone before the COPY
    // (each goes to a backend of the pooler's choice) and only a transaction of ours has
    // the settings that fix the values' text.
    if (!params.empty() || pooled_) return Query(sql, params);
    // The columns' types, from the statement's description, decide their text forms.
    Check(PQprepare(Conn(), "", sql.c_str(), 0, nullptr));
    const PgResult described = Check(PQdescribePrepared(Conn(), ""));
    std::vector<ValueKind> kinds;
    for (int i = 0; i < PQnfields(described.get()); ++i)
        kinds.push_back(KindOfType(PQftype(described.get(), i)));
    Check(Exec(("COPY (" + sql + ") TO STDOUT").c_str()), PGRES_COPY_OUT);
    return std::make_unique<PgCopyResult>(*this, conn_, std::move(kinds));
}
}  // namespace engines::pg
