# Reads every header of an installed prefix and fails when one of them
# includes a library header that the install does not carry, or a header of
# a dependency that the library links privately or only for its tests.
#   cmake -DPREFIX=<install prefix> -P check_installed_headers.cmake
# Every #include line counts, whatever #if it stands under: a header that
# the build's own configuration never reaches may still be reached by a host
# with other macros defined.
# It also fails when a comment of an installed
# header points to a header that is not installed for a record's JSON form
# (a `*_json.h` name, looked up below include/telemetry and beside the
# header): a host reads the member names and enum texts of a request there.
if(NOT DEFINED PREFIX OR NOT IS_DIRECTORY "${PREFIX}/include")
  message(FATAL_ERROR "check_installed_headers: PREFIX must name an install prefix with an include folder")
endif()

# The include folders the package gives a host (its INSTALL_INTERFACE).
set(roots "${PREFIX}/include")

# Headers of dependencies a host never sees: zlib, OpenSSL and ICU are
# linked privately, and the test frameworks belong to the tests.
set(private_include "^(zlib\\.h|openssl/|unicode/|gtest/|gmock/)")

file(GLOB_RECURSE installed "${PREFIX}/include/*.h")
if(NOT installed)
  message(FATAL_ERROR "no header is installed below ${PREFIX}/include")
endif()

set(faults "")
foreach(header IN LISTS installed)
  file(RELATIVE_PATH shown "${PREFIX}/include" "${header}")
  cmake_path(GET header PARENT_PATH here)
  file(STRINGS "${header}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      # A quoted include is looked up beside the including header first.
      set(name "${CMAKE_MATCH_1}")
      set(search "${here}" ${roots})
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "${private_include}")
        string(APPEND faults "\n  ${shown} includes <${name}>, which a host does not get")
        continue()
      endif()
      if(NOT name MATCHES "^telemetry")
        continue()
      endif()
      set(search ${roots})
    else()
      string(APPEND faults "\n  ${shown}: an include this check cannot read: ${line}")
      continue()
    endif()
    set(found FALSE)
    foreach(dir IN LISTS search)
      if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      string(APPEND faults "\n  ${shown} includes \"${name}\", which is not installed")
    endif()
  endforeach()
  file(STRINGS "${header}" comments REGEX "//.*_json\\.h")
  foreach(line IN LISTS comments)
    string(FIND "${line}" "//" at)
    string(SUBSTRING "${line}" ${at} -1 comment)
    string(REGEX MATCHALL "[A-Za-z0-9_/]+_json\\.h" names "${comment}")
    foreach(name IN LISTS names)
      if(NOT EXISTS "${PREFIX}/include/telemetry/${name}" AND NOT EXISTS "${here}/${name}")
        string(APPEND faults "\n  ${shown} points to ${name} for a JSON form, which is not installed")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "the installed headers are not self-contained:${faults}")
endif()
list(LENGTH installed count)
message(STATUS "${count} installed headers: every include resolves inside the prefix")
