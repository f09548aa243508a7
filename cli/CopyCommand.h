#pragma once
// rowferry copy --from ALIAS --table T [--filter EXPR] [--index NAME] [--descending]
//               --to ALIAS [--as NAME] [--create]
// The records of a table of one alias into a table of another, without a file.
#include <iosfwd>

#include "CommandLine.h"
#include "TdfFile.h"

namespace cli {

// "" when the copy has what it needs, else the usage error.
std::string CopyUsageProblem(const TParsedArgs& p);
// Runs the copy, reporting through progress (its false cancels: the target stays as it
// was). The exit code: ExitRejected when records were rejected.
int CopyTableCommand(const TParsedArgs& p, std::ostream& out, std::ostream& err,
                     const TTdfProgressHandler& progress);

}  // namespace cli
