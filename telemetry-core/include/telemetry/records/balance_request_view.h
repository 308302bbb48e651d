// A handling-balance request read lazily. One pass checks the whole text and
// records where its large containers stand; after that every member stays
// text until it is asked for as a record. The laps are asked for in three
// steps: a light head of every lap (number, validity, fixes), then, for the
// laps the analysis chooses, the lap record in full, and of its raw channels
// only the sample lists asked for by name. Every later read passes over the
// recorded containers in one step, so a lap that is never chosen costs
// little more than its text.
//
//   auto view = BalanceRequestView::check(text);          // one pass
//   auto laps = view->laps();
//   for (std::size_t k = 0; k < laps->size(); ++k)
//     if (auto head = laps->head(k)) { ... head->fixes() ... }
//   auto lap = laps->open(chosen);
//   auto record = lap->read_rest(&deserialize_lap);       // all but the lazy members
//   auto names = lap->channel_counts();
//   auto samples = lap->channel_samples("Steering");
//
// The view keeps no copy of the text: the text must outlive the view and
// everything taken from it. Lists, laps and heads share the view's index and
// may outlive the view itself.
// The JSON schemas and codecs of these records: records/balance_request_view_json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/json/container_index.h"
#include "telemetry/json/core.h"
#include "telemetry/json/text_source.h"
#include "telemetry/json/value.h"
#include "telemetry/records/channel_sample.h"

namespace telemetry {

// The first look at one lap: its number, validity and undecoded points,
// any value accepted.
struct BalanceLapSelection {
  std::optional<json::Value> lap_number;
  std::optional<json::Value> is_valid;
  std::optional<json::RawJson> points;
};

// One point of a lap's `points` list, any value accepted.
struct NativePoint {
  std::optional<json::Value> t;
  std::optional<json::Value> lat;
  std::optional<json::Value> lon;
};

json::Result<NativePoint> deserialize_native_point(std::string_view text);

// One fix of a lap as its points give it: a member that is not a number is
// none (`t`: NaN).
struct LapFix {
  double t = std::numeric_limits<double>::quiet_NaN();
  std::optional<double> lat;
  std::optional<double> lon;
};

// The fixes of a points list: none when the text is no list or one of its
// elements is no point record.
std::vector<LapFix> read_lap_fixes(std::string_view points_text);

// The samples of one raw channel list, read straight from its text in one
// pass: the same values and the same messages as the sample record's reader
// (json::from_json_text<std::vector<ChannelSample>>). `index`, recorded over
// the text the list stands in, gives its element count beforehand.
json::Result<std::vector<ChannelSample>> read_channel_samples(
    std::string_view text, const json::ContainerIndex* index = nullptr);

// A lap's number and validity as the selection reads them (only a number is
// a number, only a boolean a validity), and its fixes, decoded when asked.
class LapHead {
 public:
  std::optional<double> lap_number;
  std::optional<bool> is_valid;

  // The fixes of the lap's points (none when absent or null).
  std::vector<LapFix> fixes() const;

 private:
  friend class LazyLapList;
  friend std::optional<LapHead> read_lap_head(std::string_view lap_text);
  std::optional<std::string> points_;
  std::shared_ptr<const json::ContainerIndex> index_;
};

// The head of one lap's text on its own: none when it does not read as one.
std::optional<LapHead> read_lap_head(std::string_view lap_text);

// The names of a lap's raw channels in text order, each with its sample
// count.
using RawChannelCounts = std::vector<std::pair<std::string, std::size_t>>;

// One lap opened for a full reading: its members kept as text.
class LazyLap {
 public:
  // The lap as a record, read by `read` from the lap's object written
  // without its points, raw channels and full-rate bytes (those are read
  // apart); the reader must reach the end of that text. Messages are
  // positioned within it.
  template <class L>
  json::Result<L> read_rest(json::Result<L> (*read)(json::TextSource&)) const {
    const std::string rest = text_without_lazy_members();
    json::TextSource src(rest);
    auto record = read(src);
    if (!record) return record;
    if (auto e = src.end(); !e) return json::fail(std::move(e.error()));
    return record;
  }
  // The raw channels' names and counts: none when the lap has none or null.
  // Opens the channels for channel_samples().
  json::Result<std::optional<RawChannelCounts>> channel_counts();
  // The samples of the raw channel `name` (read_channel_samples), or none
  // when the opened channels hold no such name.
  std::optional<json::Result<std::vector<ChannelSample>>> channel_samples(
      std::string_view name) const;

 private:
  friend class LazyLapList;
  std::string text_without_lazy_members() const;
  std::shared_ptr<const json::ContainerIndex> index_;
  json::RawMembers members_;
  json::RawMembers channels_;
};

// The laps of a checked request, each kept as its text.
class LazyLapList {
 public:
  std::size_t size() const { return laps_.size(); }
  // The head of lap k: none when the lap does not read as one.
  std::optional<LapHead> head(std::size_t k) const;
  // Lap k opened for a full reading.
  json::Result<LazyLap> open(std::size_t k) const;
  // The full-rate fix bytes of lap k: none when absent or no byte list.
  std::optional<std::vector<std::uint8_t>> full_rate_bytes(std::size_t k) const;

 private:
  friend class BalanceRequestView;
  std::shared_ptr<const json::ContainerIndex> index_;
  std::vector<std::string_view> laps_;
};

class BalanceRequestView {
 public:
  // Checks `text` as one object in one pass.
  static json::Result<BalanceRequestView> check(std::string_view text);

  // `sessionComplete` is written as false.
  bool session_complete_is_false() const;
  // The elements of `laps` (none when absent); anything else than a list
  // fails.
  json::Result<LazyLapList> laps() const;
  // The request as a record, read by `read` from the object written without
  // its laps. Messages are positioned within that text.
  template <class R>
  json::Result<R> read_rest(json::Result<R> (*read)(std::string_view)) const {
    return read(text_without({"laps"}));
  }

 private:
  std::string text_without(std::initializer_list<std::string_view> keys) const;
  std::shared_ptr<json::ContainerIndex> index_;
  json::RawMembers members_;
};

}  // namespace telemetry
