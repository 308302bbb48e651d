#include "telemetry/stored/capture_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

json::Value tree(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

constexpr const char* kBinding =
    R"({"version":1,"captureSha256":"ab","producerLapToken":"t1","originMs":1000,"lapId":"L","revision":2,
        "generationId":7,"captureContext":{"sessionId":"s","fileId":"f"},"acceptedTiming":{"lapNumber":3,"valid":true}})";
constexpr const char* kPayload =
    R"({"lapId":"L","revision":2,"payloadGenerationId":7,"lapNumber":3,"valid":true})";
constexpr const char* kContext = R"({"sessionId":"s","fileId":"f","other":1})";

// Edits of the second binding (or of the payload) that change the answer.
TEST(CaptureIdentity, MemberByMember) {
  const json::Value a = tree(kBinding);
  const json::Value payload = tree(kPayload);
  const json::Value context = tree(kContext);
  EXPECT_TRUE(same_capture_identity(&a, &a, &payload, &context));

  struct Case {
    const char* key;
    const char* value;  // nullptr: remove
    bool same;
  };
  const Case binding_edits[] = {
      {"producerLapToken", R"("t2")", false},
      {"transformPolicy", "null", false},  // absent on one side, null on the other
      {"originMs", "1000.0", true},        // numbers by value
      {"originMs", "[1000]", false},
      {"captureContext", R"("s")", false},
      {"acceptedTiming", nullptr, false},
      {"acceptedTiming", R"({"lapNumber":3.0,"valid":true,"extra":[]})", true},
  };
  for (const auto& c : binding_edits) {
    json::Value b = a;
    if (c.value) {
      b.set(c.key, tree(c.value));
    } else {
      auto& members = b.as_object();
      std::erase_if(members, [&](const json::Member& m) { return m.key == c.key; });
    }
    EXPECT_EQ(same_capture_identity(&a, &b, &payload, &context), c.same)
        << c.key << " " << (c.value ? c.value : "-");
  }

  // Against the payload: generationId meets payloadGenerationId.
  json::Value other_payload = payload;
  other_payload.set("payloadGenerationId", json::Value(8));
  EXPECT_FALSE(same_capture_identity(&a, &a, &other_payload, &context));
  // A payload that is no object: the binding must hold no lap identity and
  // its accepted timing none of the timing keys.
  const json::Value text = tree(R"("x")");
  EXPECT_FALSE(same_capture_identity(&a, &a, &text, &context));
  const json::Value bare =
      tree(R"({"captureContext":{"sessionId":"s"},"acceptedTiming":{"other":1}})");
  const json::Value bare_context = tree(R"({"sessionId":"s"})");
  EXPECT_TRUE(same_capture_identity(&bare, &bare, &text, &bare_context));
  EXPECT_FALSE(same_capture_identity(&bare, &bare, nullptr, &bare_context));
  EXPECT_FALSE(same_capture_identity(&a, &a, &payload, nullptr));
  const json::Value nan_binding = [] {
    json::Value v = tree(R"({"captureContext":{},"acceptedTiming":{}})");
    v.set("originMs", json::Value(std::nan("")));
    return v;
  }();
  const json::Value empty_context = tree("{}");
  EXPECT_FALSE(same_capture_identity(&nan_binding, &nan_binding, &empty_context, &empty_context));
}

}  // namespace
}  // namespace telemetry
