/*
 * Picks the measured laps that agree on one capture, and checks that stored brake samples match a
 * preparation lap for lap. prepared_brake_status takes the verdict of prepared_brake_rows and
 * reduces it to Ready, Withheld or Absent, so the matching rules live in one place. One
 * mismatching lap rejects the whole set; there is no partial result. The JSON lap tests further
 * down work apart from this and share the loose number and truth tests above them.
 */
#include "telemetry/analysis/prepared_brake/prepared_brake.h"

#include <cmath>
#include <optional>

#include "util/parse.h"

namespace telemetry {
namespace {

// A lap without a value and a lap whose value gives no association look the same to the caller:
// both come back empty.
std::optional<CaptureAssociation> association_of(const MeasuredLap& lap) {
  if (!lap.value) return std::nullopt;
  auto a = capture_association_from_parsed(*lap.value);
  if (!a) return std::nullopt;
  return *a;
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A missing member fails, true passes, and text is trimmed and then parsed, so " 7 " passes while
// "", "0" and "seven" fail. NaN fails too, since no comparison with it holds.
bool positive(const json::Value* v) {
  if (v == nullptr) return false;
  switch (v->kind()) {
    case json::Value::Kind::Number:
      return v->as_number().as_f64() > 0.0;
    case json::Value::Kind::Bool:
      return v->as_bool();
    case json::Value::Kind::String: {
      const std::string_view t = trim(v->as_string());
      if (t.empty()) return false;
      const std::optional<double> x = parse_double(t);
      return x && *x > 0.0;
    }
    default:
      return false;
  }
}

// Arrays and objects are true even when empty, and so is the text "0"; NaN counts as false, like
// 0.
bool truthy(const json::Value* v) {
  if (v == nullptr) return false;
  switch (v->kind()) {
    case json::Value::Kind::Null:
      return false;
    case json::Value::Kind::Bool:
      return v->as_bool();
    case json::Value::Kind::Number: {
      const double x = v->as_number().as_f64();
      return x != 0.0 && !std::isnan(x);
    }
    case json::Value::Kind::String:
      return !v->as_string().empty();
    default:
      return true;
  }
}

bool same_revision(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a && !b) return true;
  return a && b && *a == *b;
}

}  // namespace

std::optional<std::vector<std::size_t>> prepared_brake_laps(std::span<const MeasuredLap> laps) {
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (laps[i].point_count > 1) picked.push_back(i);
  }
  if (picked.empty()) return std::nullopt;
  // The first picked lap sets the digest the others are held to, so it must have an association
  // itself.
  const auto first = association_of(laps[picked.front()]);
  if (!first) return std::nullopt;
  for (const std::size_t i : picked) {
    const auto a = association_of(laps[i]);
    if (!a) {
      // A lap without an association is accepted only when the first lap carries no digest;
      // otherwise the two cannot be shown to agree.
      if (first->capture_sha256) return std::nullopt;
      continue;
    }
    // These are optionals, so a digest present on one side only is a mismatch as well.
    if (a->capture_sha256 != first->capture_sha256) return std::nullopt;
  }
  return picked;
}

PreparedBrakeRows prepared_brake_rows(
    std::span<const std::optional<std::vector<double>>> stored_brake,
    std::span<const std::optional<CaptureAssociation>> associations,
    const std::optional<Preparation>& preparation) {
  if (!preparation || stored_brake.size() != associations.size() || associations.empty()) return {};
  // An empty withheld text does not count as withheld, and the lap checks go on.
  if (preparation->withheld && !preparation->withheld->empty()) return PreparationWithheld{};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < associations.size(); ++i) {
    const auto& a = associations[i];
    if (!a || !a->lap_id) return {};
    const PreparedLap* p = nullptr;
    for (const auto& e : preparation->laps) {
      if (e.key == *a->lap_id) {
        p = &e.value;
        break;
      }
    }
    if (p == nullptr) return {};
    if (!same_revision(a->revision, p->revision)) return {};
    if (a->generation_id != p->generation_id) return {};
    static const std::vector<double> kNone;
    const std::vector<double>& s = stored_brake[i] ? *stored_brake[i] : kNone;
    // Equal counts are needed before the loop below indexes both lists by the same k. A lap with
    // no stored samples ends here too.
    if (s.empty() || p->samples.size() != s.size()) return {};
    for (std::size_t k = 0; k < s.size(); ++k) {
      // The match is exact, without a tolerance, and NaN fails even against NaN.
      if (!(p->samples[k].timestamp_ms == s[k])) return {};
    }
    ids.push_back(*a->lap_id);
  }
  return ids;
}

PreparedBrakeDataStatus prepared_brake_status(
    std::span<const std::optional<CaptureAssociation>> associations,
    const std::optional<std::vector<std::optional<std::vector<double>>>>& stored_brake,
    const std::optional<Preparation>& preparation) {
  if (!preparation) return PreparedBrakeDataStatus::Absent;
  if (preparation->withheld && !preparation->withheld->empty())
    return PreparedBrakeDataStatus::Withheld;
  if (!stored_brake) return PreparedBrakeDataStatus::Absent;
  const auto rows = prepared_brake_rows(*stored_brake, associations, preparation);
  return std::holds_alternative<std::vector<std::string>>(rows) ? PreparedBrakeDataStatus::Ready
                                                                : PreparedBrakeDataStatus::Absent;
}

bool json_lap_is_timed(const json::Value& lap) {
  return lap.is_object() && positive(lap.find("lapNumber")) && positive(lap.find("lapTimeMs"));
}

bool json_lap_is_usable(const json::Value& lap) {
  return lap.is_object() && truthy(lap.find("hasTelemetry")) && truthy(lap.find("valid")) &&
         json_lap_is_timed(lap);
}

// A null pointer equals only another null pointer, not a JSON null. NaN equals NaN here, unlike in
// the timestamp check above, and an array or object is unequal even to itself.
bool json_scalars_equal(const json::Value* a, const json::Value* b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
  if (a->kind() != b->kind()) return false;
  switch (a->kind()) {
    case json::Value::Kind::Null:
      return true;
    case json::Value::Kind::Bool:
      return a->as_bool() == b->as_bool();
    case json::Value::Kind::Number: {
      const double x = a->as_number().as_f64(), y = b->as_number().as_f64();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case json::Value::Kind::String:
      return a->as_string() == b->as_string();
    default:
      return false;
  }
}

}  // namespace telemetry
