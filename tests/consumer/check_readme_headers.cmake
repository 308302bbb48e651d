# Fails when a header the README names for a host is not installed: every
# `name.h` (or `<telemetry/name.h>`) in backquotes in the README's part on the
# library, from "## The library" up to "## Developing", must be a header of
# the prefix's include/telemetry folder.
#   cmake -DPREFIX=<install prefix> -DREADME=<README.md> -P check_readme_headers.cmake
if(NOT DEFINED PREFIX OR NOT IS_DIRECTORY "${PREFIX}/include/telemetry" OR NOT EXISTS "${README}")
  message(FATAL_ERROR "check_readme_headers: PREFIX must name an install prefix and README the README")
endif()
file(READ "${README}" readme)
string(FIND "${readme}" "\n## The library\n" from)
string(FIND "${readme}" "\n## Developing\n" to)
if(from EQUAL -1 OR to EQUAL -1 OR to LESS from)
  message(FATAL_ERROR "check_readme_headers: the README has no part \"## The library\" before \"## Developing\"")
endif()
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${readme}" ${from} ${length} part)

string(REGEX MATCHALL "`<?[A-Za-z0-9_/]+\\.h>?`" named "${part}")
if(NOT named)
  message(FATAL_ERROR "check_readme_headers: the README's part on the library names no header")
endif()
list(REMOVE_DUPLICATES named)
set(faults "")
foreach(token IN LISTS named)
  string(REGEX REPLACE "^`<?(telemetry/)?([^>`]+)>?`$" "\\2" name "${token}")
  if(NOT EXISTS "${PREFIX}/include/telemetry/${name}" OR IS_DIRECTORY "${PREFIX}/include/telemetry/${name}")
    string(APPEND faults "\n  ${token}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "the README names headers that are not installed:${faults}")
endif()
list(LENGTH named count)
message(STATUS "the README names ${count} headers, all installed")
