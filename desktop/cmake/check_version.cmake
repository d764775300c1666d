# The files that must repeat the product's version (package.json's, passed as VERSION) agree
# with it: the interface's lock file and the Debian package's changelog, whose first entry is the
# release the package is built as.
# Usage: cmake -DVERSION=1.2.3 -DINTERFACE_DIR=... -DCHANGELOG=... -P check_version.cmake

set(problems "")

file(READ ${INTERFACE_DIR}/package-lock.json lock)
string(JSON lock_version GET "${lock}" version)
string(JSON root_version GET "${lock}" packages "" version)
if(NOT lock_version STREQUAL VERSION OR NOT root_version STREQUAL VERSION)
  string(APPEND problems "package-lock.json names version ${lock_version}; run npm install in "
                         "desktop/interface to bring it to ${VERSION}\n")
endif()

file(STRINGS ${CHANGELOG} first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^talvane \\(([^)]+)\\)")
  string(APPEND problems "the changelog's first line is not a talvane entry: ${first_line}\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND problems "the changelog's newest entry is ${CMAKE_MATCH_1}; add an entry for "
                         "${VERSION} at its top\n")
endif()

if(problems)
  message(FATAL_ERROR "The version is ${VERSION} (desktop/interface/package.json), but\n${problems}")
endif()
message(STATUS "Version ${VERSION} everywhere")
