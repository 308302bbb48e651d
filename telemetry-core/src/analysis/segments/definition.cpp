/*
 * Builds the definition of one detected turn, with id, label and turn number all made from the
 * same k: 3 gives "detected-3", "Detected turn 3" and 3. Fractions are stored as given.
 */
#include "telemetry/analysis/segments/definition.h"

#include "analysis/segments/definition_internal.h"

#include <cmath>
#include <string>

namespace telemetry {

SegmentDefinition detected_turn_definition(std::uint32_t k, double start_frac, double apex_frac,
                                           double end_frac) {
  SegmentDefinition def;
  def.id = "detected-" + std::to_string(k);
  def.label = "Detected turn " + std::to_string(k);
  def.provenance = SegmentProvenance::Detected;
  def.start_frac = start_frac;
  def.apex_frac = apex_frac;
  def.end_frac = end_frac;
  def.turn_number = k;
  return def;
}

}  // namespace telemetry
