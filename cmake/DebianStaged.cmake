# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once every package's files are staged, one folder per component
# under CPACK_TEMPORARY_DIRECTORY, and before the packages are made of them: what debhelper does there.
#  - Every ELF file stripped as dh_strip strips it: no debugging symbols and no .comment or .note
#    section (the compiler's and the toolchain's signature); shared objects of their unneeded symbols too.
#  - The runtime package's symbols file, made by dpkg-gensymbols from the staged libraries, each
#    library's entry naming the development package.
#  - Each package's lintian overrides (packaging/<component>/lintian-overrides, every one with its reason)
#    where lintian reads them.
cmake_minimum_required(VERSION 3.25)

function(is_elf path out)
  file(READ "${path}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(staged "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${staged}")
    message(FATAL_ERROR "no staged files for the component ${component} in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")

  file(GLOB_RECURSE files LIST_DIRECTORIES false "${staged}/*")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    is_elf("${file}" elf)
    if(NOT elf)
      continue()
    endif()
    set(how --remove-section=.comment --remove-section=.note)
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
      list(APPEND how --strip-unneeded)
    endif()
    execute_process(COMMAND "${CPACK_WEXL_STRIP}" ${how} "${file}" RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "stripping ${file} failed (${status}): ${err}")
    endif()
  endforeach()

  set(overrides "${CPACK_WEXL_SOURCE_DIR}/packaging/${component}/lintian-overrides")
  if(EXISTS "${overrides}")
    # Copied, not file(INSTALL)ed: that would put the file under the DESTDIR CPack leaves set.
    set(folder "${staged}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${overrides}" "${folder}/${package}")
    file(CHMOD "${folder}/${package}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()

  if(component STREQUAL "runtime")
    if(NOT CPACK_WEXL_DPKG_GENSYMBOLS)
      message(FATAL_ERROR "dpkg-gensymbols (package dpkg-dev) makes the symbols file of ${package}; it was not found")
    endif()
    file(REMOVE "${CPACK_WEXL_SYMBOLS}")
    get_filename_component(folder "${CPACK_WEXL_SYMBOLS}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    # The upstream version: a rebuild with another Debian revision still satisfies what was built against it.
    execute_process(COMMAND "${CPACK_WEXL_DPKG_GENSYMBOLS}" -q "-p${package}" "-v${CPACK_WEXL_UPSTREAM_VERSION}"
                            "-P${staged}" "-O${CPACK_WEXL_SYMBOLS}.new"
                    WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT EXISTS "${CPACK_WEXL_SYMBOLS}.new")
      message(FATAL_ERROR "dpkg-gensymbols failed (${status}):\n${out}\n${err}")
    endif()
    file(READ "${CPACK_WEXL_SYMBOLS}.new" symbols)
    # A library's first line is "libX.so.0 package #MINVER#"; its symbols follow, indented.
    string(REGEX MATCHALL "(^|\n)lib[^ \n]+\\.so[^\n]*" libraries "${symbols}")
    if(NOT libraries)
      message(FATAL_ERROR "dpkg-gensymbols found no library in ${staged}")
    endif()
    string(REGEX REPLACE "(^|\n)(lib[^ \n]+\\.so[^\n]*)" "\\1\\2\n* Build-Depends-Package: ${CPACK_DEBIAN_DEV_PACKAGE_NAME}"
           symbols "${symbols}")
    file(WRITE "${CPACK_WEXL_SYMBOLS}" "${symbols}")
    file(REMOVE "${CPACK_WEXL_SYMBOLS}.new")
  endif()
endforeach()
