// The size of a stored session's JSON text, estimated arithmetically before
// anything is written.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "telemetry/stored/records.h"

namespace telemetry {

// Length of the ECMAScript Number-to-String text of x ("null" for non-finite).
std::uint64_t json_number_size(double x);
// Length of the text as a quoted JSON string.
std::uint64_t json_string_size(std::string_view text);

// The exact term of the estimate; channels == nullptr means no channel list.
std::uint64_t stored_json_size(const std::vector<ThinnedFix>& fixes,
                               const std::vector<StoredChannel>* channels);
// The coarse term (fix count and sample counts only), without the 61 of the estimate.
std::uint64_t coarse_stored_term(std::uint64_t fix_count,
                                 const std::vector<StoredChannel>* channels);
// max(exact, coarse + 61).
std::uint64_t estimate_stored_size(const std::vector<ThinnedFix>& fixes,
                                   const std::vector<StoredChannel>* channels);

}  // namespace telemetry
