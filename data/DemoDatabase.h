#pragma once
// The sample database behind the built-in DEMO alias.
#include <string>

namespace engines {
class Connection;
}

// Fills an empty database with the sample tables fish, orders, customers and alltypes
// (generated, deterministic data) in one transaction.
void FillDemoDatabase(engines::Connection& connection);

// Creates the DEMO database file at path when it does not exist yet: built under a
// temporary name beside it and renamed, so a failure never leaves half a database.
void CreateDemoDatabase(const std::string& path);
