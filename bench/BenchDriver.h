#pragma once
// The driver of a whole benchmark run (see rowferry_bench.cpp for its options).
#include <string>
#include <vector>

namespace bench {

int RunAll(const std::vector<std::string>& args);

}  // namespace bench
