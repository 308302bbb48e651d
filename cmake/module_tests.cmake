# One GoogleTest binary per module folder: every folder below ROOT that holds
# *_test.cpp files gets a binary named after its path relative to ROOT
# (parsers/xrk -> parsers_xrk_test), registered with CTest as one test.
function(telemetry_module_tests)
  cmake_parse_arguments(arg "" "ROOT" "LIBS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${arg_ROOT}/*_test.cpp")
  set(dirs "")
  foreach(f IN LISTS test_sources)
    get_filename_component(d "${f}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH rel "${arg_ROOT}" "${d}")
    string(REPLACE "/" "_" name "${rel}")
    file(GLOB srcs CONFIGURE_DEPENDS "${d}/*_test.cpp")
    add_executable(${name}_test ${srcs})
    target_link_libraries(${name}_test PRIVATE telemetry-testing ${arg_LIBS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # A test's own code runs once and briefly, so the optimised build
    # compiles it at -O1 (-O3 took half as long again to compile the tests
    # and bought nothing), and the sanitizer build at -O0, still fully
    # instrumented (a third less compile time than -O1). The library under
    # test keeps the build's flags.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      target_compile_options(${name}_test PRIVATE -O1)
    elseif(TELEMETRY_SANITIZE)
      target_compile_options(${name}_test PRIVATE -O0)
    endif()
    telemetry_unity_build(${name}_test)
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()
