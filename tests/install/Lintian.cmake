# Runs lintian on the packages in WORK (built by DebianPackages.cmake) and fails on any error ("E:");
# warnings are shown. Without lintian (scripts/setup.sh installs it) the check is skipped, saying so.
#   cmake -DWORK=... -DLINTIAN=<lintian or empty> -P Lintian.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT LINTIAN)
  message("SKIPPED: lintian is not installed (scripts/setup.sh installs it), so the packages were not checked")
  return()
endif()
file(GLOB packages "${WORK}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "expected the 4 packages in ${WORK}, found: ${packages}")
endif()
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 --display-level ">=warning" ${packages}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
message("${out}${err}")
string(REGEX MATCHALL "(^|\n)E: [^\n]*" errors "${out}")
if(errors)
  list(LENGTH errors n)
  message(FATAL_ERROR "lintian reports ${n} errors on the packages")
endif()
# lintian exits non-zero for errors (it fails on them by default) and when it could not check at all.
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian exited with ${status}")
endif()
message(STATUS "lintian: no errors on ${count} packages")
