# The tunnel's systemd units as systemd reads them: `systemd-analyze verify` has nothing to say about
# any of them, and `systemd-analyze security --offline=true` rates the service's exposure at
# MAX_EXPOSURE or lower. Prints the figures. The units are either the build tree's, installed under a
# prefix of their own (WORK/prefix, so that the service's ExecStart and its manual page are there), or,
# with ROOT, those of the unpacked package: its usr/ is laid over /usr in a mount namespace of the check's
# own (root only), where they and what they name are where the package puts them.
#   cmake -DBUILD=... -DWORK=... -DANALYZE=<systemd-analyze, or empty> -DMAX_EXPOSURE=3.0 -P TunnelUnits.cmake
#   cmake -DROOT=<unpacked packages> -DANALYZE=... -DMAX_EXPOSURE=3.0 -P TunnelUnits.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ANALYZE)
  message(STATUS "SKIPPED: systemd-analyze is missing (package systemd)")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(UNSHARE unshare)
if(ROOT)
  if(NOT uid STREQUAL "0" OR NOT UNSHARE)
    message(STATUS "SKIPPED: the packaged units are checked in a mount namespace of their own, which needs root and unshare")
    return()
  endif()
  # Named where the package puts them.
  file(GLOB units "${ROOT}/usr/lib/systemd/system/wexl-tunnel*")
  string(REPLACE "${ROOT}/usr/" "/usr/" units "${units}")
  set(manpath "/usr/share/man")
else()
  file(REMOVE_RECURSE "${WORK}")
  set(prefix "${WORK}/prefix")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}" --component tunnel
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing the tunnel failed (${status}):\n${out}\n${err}")
  endif()
  file(GLOB units "${prefix}/lib/systemd/system/wexl-tunnel*")
  set(manpath "${prefix}/share/man")
endif()
list(LENGTH units count)
set(service ${units})
list(FILTER service INCLUDE REGEX "/wexl-tunnel\\.service$")
if(NOT count EQUAL 3 OR NOT service)
  message(FATAL_ERROR "expected the service and its two sockets, found: ${units}")
endif()

# Run as root, systemd-analyze leaves a mark in /run/systemd: it gets one of its own.
set(isolated "")
set(overlay "")
if(ROOT)
  set(overlay "mount -t overlay overlay -o 'lowerdir=${ROOT}/usr:/usr' /usr && ")
endif()
if(uid STREQUAL "0" AND UNSHARE)
  set(isolated "${UNSHARE}" --mount --propagation private -- sh -c
      "${overlay}([ ! -d /run/systemd ] || mount -t tmpfs tmpfs /run/systemd) && exec \"$@\"" sh)
endif()

# verify loads each unit with what it names (the sockets, the program, man:wexl-tunnel(8) through man).
execute_process(COMMAND ${isolated} env "MANPATH=${manpath}" "${ANALYZE}" verify ${units}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(STRIP "${out}${err}" said)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  message(SEND_ERROR "systemd-analyze verify (exit ${status}) says:\n${said}")
else()
  message(STATUS "systemd-analyze verify: ${count} units, no warnings")
endif()

# --offline reads the unit from the file given, not from the running system.
execute_process(COMMAND ${isolated} "${ANALYZE}" security --offline=true --no-pager "${service}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT out MATCHES "Overall exposure level for wexl-tunnel.service: ([0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "systemd-analyze security gave no exposure level (exit ${status}):\n${out}\n${err}")
endif()
set(exposure "${CMAKE_MATCH_1}")
# What the sandbox still leaves open, as systemd rates it.
string(REGEX MATCHALL "\n✗ [^\n]*" open "${out}")
string(REPLACE ";" "" open "${open}")
message(STATUS "systemd-analyze security --offline=true wexl-tunnel.service: exposure ${exposure} "
               "(at most ${MAX_EXPOSURE})${open}")
if(exposure GREATER MAX_EXPOSURE)
  message(SEND_ERROR "the service's exposure is ${exposure}, above ${MAX_EXPOSURE}:\n${out}")
endif()
