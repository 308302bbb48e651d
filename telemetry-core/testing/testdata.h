// Where the test data lives: the one absolute path of this checkout, compiled
// into a single source so that every test source compiles the same in any
// clone (and joins its folder's batch).
#pragma once

#include <string>

namespace telemetry::testing {

// The testdata folder of the checkout these tests were built from.
std::string testdata_dir();

}  // namespace telemetry::testing
