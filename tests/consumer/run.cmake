# Builds tests/consumer against the prefix that install.cmake made (the
# package_install test, which every package test requires) and runs it, and
# builds the README's four host programs exactly as the README shows them and
# runs them: two on the Tianma exports, one on the JSON request it builds
# itself, and one on the three-lap Tianma session. The check of each public
# header on its own is headers_alone.cmake's, in shards beside this.
# Variables: SOURCE_DIR, WORK_DIR, CXX, CXX_FLAGS, LINKER_FLAGS, LAUNCHER, GENERATOR.
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
package_prefix_or_fail()
file(REMOVE_RECURSE "${WORK_DIR}/build")

# Each example between the README's markers, fences dropped, nothing else
# changed: <!-- NAME-example:begin --> ... <!-- NAME-example:end -->.
file(READ "${SOURCE_DIR}/README.md" readme)
foreach(example host laps json)
  string(REGEX MATCH "<!-- ${example}-example:begin -->\n```cpp\n(.*)```\n<!-- ${example}-example:end -->"
         found "${readme}")
  if(NOT found)
    message(FATAL_ERROR "README.md holds no ${example} example between its markers")
  endif()
  file(WRITE "${WORK_DIR}/${example}_example.cpp" "${CMAKE_MATCH_1}")
endforeach()
# The summary example, taken out of the README the same way.
string(REGEX MATCH "<!-- summary-example:begin -->\n```cpp\n(.*)```\n<!-- summary-example:end -->"
       found "${readme}")
if(NOT found)
  message(FATAL_ERROR "README.md holds no summary example between its markers")
endif()
file(WRITE "${WORK_DIR}/summary_example.cpp" "${CMAKE_MATCH_1}")

configure_consumer("${WORK_DIR}/build"
    "-DHOST_EXAMPLE=${WORK_DIR}/host_example.cpp" "-DLAPS_EXAMPLE=${WORK_DIR}/laps_example.cpp"
    "-DJSON_EXAMPLE=${WORK_DIR}/json_example.cpp"
    "-DSUMMARY_EXAMPLE=${WORK_DIR}/summary_example.cpp")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/consumer")

execute_process(COMMAND "${WORK_DIR}/build/host_example" "${SOURCE_DIR}/testdata/racechrono/session_20251231_111318_tianma_lap9_v3.csv"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "lap [0-9]+: [0-9]+ ms" OR NOT out MATCHES "fingerprint: ")
  message(FATAL_ERROR "the host example failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "host example:\n${out}")

# The laps example on both Tianma exports (the best lap of each): lap 9's
# eleven corners with their directions, every braking zone before the apex
# of the corner it serves, and a delta at the finish equal to the lap-time
# difference.
set(tianma "${SOURCE_DIR}/testdata/racechrono")
execute_process(COMMAND "${WORK_DIR}/build/laps_example"
                        "${tianma}/session_20251231_111318_tianma_lap9_v3.csv"
                        "${tianma}/session_20251231_111959_tianma_lap13_v3.csv"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the laps example failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "laps example:\n${out}${err}")
if(NOT out MATCHES "lap 9: ([0-9]+) ms\n")
  message(FATAL_ERROR "the laps example prints no lap 9")
endif()
set(time9 "${CMAKE_MATCH_1}")
if(NOT out MATCHES "lap 13: ([0-9]+) ms\n")
  message(FATAL_ERROR "the laps example prints no lap 13")
endif()
set(time13 "${CMAKE_MATCH_1}")
string(FIND "${out}" "lap 13:" lap13_at)
string(SUBSTRING "${out}" 0 ${lap13_at} lap9_text)
string(SUBSTRING "${out}" ${lap13_at} -1 lap13_text)
foreach(lap 9 13)
  string(REGEX MATCHALL "corner [0-9]+ (left|right)" corners "${lap${lap}_text}")
  list(LENGTH corners count)
  string(REGEX REPLACE "corner [0-9]+ (l|r)[a-z]+" "\\1" directions "${corners}")
  string(REPLACE ";" "" directions "${directions}")
  set(directions${lap} "${directions}")
  message(STATUS "lap ${lap}: ${count} corners ${directions}")
  # Every braking zone starts before the apex of the corner it serves.
  string(REGEX MATCHALL "braking [0-9]+ m to [0-9]+ m for corner [0-9]+" zones "${lap${lap}_text}")
  list(LENGTH zones zone_count)
  if(zone_count LESS 6)
    message(FATAL_ERROR "lap ${lap}: only ${zone_count} braking zones")
  endif()
  foreach(zone IN LISTS zones)
    string(REGEX MATCH "braking ([0-9]+) m to [0-9]+ m for corner ([0-9]+)" _ "${zone}")
    set(start "${CMAKE_MATCH_1}")
    set(corner "${CMAKE_MATCH_2}")
    if(NOT lap${lap}_text MATCHES "corner ${corner} [a-z]+: apex ([0-9]+) m")
      message(FATAL_ERROR "lap ${lap}: a braking zone serves corner ${corner}, which is not listed")
    endif()
    if(NOT start LESS CMAKE_MATCH_1)
      message(FATAL_ERROR "lap ${lap}: braking from ${start} m for corner ${corner} whose apex is at ${CMAKE_MATCH_1} m")
    endif()
  endforeach()
endforeach()
if(NOT directions9 STREQUAL "lrllrlrrlll")
  message(FATAL_ERROR "lap 9's corners turn ${directions9}")
endif()
math(EXPR difference "${time13} - ${time9}")
if(NOT out MATCHES "delta at the finish, lap 13 against lap 9: ([-+][0-9]+) ms" OR
   NOT CMAKE_MATCH_1 EQUAL difference OR NOT difference EQUAL -395)
  message(FATAL_ERROR "the delta at the finish is not the lap-time difference ${difference} ms")
endif()

# The JSON example: the answer to the request it builds, all five laps
# counted, and statistics for every metric of every turn: no metric short of
# laps, no verdict without them, the brake-on point measured on each turn.
execute_process(COMMAND "${WORK_DIR}/build/json_example"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^{\"version\":1,\"laps\":\\[" OR
   NOT out MATCHES "\"turns\":\\[{")
  message(FATAL_ERROR "the JSON example failed (${rc}):\n${out}\n${err}")
endif()
foreach(lap 1 2 3 4 5)
  if(NOT out MATCHES "\"lap_number\":${lap},\"eligible\":true")
    message(FATAL_ERROR "the JSON example does not count lap ${lap}:\n${out}")
  endif()
endforeach()
string(REGEX MATCHALL "\"turn_ref\":" turns "${out}")
string(REGEX MATCHALL "\"brake_on\":{\"status\":\"measured\"" measured "${out}")
string(REGEX MATCHALL "\"verdict\":{\"kind\":\"(firm_up|repeatable)\"" verdicts "${out}")
list(LENGTH turns turn_count)
list(LENGTH measured measured_count)
list(LENGTH verdicts verdict_count)
if(out MATCHES "\"status\":\"insufficient_laps\"" OR out MATCHES "\"kind\":\"insufficient\"" OR
   turn_count LESS 1 OR NOT measured_count EQUAL turn_count OR NOT verdict_count EQUAL turn_count)
  message(FATAL_ERROR "the JSON example's answer shows no statistics for some turn "
                      "(${turn_count} turns, ${measured_count} brake-on points measured, "
                      "${verdict_count} verdicts):\n${out}")
endif()
string(LENGTH "${out}" length)
message(STATUS "JSON example: an answer of ${length} bytes")

# The summary example on a session of three laps: turn windows from the
# reference lap reach every lap, and the summary ends with an opportunity
# and the next focus.
execute_process(COMMAND "${WORK_DIR}/build/summary_example"
                        "${SOURCE_DIR}/testdata/racechrono/tianma_session_of_three_laps.csv"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "summary example:\n${out}${err}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "3 valid laps, best [0-9]+ ms, lap [0-9]+ the reference with [0-9]+ turns" OR
   NOT out MATCHES "opportunity at T[0-9]+: [0-9]+ ms a lap, seen on [0-9]+ of [0-9]+ laps" OR
   NOT out MATCHES "next focus: T[0-9]+")
  message(FATAL_ERROR "the summary example shows no opportunity (${rc}):\n${out}\n${err}")
endif()
