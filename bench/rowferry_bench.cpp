// The benchmark program. Modes:
//   rowferry_bench run --dir DIR [--sqlite-rows N,M] [--pg-conn CONNINFO --pg-rows N]
//                      [--pg-large-rows N] [--only op,op] [--out FILE]
//       generates the tables (once per size, reused when present), measures every
//       operation of Rowferry and of its peer (the sqlite3 shell, psql) each in a child
//       process, and prints one table (also written as Markdown to FILE).
//   rowferry_bench op --aliases FILE --alias A --op OP [--table T] [--index I] [--file F]
//       one Rowferry operation in this process (what "run" starts for each measurement).
//   rowferry_bench gen-sqlite PATH N | gen-pg CONNINFO N | gen-pg-large CONNINFO N BYTES
//   rowferry_bench plain-export DB FILE | plain-export-table DB TABLE FILE | plain-csv-export DB FILE
//                | plain-import DB TABLE DATAFILE   (the limit lines)
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BenchDriver.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << "usage: rowferry_bench run|op|gen-sqlite|gen-pg|gen-pg-large ...\n";
        return 2;
    }
    const std::string mode = args[0];
    args.erase(args.begin());
    try {
        if (mode == "op") return bench::RunOperation(args);
        if (mode == "gen-sqlite" && args.size() == 2) {
            bench::GenerateSqlite(args[0], std::stoll(args[1]));
            return 0;
        }
        if (mode == "gen-pg" && args.size() == 2) {
            bench::GeneratePostgres(args[0], std::stoll(args[1]));
            return 0;
        }
        if (mode == "gen-pg-large" && args.size() == 3) {
            bench::GeneratePostgresLarge(args[0], std::stoll(args[1]), std::stoll(args[2]));
            return 0;
        }
        if (mode == "plain-export" && args.size() == 2) {
            bench::PlainExport(args[0], bench::TableName, args[1]);
            return 0;
        }
        if (mode == "plain-export-table" && args.size() == 3) {
            bench::PlainExport(args[0], args[1], args[2]);
            return 0;
        }
        if (mode == "plain-csv-export" && args.size() == 2) {
            bench::PlainCsvExport(args[0], args[1]);
            return 0;
        }
        if (mode == "plain-import" && args.size() == 3) {
            bench::PlainImport(args[0], args[1], args[2]);
            return 0;
        }
        if (mode == "run") return bench::RunAll(args);
        std::cerr << "rowferry_bench: bad arguments\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "rowferry_bench " << mode << ": " << e.what() << "\n";
        return 1;
    }
}
