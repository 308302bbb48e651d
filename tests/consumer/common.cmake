# What the package tests share: running a command, the installed prefix, and
# configuring tests/consumer against it with nothing else on its include path.
# Variables: SOURCE_DIR, WORK_DIR (the prefix is WORK_DIR/prefix), and for
# configure_consumer CXX, CXX_FLAGS, LINKER_FLAGS, LAUNCHER, GENERATOR.

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
endfunction()

function(package_prefix_or_fail)
  if(NOT EXISTS "${WORK_DIR}/prefix/lib/cmake/telemetry-core/telemetry-coreConfig.cmake")
    message(FATAL_ERROR "no installed package in ${WORK_DIR}/prefix: the package_install test makes it")
  endif()
endfunction()

# Configures tests/consumer in `dir` with the extra arguments, then fails when
# a compile command has an include folder of the source or build tree on its
# path other than the prefix (which lies in the build tree), or none of the
# prefix: the consumer sees the package and nothing else.
function(configure_consumer dir)
  run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/consumer" -B "${dir}" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_COMPILER=${CXX}"
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
      "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}" "-DCMAKE_BUILD_TYPE=Release"
      "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON" ${ARGN})
  file(READ "${dir}/compile_commands.json" commands)
  string(REGEX MATCHALL "(-I|-isystem |-iquote |-idirafter )[^ \"]+" include_flags "${commands}")
  set(prefix "${WORK_DIR}/prefix")
  get_filename_component(build_dir "${WORK_DIR}" DIRECTORY)
  set(prefix_on_path FALSE)
  foreach(flag IN LISTS include_flags)
    string(REGEX REPLACE "^(-I|-isystem |-iquote |-idirafter )" "" inc "${flag}")
    cmake_path(IS_PREFIX prefix "${inc}" NORMALIZE in_prefix)
    cmake_path(IS_PREFIX SOURCE_DIR "${inc}" NORMALIZE in_source)
    cmake_path(IS_PREFIX build_dir "${inc}" NORMALIZE in_build)
    if(in_prefix)
      set(prefix_on_path TRUE)
    elseif(in_source OR in_build)
      message(FATAL_ERROR "the consumer compiles with ${inc} on its include path, outside the installed prefix")
    endif()
  endforeach()
  if(NOT prefix_on_path)
    message(FATAL_ERROR "the consumer's compile commands name no include folder of the prefix:\n${include_flags}")
  endif()
endfunction()
