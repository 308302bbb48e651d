# Unity builds: a target's sources are compiled up to 32 at a time in one
# translation unit, so the headers they share (the records and their schemas,
# GoogleTest) are parsed, and the templates they share compiled, once per
# batch instead of once per file; a cold build takes about half the compile
# time, which CI's two cores need (32 rather than 8 took a further eighth
# off). A batch holds the sources of one folder only, so a file-local name
# must be unique within its folder (and the batches stay the same when
# another folder gains a file).
# Configure with -DTELEMETRY_UNITY_BUILD=OFF to compile file by file.
option(TELEMETRY_UNITY_BUILD "Compile each folder's sources in batches" ON)
set(TELEMETRY_UNITY_BATCH 32 CACHE STRING "Sources per unity batch")

function(telemetry_unity_build target)
  if(NOT TELEMETRY_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${target_dir}")
    # A source with definitions of its own compiles alone.
    get_source_file_property(defs "${path}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    if(defs)
      continue()
    endif()
    # Named by the folder's path within the project, so that the batches are
    # the same in every clone and the compiler cache finds them.
    get_filename_component(folder "${path}" DIRECTORY)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${TELEMETRY_UNITY_BATCH}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_property(SOURCE "${path}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${key}_${batch}")
  endforeach()
endfunction()
