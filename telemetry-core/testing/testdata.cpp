/*
 * Returns the TESTDATA_DIR macro, which the build must define as a string.
 */
#include "testing/testdata.h"

namespace telemetry::testing {

std::string testdata_dir() { return TESTDATA_DIR; }

}  // namespace telemetry::testing
