/*
 * Writes a session balance and its traces as keyed members of a JSON object that the caller has
 * already opened.
 */
#include "telemetry/analysis/balance/balance_result_json.h"

namespace telemetry {

void serialize_session_balance(json::Writer& w, std::string_view key,
                               const SessionBalance& session) {
  w.key(key);
  json::Codec<SessionBalance>::write(w, session);
}

void serialize_balance_traces(json::Writer& w, std::string_view key, const BalanceTraces& traces) {
  w.key(key);
  json::Codec<BalanceTraces>::write(w, traces);
}

}  // namespace telemetry
