#pragma once
// rowferry copy --from ALIAS --table T [--filter EXPR] [--index NAME | --order FIELDS] [--descending]
//               --to ALIAS [--as NAME] [--create]
// The records of a table of one alias into a table of another, without a file.
#include "CommandLine.h"
#include "TdfFile.h"

namespace cli {

// "" when the copy has what it needs, else the usage error.
std::string CopyUsageProblem(const TParsedArgs& p);
// Runs the copy, reporting through progress (its false cancels: the target stays as it
// was); its result is reported as an import's.
TTdfImportResult CopyTableCommand(const TParsedArgs& p, const TTdfProgressHandler& progress);

}  // namespace cli
