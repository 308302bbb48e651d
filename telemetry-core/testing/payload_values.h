// Payload values from text and back, for tests of the stored-session readers:
// a text that does not read is a test failure, not an exception.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "telemetry/json/json.h"
#include "telemetry/stored/analysis_payload.h"

namespace telemetry::testing {

inline PayloadValue payload_value(const std::string& text) {
  json::TextSource src(text);
  auto v = read_payload_value(src);
  EXPECT_TRUE(v) << text;
  return v ? *v : PayloadValue();
}

inline std::string payload_text(const PayloadValue& v) {
  json::Writer w;
  write_payload_value(w, v);
  return w.take();
}

}  // namespace telemetry::testing
