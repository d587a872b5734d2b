# Runs lintian on the packages in WORK (built by DebianPackages.cmake) as strictly as it goes
# (`--pedantic`, every tag down to pedantic) and fails on any tag, an error, a warning, an info or a
# pedantic one: each that remains is overridden in the package, its reason written beside the override
# (packaging/<component>/lintian-overrides). Prints the tags it found, and the figures per package with the
# overrides that applied. Without lintian (scripts/setup.sh installs it) the check is skipped, saying so.
#   cmake -DWORK=... -DLINTIAN=<lintian or empty> -DCOUNT=<packages expected> -P Lintian.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT LINTIAN)
  message("SKIPPED: lintian is not installed (scripts/setup.sh installs it), so the packages were not checked")
  return()
endif()
file(GLOB packages "${WORK}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL COUNT)
  message(FATAL_ERROR "expected the ${COUNT} packages in ${WORK}, found: ${packages}")
endif()
# lintian warns on stderr when it runs as root; the tags are on stdout.
execute_process(COMMAND ${LINTIAN} --pedantic --info --show-overrides --tag-display-limit 0
                        --display-level ">=pedantic" ${packages}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REGEX MATCHALL "(^|\n)[EWIPXO]: [^\n]*" lines "${out}")
set(tags "")
set(summary "")
foreach(package IN LISTS packages)
  get_filename_component(name "${package}" NAME)
  string(REGEX REPLACE "_.*" "" name "${name}")
  set(figures "")
  foreach(level E W I P O)
    set(n 0)
    foreach(line IN LISTS lines)
      if(line MATCHES "^\n?${level}: ${name}( \\([a-z]+\\))?: ")
        math(EXPR n "${n} + 1")
      endif()
    endforeach()
    string(APPEND figures " ${level} ${n}")
  endforeach()
  string(APPEND summary "\n  ${name}:${figures}")
endforeach()
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^[EWIPX]: ")
    string(APPEND tags "\n  ${line}")
  endif()
endforeach()
message(STATUS "lintian --pedantic on ${count} packages (E errors, W warnings, I info, P pedantic, O overridden):${summary}")
if(tags)
  message(FATAL_ERROR "lintian has something to say; fix it, or override it with the reason beside it:${tags}\n\n${out}")
endif()
# lintian exits non-zero for errors (it fails on them by default) and when it could not check at all.
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian exited with ${status}:\n${out}\n${err}")
endif()
message(STATUS "lintian: nothing to say about ${count} packages beyond the overrides")
