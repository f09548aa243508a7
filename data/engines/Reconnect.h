#pragma once
// What the server engines share about a connection that the server has closed.
#include <string>
#include <utility>

#include "DbError.h"

namespace engines {

// The message of a lost connection: these words, then the first line of why.
inline std::string LostConnection(const std::string& why) {
    return "The connection to the server was lost: " + why.substr(0, why.find('\n'));
}

// Before a statement: a connection found lost (a server restart, an ended backend) is
// opened anew by reopen, with the login kept in memory so that no one is asked again; a
// failure to reopen raises LostConnection of its reason. Within the caller's transaction a
// new connection would lose the transaction unseen: the statement fails instead, and the
// first one after the rollback reconnects.
template <class Reopen>
void ReopenIfLost(bool lost, bool inTransaction, Reopen&& reopen) {
    if (!lost) return;
    if (inTransaction) throw EDatabaseError(LostConnection("the transaction was rolled back"));
    try {
        std::forward<Reopen>(reopen)();
    } catch (const EDatabaseError& e) {
        throw EDatabaseError(LostConnection(e.what()));
    }
}

}  // namespace engines
