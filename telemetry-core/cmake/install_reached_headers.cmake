# Installs the module headers named in the list that list_reached_headers.cmake
# wrote at build time, each below DESTINATION at its path relative to
# SOURCE_ROOT. Included from cmake_install.cmake with LIST, SOURCE_ROOT and
# DESTINATION set; file(INSTALL) honours DESTDIR and the install manifest.
if(NOT EXISTS "${LIST}")
  message(FATAL_ERROR "${LIST} is missing: build telemetry-core before installing it")
endif()
file(STRINGS "${LIST}" reached)
if(NOT reached)
  message(FATAL_ERROR "${LIST} names no header")
endif()
foreach(rel IN LISTS reached)
  if(NOT EXISTS "${SOURCE_ROOT}/${rel}")
    message(FATAL_ERROR "${rel} is listed but no longer exists: rebuild telemetry-core before installing it")
  endif()
  cmake_path(GET rel PARENT_PATH dir)
  file(INSTALL DESTINATION "${DESTINATION}/${dir}" TYPE FILE FILES "${SOURCE_ROOT}/${rel}")
endforeach()
