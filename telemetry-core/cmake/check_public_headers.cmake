# Fails when a public header reaches, through its includes as the compiler's
# preprocessor follows them, a header that is not public: only
# include/telemetry is installed, so such a header would leave a host with an
# include it cannot find. Run as a build step:
#   cmake -DCXX=... -DCXX_FLAGS=... -DSOURCE_ROOT=<telemetry-core/src>
#         -DPUBLIC_ROOT=<telemetry-core/include> -DUNIT=<generated .cpp>
#         -DDEPFILE=<depfile for the build tool> -DOUTPUT=<stamp file>
#         -P check_public_headers.cmake
# UNIT includes every public header. The compiler writes the depfile (the
# build reruns this step when any header it names changes); OUTPUT is
# written when the check passes. The library's own folder is on the include
# path so that a stray include of a module header is found, and named.
foreach(v CXX SOURCE_ROOT PUBLIC_ROOT UNIT DEPFILE OUTPUT)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "check_public_headers: ${v} is not set")
  endif()
endforeach()

separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
execute_process(
    COMMAND "${CXX}" ${flags} -MM -MT "${OUTPUT}" -MF "${DEPFILE}"
            "-I${SOURCE_ROOT}" "-I${PUBLIC_ROOT}" "${UNIT}"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the public headers do not preprocess on their own:\n${err}")
endif()

# The depfile is "target: dep dep \<newline> dep ...". A path with a space
# would come escaped and be split here, so refuse it rather than guess.
file(READ "${DEPFILE}" deps)
string(REPLACE "\\\n" " " deps "${deps}")
if(deps MATCHES "\\\\ ")
  message(FATAL_ERROR "a header path holds a space; the public headers cannot be checked")
endif()
string(FIND "${deps}" ": " colon)
if(colon LESS 0)
  message(FATAL_ERROR "the compiler wrote no dependency list to ${DEPFILE}")
endif()
math(EXPR colon "${colon} + 2")
string(SUBSTRING "${deps}" ${colon} -1 deps)
string(STRIP "${deps}" deps)
string(REGEX REPLACE "[ \t\r\n]+" ";" deps "${deps}")

set(reached "")
set(public_count 0)
foreach(path IN LISTS deps)
  if(path STREQUAL "${UNIT}")
    continue()
  endif()
  cmake_path(NORMAL_PATH path)
  cmake_path(IS_PREFIX SOURCE_ROOT "${path}" NORMALIZE in_source)
  cmake_path(IS_PREFIX PUBLIC_ROOT "${path}" NORMALIZE in_public)
  if(in_source)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${SOURCE_ROOT}")
    list(APPEND reached "${path}")
  elseif(in_public)
    math(EXPR public_count "${public_count} + 1")
  else()
    # Only the two roots are on the include path and -MM leaves out system
    # headers, so anything else would be a header a host cannot find.
    message(FATAL_ERROR "a public header reaches ${path}, outside the library's headers")
  endif()
endforeach()
if(public_count EQUAL 0)
  message(FATAL_ERROR "the dependency list names no public header")
endif()
if(reached)
  list(REMOVE_DUPLICATES reached)
  list(SORT reached)
  list(JOIN reached "\n  " text)
  message(FATAL_ERROR "the public headers reach module headers that are not installed "
                      "(make them public under include/telemetry, or keep them out of "
                      "the public headers):\n  ${text}")
endif()
file(TOUCH "${OUTPUT}")
