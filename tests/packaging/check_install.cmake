# cmake -DBUILD=<build dir> -DPREFIX=<scratch prefix> -DBINDIR=bin -DMANDIR=share/man
#       -DVERSION=<version> -P check_install.cmake
#
# Installs into a scratch prefix inside the build directory and checks that
# kelvo and kelvo.1 are where a user looks for them, and that the installed
# kelvo runs.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected "${BINDIR}/kelvo;${MANDIR}/man1/kelvo.1")
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()

execute_process(COMMAND "${PREFIX}/${BINDIR}/kelvo" --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "kelvo ${VERSION}\n" OR NOT err STREQUAL "")
  message(FATAL_ERROR "installed kelvo --version: status ${status}, output '${out}', errors '${err}'")
endif()

file(READ "${PREFIX}/${MANDIR}/man1/kelvo.1" page)
if(NOT page MATCHES "^\\.TH KELVO 1 \"\" \"kelvo ${VERSION}\"")
  message(FATAL_ERROR "the installed manual page does not carry version ${VERSION}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
