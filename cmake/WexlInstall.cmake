# Install helpers. Every destination is relative to the prefix given when installing
# (`cmake --install BUILD --prefix P`), so nothing lands outside it.

# On a Debian system the libraries go to the multiarch folder (lib/x86_64-linux-gnu), as the
# distribution's own do, whatever the prefix; -DCMAKE_INSTALL_LIBDIR=lib chooses the plain one.
find_program(DPKG_ARCHITECTURE dpkg-architecture)
mark_as_advanced(DPKG_ARCHITECTURE)
if(DPKG_ARCHITECTURE)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE WEXL_MULTIARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(WEXL_MULTIARCH)
  # A build tree configured before libraries moved there kept GNUInstallDirs' plain "lib" in its
  # cache (it is that module's choice when a previous run left its mark); it follows the move.
  if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND DEFINED CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}
     AND NOT DEFINED CACHE{WEXL_LIBDIR_FOLLOWS_MULTIARCH})
    unset(CMAKE_INSTALL_LIBDIR CACHE)
    if(WIDGET_HOST_LIBDIR STREQUAL "lib")
      unset(WIDGET_HOST_LIBDIR CACHE)
    endif()
  endif()
  set(CMAKE_INSTALL_LIBDIR "lib/${WEXL_MULTIARCH}" CACHE PATH "Object code libraries (lib/<multiarch> on Debian)")
endif()
set(WEXL_LIBDIR_FOLLOWS_MULTIARCH ON CACHE INTERNAL "")
include(GNUInstallDirs)

# Installs `template` (a file ending in .in) configured at install time with that prefix's paths (see
# InstallConfigured.cmake) into `destination`, a directory relative to the prefix; EXECUTABLE gives it
# mode 0755 instead of 0644.
function(wexl_install_configured template destination component)
  cmake_parse_arguments(arg "EXECUTABLE" "" "" ${ARGN})
  get_filename_component(template "${template}" ABSOLUTE)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  # Staged beside the template's own folder, so that templates of one name from two folders stay apart.
  get_filename_component(folder "${template}" DIRECTORY)
  file(RELATIVE_PATH folder "${CMAKE_CURRENT_SOURCE_DIR}" "${folder}")
  if(folder MATCHES "^\\.\\.")
    set(folder "")
  endif()
  set(staged "${CMAKE_CURRENT_BINARY_DIR}/install-time/${folder}/${name}")
  set(executable OFF)
  if(arg_EXECUTABLE)
    set(executable ON)
  endif()
  install(CODE "
    set(WEXL_TEMPLATE \"${template}\")
    set(WEXL_STAGED \"${staged}\")
    set(WEXL_EXECUTABLE ${executable})
    set(WEXL_DESTINATION \"${destination}\")
    set(WEXL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(WEXL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(WEXL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(WEXL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(WEXL_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallConfigured.cmake\")"
    COMPONENT ${component})
endfunction()

# A shared library of ours: versioned (libX.so.MAJOR), installed with the runtime; its development
# link (libX.so) goes with the headers when the library is part of the framework's package.
function(wexl_install_library target)
  cmake_parse_arguments(arg "EXPORTED" "" "" ${ARGN})
  # Its own dependencies among ours are installed beside it.
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                             INSTALL_RPATH "$ORIGIN")
  if(arg_EXPORTED)
    install(TARGETS ${target} EXPORT WexlIntentsTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
  else()
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
  endif()
endfunction()
