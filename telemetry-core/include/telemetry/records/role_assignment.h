// The user's choice of the capture channel that serves an analysis role.
#pragma once

#include <optional>
#include <string>

namespace telemetry {

// The user's choice of the capture channel that serves an analysis role;
// the texts are kept exactly as written.
struct RoleAssignment {
  std::string target;
  std::string source;
  std::optional<std::string> unit;
  friend bool operator==(const RoleAssignment&, const RoleAssignment&) = default;
};

}  // namespace telemetry
