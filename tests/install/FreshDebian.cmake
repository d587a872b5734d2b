# Installs the packages in PACKAGES (built by DebianPackages.cmake) into a fresh Debian 12 root that
# mmdebstrap makes in WORK (variant apt, with xdg-utils, desktop-file-utils and Debian's systemd helpers,
# which a desktop has), and runs fresh-debian.sh there: apt install, alice of the group wexl using them,
# remove and purge, nothing left behind. Prints what it checked and how long each part took.
# Skipped, saying why, without root (mmdebstrap's root mode, chroot and runuser), without mmdebstrap
# (scripts/setup.sh installs it) or when apt cannot reach the Debian mirror. Everything it downloads
# stays in WORK, removed when the check passed.
#   cmake -DPACKAGES=... -DWORK=... -DMMDEBSTRAP=<mmdebstrap or empty> -DVERSION=... -P FreshDebian.cmake
cmake_minimum_required(VERSION 3.25)
set(mirror "http://deb.debian.org/debian")
if(NOT MMDEBSTRAP)
  message(STATUS "SKIPPED: mmdebstrap is not installed (scripts/setup.sh installs it)")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(STATUS "SKIPPED: a fresh Debian root is made and used as root (mmdebstrap's root mode, chroot, runuser)")
  return()
endif()
file(GLOB debs "${PACKAGES}/*.deb")
if(NOT debs)
  message(FATAL_ERROR "no packages in ${PACKAGES}")
endif()
# The root's /dev, /proc and /sys are mounted in a mount namespace that ends with mmdebstrap, so that
# they cannot outlive a run that was stopped; a mount left here by anything else is not deleted through.
file(READ /proc/self/mountinfo mounts)
string(FIND "${mounts}" " ${WORK}/" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "something is mounted under ${WORK}; unmount it first (see /proc/self/mountinfo)")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The mirror, asked the way apt asks it (its proxy settings included).
string(TIMESTAMP started "%s")
execute_process(COMMAND /usr/lib/apt/apt-helper download-file "${mirror}/dists/bookworm/InRelease" "${WORK}/InRelease"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT status EQUAL 0)
  string(STRIP "${out}${err}" said)
  message(STATUS "SKIPPED: apt cannot reach the Debian mirror ${mirror} (${status}): ${said}")
  return()
endif()

# The checks run as the last step of making the root, where mmdebstrap has /proc, /sys and /dev mounted.
get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
set(inside /tmp/wexl-packages)
list(JOIN debs " " copied)
execute_process(
  COMMAND unshare --mount --propagation private -- ${MMDEBSTRAP} --variant=apt --mode=root --include=xdg-utils,desktop-file-utils,init-system-helpers
          "--customize-hook=mkdir -p \"$1${inside}\""
          "--customize-hook=copy-in ${copied} ${here}/fresh-debian.sh ${inside}"
          "--customize-hook=chroot \"$1\" /bin/sh ${inside}/fresh-debian.sh ${inside} ${VERSION}"
          bookworm "${WORK}/root"
          "deb ${mirror} bookworm main" "deb ${mirror} bookworm-updates main"
          "deb http://deb.debian.org/debian-security bookworm-security main"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 840)
string(TIMESTAMP ended "%s")
math(EXPR seconds "${ended} - ${started}")
set(said "${out}${err}")
string(REGEX MATCHALL "(^|\n)fresh-debian: [^\n]*" lines "${said}")
string(REPLACE ";" "" lines "${lines}")
message(STATUS "In a fresh Debian 12 (${seconds} s, the root made, the packages installed, used and purged):${lines}")
if(NOT status EQUAL 0)
  # A mirror that stops answering half way is not the packages' fault.
  if(said MATCHES "(^|\n)(E: Failed to fetch|W: Failed to fetch|Err:[0-9]+ http)[^\n]*" AND NOT said MATCHES "fresh-debian: FAILED")
    message(STATUS "SKIPPED: the Debian mirror stopped answering: ${CMAKE_MATCH_0}")
    return()
  endif()
  message(FATAL_ERROR "in the fresh Debian root (exit ${status}), kept in ${WORK}/root:\n${said}")
endif()
if(NOT said MATCHES "fresh-debian: ([0-9]+) checks, 0 failed")
  message(FATAL_ERROR "the checks in the fresh root did not run to their end:\n${said}")
endif()
file(REMOVE_RECURSE "${WORK}")
