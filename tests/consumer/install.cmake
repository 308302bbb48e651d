# Installs the built library into a fresh prefix (WORK_DIR/prefix), and checks
# that every installed header's includes resolve inside that prefix and that
# every header the README names is installed. The package tests that build
# against the prefix (run.cmake, headers_alone.cmake) require this one.
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR.
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
foreach(f lib/libtelemetry-core.a include/telemetry/telemetry.h lib/cmake/telemetry-core/telemetry-coreConfig.cmake)
  if(NOT EXISTS "${WORK_DIR}/prefix/${f}")
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()

# An installed header that includes one the install does not carry fails
# here, before anything compiles, with every such include named.
run("${CMAKE_COMMAND}" "-DPREFIX=${WORK_DIR}/prefix"
    -P "${CMAKE_CURRENT_LIST_DIR}/check_installed_headers.cmake")
# Every header the README names for a host is installed.
run("${CMAKE_COMMAND}" "-DPREFIX=${WORK_DIR}/prefix" "-DREADME=${SOURCE_DIR}/README.md"
    -P "${CMAKE_CURRENT_LIST_DIR}/check_readme_headers.cmake")
