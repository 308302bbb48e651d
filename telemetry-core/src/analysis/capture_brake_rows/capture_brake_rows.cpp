/*
 * Turns prepared brake rows and the laps they were requested for into one answer: still pending,
 * nothing usable, too large, or the decoded brake channels. The rows are first reduced to a single
 * status, which decides how far the answer is built. Only a ready status leads to matching the
 * rows with the selected laps one by one, and a single mismatch empties the whole answer. The
 * answer also carries a text built from the capture hash, the brake assignments and the laps'
 * generations.
 */
#include "telemetry/analysis/capture_brake_rows/capture_brake_rows.h"

#include "analysis/capture_brake_rows/capture_brake_rows_internal.h"
#include "records/brake_source.h"
#include "telemetry/json/writer.h"
#include "util/bytes.h"

namespace telemetry {

namespace {

constexpr std::string_view kSourceTooLarge = "source_too_large";
// One sample is two 64-bit words, read at offsets 0 and 8.
constexpr std::size_t kSampleRecordBytes = 16;

// An absent text matches no value, so a row without a status is neither pending nor prepared.
bool is(const std::optional<std::string>& text, std::string_view value) {
  return text && *text == value;
}

// A value that is not an object gives null just as a missing key does, so callers need no type
// check of their own.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// A value of another type counts as absent, as it does in number_of.
std::optional<std::string> text_of(const json::Value& lap, std::string_view key) {
  const json::Value* v = member(lap, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<double> number_of(const json::Value& lap, std::string_view key) {
  const json::Value* v = member(lap, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_number().as_f64();
}

json::Value value_or_null(const json::Value& lap, std::string_view key) {
  const json::Value* v = member(lap, key);
  return v != nullptr ? *v : json::Value();
}

void write_value_or_null(json::Writer& w, const json::Value& lap, std::string_view key) {
  const json::Value* v = member(lap, key);
  if (v == nullptr) {
    w.null();
  } else {
    w.value(*v);
  }
}

// The selected laps when the first of them is an object with a capture context.
struct Selection {
  std::vector<std::size_t> laps;
  // Points into the request's laps, so a selection must not outlive them.
  const json::Value* first = nullptr;
};

std::optional<Selection> select_laps(const CaptureBrakeRowsRequest& request) {
  auto picked = prepared_brake_laps(request.laps);
  if (!picked) return std::nullopt;
  const auto& first = request.laps[picked->front()].value;
  if (!first || !first->is_object()) return std::nullopt;
  const json::Value* context = first->find("captureContext");
  if (context == nullptr || !context->is_object()) return std::nullopt;
  return Selection{std::move(*picked), &*first};
}

// Builds an array of the capture hash, the assignment rows and one generation id per selected lap,
// such as ["h",[{"target":"brake","source":"P","unit":null}],["g1",null]]. The fixed order of keys
// and rows gives equal inputs equal text.
std::string canonical_text(const CaptureBrakeRowsRequest& request, const Selection& sel) {
  json::Writer w;
  w.begin_array();
  write_value_or_null(w, *sel.first, "captureSha256");
  w.begin_array();
  for (const auto& row : brake_assignment_rows(request.assignments, request.units)) {
    w.begin_object();
    w.key("target");
    w.string(row.target);
    w.key("source");
    w.string(row.source);
    w.key("unit");
    if (row.unit) {
      w.string(*row.unit);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.begin_array();
  for (const std::size_t i : sel.laps) {
    const auto& lap = request.laps[i].value;
    if (lap) {
      write_value_or_null(w, *lap, "generationId");
    } else {
      // A lap without a value still takes its place, so the ids stay aligned with the selected
      // laps.
      w.null();
    }
  }
  w.end_array();
  w.end_array();
  return w.take();
}

std::string json_string(std::string_view s) {
  json::Writer w;
  w.string(s);
  return w.take();
}

}  // namespace

// The rows follow the fixed order "brake", then "brake pressure", whatever the order in the
// assignments; a target with no source gives no row.
std::vector<BrakeAssignmentRow> brake_assignment_rows(const std::optional<json::Value>& assignments,
                                                      const std::optional<json::Value>& units) {
  std::vector<BrakeAssignmentRow> rows;
  for (const std::string_view target :
       {std::string_view("brake"), std::string_view("brake pressure")}) {
    auto assigned = target_source_and_unit(assignments ? &*assignments : nullptr,
                                           units ? &*units : nullptr, target);
    if (!assigned) continue;
    BrakeAssignmentRow row;
    row.source = std::move(assigned->source);
    row.unit = std::move(assigned->unit);
    row.target = std::string(assigned->target);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The passes run in order of precedence, each over all rows: one pending row outweighs a row that
// is too large, wherever they stand. A row unavailable for another reason ends as incomplete.
CaptureBrakeStatus capture_brake_rows_status(std::span<const PreparedBrakeRow> rows) {
  for (const auto& r : rows) {
    if (is(r.status, "pending")) return {CaptureBrakeStatusKind::Pending, {}};
  }
  for (const auto& r : rows) {
    if (is(r.status, "unavailable") && is(r.reason, kSourceTooLarge)) {
      return {CaptureBrakeStatusKind::Unavailable, std::string(kSourceTooLarge)};
    }
  }
  // Without this test the loop below would find no fault in an empty list and report it ready.
  if (rows.empty()) return {CaptureBrakeStatusKind::Incomplete, {}};
  for (const auto& r : rows) {
    if (!is(r.status, "prepared") || !r.revision || !r.channel_label || r.channel_label->empty() ||
        !r.samples) {
      return {CaptureBrakeStatusKind::Incomplete, {}};
    }
  }
  return {CaptureBrakeStatusKind::Ready, {}};
}

// While preparation runs, one failed row decides at once, even beside pending ones. Once it has
// finished, a row still pending counts as failed, since nothing will complete it, unless some row
// is too large, which is tested first whatever that row's status.
CaptureBrakeStatus brake_rows_failed_or_summary(std::span<const PreparedBrakeRow> rows,
                                                bool preparation_finished) {
  if (!preparation_finished) {
    for (const auto& r : rows) {
      if (is(r.status, "failed")) return {CaptureBrakeStatusKind::Failed, {}};
    }
    return capture_brake_rows_status(rows);
  }
  for (const auto& r : rows) {
    if (is(r.reason, kSourceTooLarge))
      return {CaptureBrakeStatusKind::Unavailable, std::string(kSourceTooLarge)};
  }
  for (const auto& r : rows) {
    if (!is(r.status, "prepared") && !is(r.status, "unavailable"))
      return {CaptureBrakeStatusKind::Failed, {}};
  }
  return capture_brake_rows_status(rows);
}

// Gives nothing when no laps can be picked, a message when the first picked lap has no capture
// context, and the context row otherwise.
std::optional<std::variant<std::string, CaptureBrakeContextRow>> capture_brake_row_for_context(
    const CaptureBrakeRowsRequest& request) {
  const auto picked = prepared_brake_laps(request.laps);
  if (!picked) return std::nullopt;
  const auto& first = request.laps[picked->front()].value;
  const json::Value* context = first ? member(*first, "captureContext") : nullptr;
  if (context == nullptr || !context->is_object())
    return std::string("the measured laps' capture has no context");
  CaptureBrakeContextRow row;
  row.assignments = brake_assignment_rows(request.assignments, request.units);
  for (const std::size_t i : *picked) {
    const auto& lap = request.laps[i].value;
    // Missing ids become JSON null, so each picked lap keeps an entry.
    row.laps.emplace_back(lap ? value_or_null(*lap, "lapId") : json::Value(),
                          lap ? value_or_null(*lap, "generationId") : json::Value());
  }
  row.session_id = value_or_null(*context, "sessionId");
  return row;
}

CaptureBrakeRowsAnswer capture_brake_rows_json(const CaptureBrakeRowsRequest& request,
                                               std::span<const PreparedBrakeRow> rows,
                                               bool preparation_finished) {
  const CaptureBrakeStatus status = brake_rows_failed_or_summary(rows, preparation_finished);
  if (status.kind == CaptureBrakeStatusKind::Pending) return std::string("pending");
  if (status.kind == CaptureBrakeStatusKind::Failed ||
      status.kind == CaptureBrakeStatusKind::Incomplete) {
    return std::optional<CaptureBrakeRows>{};
  }
  const auto sel = select_laps(request);
  if (!sel) return std::optional<CaptureBrakeRows>{};
  const std::string text = canonical_text(request, *sel);

  CaptureBrakeRows out;
  if (status.kind == CaptureBrakeStatusKind::Unavailable) {
    // The canonical text goes in as a quoted, escaped string beside the reason, so this text
    // differs in shape from that of a ready answer.
    out.text = "[" + json_string(text) + "," + json_string(status.reason) + "]";
    out.reason = status.reason;
    return std::optional<CaptureBrakeRows>(std::move(out));
  }
  // Rows and laps are paired by position, so their counts must agree before indexing.
  if (rows.size() != sel->laps.size()) return std::optional<CaptureBrakeRows>{};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    const auto& lap_value = request.laps[sel->laps[k]].value;
    const json::Value empty;
    const json::Value& lap = lap_value ? *lap_value : empty;
    // A partial record rejects the whole answer: 48 bytes are three samples, while 40 leave 8
    // over.
    if (row.samples && row.samples->size() % kSampleRecordBytes != 0)
      return std::optional<CaptureBrakeRows>{};
    const auto lap_revision = number_of(lap, "revision");
    // The revision must be present on both sides or on neither, and equal. The negated comparison
    // also refuses NaN. A ready row has a revision, so a lap without a numeric one ends here.
    if (lap_revision.has_value() != row.revision.has_value() ||
        (lap_revision && !(*lap_revision == *row.revision))) {
      return std::optional<CaptureBrakeRows>{};
    }
    // These compare optionals, so an id absent on both sides matches; a lap id that is not a
    // string counts as absent.
    if (text_of(lap, "lapId") != row.lap_id || text_of(lap, "generationId") != row.generation_id) {
      return std::optional<CaptureBrakeRows>{};
    }
    CaptureBrakeChannel channel;
    if (row.samples) {
      const auto& bytes = *row.samples;
      channel.samples.reserve(bytes.size() / kSampleRecordBytes);
      for (std::size_t off = 0; off + kSampleRecordBytes <= bytes.size();
           off += kSampleRecordBytes) {
        // The words are stored as loaded, with no conversion to a number.
        channel.samples.push_back({load_u64(bytes.data() + off), load_u64(bytes.data() + off + 8)});
      }
    }
    channel.revision = row.revision;
    channel.generation_id = row.generation_id;
    channel.channel_label = row.channel_label;
    // Rows without a lap id all share this one key.
    const std::string name = row.lap_id ? *row.lap_id : std::string("undefined");
    // A repeated lap id replaces the earlier channel, so the last row wins.
    if (CaptureBrakeChannel* slot = out.channels.find(name)) {
      *slot = std::move(channel);
    } else {
      out.channels.insert_or_replace(name, std::move(channel));
    }
  }
  out.text = text;
  return std::optional<CaptureBrakeRows>(std::move(out));
}

}  // namespace telemetry
