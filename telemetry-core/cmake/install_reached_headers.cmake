# Installs the module headers named in the list that list_reached_headers.cmake
# wrote at build time (reached_list), each below reached_destination at its
# path relative to reached_root. Included from cmake_install.cmake with those
# three set; file(INSTALL) honours DESTDIR and the install manifest.
if(NOT EXISTS "${reached_list}")
  message(FATAL_ERROR "${reached_list} is missing: build telemetry-core before installing it")
endif()
file(STRINGS "${reached_list}" reached)
if(NOT reached)
  message(FATAL_ERROR "${reached_list} names no header")
endif()
foreach(rel IN LISTS reached)
  if(NOT EXISTS "${reached_root}/${rel}")
    message(FATAL_ERROR "${rel} is listed but no longer exists: rebuild telemetry-core before installing it")
  endif()
  cmake_path(GET rel PARENT_PATH dir)
  file(INSTALL DESTINATION "${reached_destination}/${dir}" TYPE FILE FILES "${reached_root}/${rel}")
endforeach()
