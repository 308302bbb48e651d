/*
 * Checks the JSON form of a session balance and its traces: the exact text for empty values,
 * chosen fragments for filled ones, then a parse back to an equal value. Both tests get their text
 * from result_text, which puts the two serializers' members into one object.
 */
#include "telemetry/analysis/balance/balance_result_json.h"

#include <gtest/gtest.h>

#include <string>

namespace telemetry {
namespace {

// Each serializer adds just a key and its value, so the enclosing object has to be opened and
// closed here.
std::string result_text(const SessionBalance& s, const BalanceTraces& traces) {
  json::Writer w;
  w.begin_object();
  serialize_session_balance(w, "session", s);
  serialize_balance_traces(w, "traces", traces);
  w.end_object();
  return w.take();
}

TEST(BalanceResult, EmptySessionWritesEveryMember) {
  EXPECT_EQ(
      result_text(SessionBalance{}, BalanceTraces{}),
      R"({"session":{"tier":"none","unavailable_reason":null,"yaw_rejected":null,)"
      R"("steering_unavailable_reason":null,"baseline":null,"yaw_fit":null,"excluded_laps":[],"corners":[],)"
      R"("summary":{"understeer_phases":[],"oversteer_phases":[],"slide_corners":[]},"observations":[],)"
      R"("corner_set_hash":""},"traces":{}})");
}

TEST(BalanceResult, CornersYawFitAndTracesRoundTrip) {
  SessionBalance s;
  s.tier = BalanceTier::SteeringYaw;
  YawFit fit;
  fit.yaw_sign = -1;
  fit.glitch_drops = GlitchDrops{1, 2, 3, 4};
  s.yaw_fit = fit;
  BalanceBaseline b;
  b.model = "linear";
  b.speed_range_mps = std::array<double, 2>{12.5, 40.0};
  b.bins.push_back(BalanceBin{0.5, 10, 2.5, 30});
  s.baseline = b;
  CornerBalance plain;
  plain.corner_number = 1;
  plain.turn_ref = 3;
  // Copied before the window is added, so the pair shows both forms of a corner: lap_windows is
  // left out when empty and turn_ref then follows corner_number directly.
  CornerBalance windowed = plain;
  windowed.lap_windows.push_back(BalanceLapWindow{4, 0.1, 0.15, 0.2});
  windowed.mid.phase = BalancePhase::Mid;
  windowed.mid.lean = BalanceLean::Oversteer;
  windowed.mid.slides.push_back(
      SlideEvent{4, BalancePhase::Mid, 100, std::nullopt, 8.5, 0.4, "countersteer"});
  s.corners = {plain, windowed};
  s.summary.oversteer_phases.push_back(BalancePhaseRef{1, 3.0, "T3", BalancePhase::Mid});
  BalanceTraces traces;
  // "b" goes in before "a", so the expected text shows that traces keep insertion order and are
  // not sorted by key.
  traces.insert_or_replace("b", {BalanceTracePoint{1.0, 2.0, std::nullopt}});
  traces.insert_or_replace("a", {});

  const std::string text = result_text(s, traces);
  EXPECT_NE(text.find(R"("yaw_fit":{"yaw_sign":-1,)"), std::string::npos);
  EXPECT_NE(text.find(R"("speed_range_mps":[12.5,40.0])"), std::string::npos);
  EXPECT_NE(text.find(R"({"corner_number":1,"turn_ref":3.0,)"),
            std::string::npos);  // no lap_windows
  EXPECT_NE(text.find(R"({"corner_number":1,"lap_windows":[{"lap_number":4,)"), std::string::npos);
  EXPECT_NE(text.find(R"("lean":"oversteer")"), std::string::npos);
  EXPECT_NE(text.find(R"("traces":{"b":[{"d":1.0,"index_pct":2.0,"sideslip_deg":null}],"a":[]})"),
            std::string::npos);

  // Whole-struct equality also covers the members that the text searches above do not look at.
  auto back = json::from_json_text<SessionBalance>(json::to_json_text(s));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  // -129 is one below the i8 range, so parsing has to fail rather than wrap round to 127.
  auto sign = json::from_json_text<YawFit>(
      R"({"yaw_sign":-129,"yaw_lag_ms":0,"yaw_bias_dps":0,"yaw_course_rms_ratio":null,"turning_samples":0,
          "lat_g_provenance":null,"glitch_drops":null})");
  ASSERT_FALSE(sign);
  EXPECT_EQ(sign.error().message, "invalid value: integer `-129`, expected i8");
}

}  // namespace
}  // namespace telemetry
