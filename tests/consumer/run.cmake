# Installs the built library into a fresh prefix, then configures, builds
# and runs tests/consumer against it, and builds the README's host example
# exactly as the README shows it.
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX, CXX_FLAGS, LINKER_FLAGS, LAUNCHER, GENERATOR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
foreach(f lib/libtelemetry-core.a include/telemetry/telemetry.h lib/cmake/telemetry-core/telemetry-coreConfig.cmake)
  if(NOT EXISTS "${WORK_DIR}/prefix/${f}")
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()

# The example between the README's markers, fences dropped, nothing else changed.
file(READ "${SOURCE_DIR}/README.md" readme)
string(REGEX MATCH "<!-- host-example:begin -->\n```cpp\n(.*)```\n<!-- host-example:end -->" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "README.md holds no host example between its markers")
endif()
file(WRITE "${WORK_DIR}/host_example.cpp" "${CMAKE_MATCH_1}")

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}" "-DCMAKE_BUILD_TYPE=Release"
    "-DHOST_EXAMPLE=${WORK_DIR}/host_example.cpp")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/consumer")

execute_process(COMMAND "${WORK_DIR}/build/host_example" "${SOURCE_DIR}/testdata/racechrono/session_20251231_111318_tianma_lap9_v3.csv"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "lap [0-9]+: [0-9]+ ms" OR NOT out MATCHES "fingerprint: ")
  message(FATAL_ERROR "the host example failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "host example:\n${out}")
