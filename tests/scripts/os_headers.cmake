# Only engine/platform/ talks to the operating system: no other file of the engine or of
# the public headers may include an OS header (<fcntl.h>, <unistd.h>, <sys/...>,
# <termios.h>, <dirent.h>), with angle brackets or quotes.
#
# Run: cmake -DSOURCE_DIR=<repository> -P os_headers.cmake

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "os_headers: SOURCE_DIR is not set")
endif()
if(NOT IS_DIRECTORY "${SOURCE_DIR}/engine")
  message(FATAL_ERROR "os_headers: ${SOURCE_DIR}/engine is not a directory")
endif()

set(extensions h hh hpp hxx inc ipp c cc cpp cxx)
set(globs)
foreach(top engine include)
  foreach(ext ${extensions})
    list(APPEND globs "${SOURCE_DIR}/${top}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${globs})

set(os_header "[<\"](fcntl\\.h|unistd\\.h|termios\\.h|dirent\\.h|sys/[^>\"]*)[>\"]")
set(include_line "^[ \t]*#[ \t]*include[ \t]*${os_header}")

set(offenders)
set(checked 0)
foreach(file ${files})
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
  if(relative MATCHES "^engine/platform/")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${file}" lines REGEX "${include_line}")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    list(APPEND offenders "${relative}: ${line}")
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " report)
  message(FATAL_ERROR "OS headers included outside engine/platform/ "
                      "(use platform/platform.h instead):\n  ${report}")
endif()
message(STATUS "os_headers: ${checked} files outside engine/platform/ include no OS header")
