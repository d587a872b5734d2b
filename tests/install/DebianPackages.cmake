# Builds the Debian packages of the build tree BUILD into WORK with CPack and checks them:
# - the version is the packaging changelog's latest entry, an upstream version with a Debian revision;
# - each package holds what it should, nothing outside /usr, nothing another one holds, and every
#   shared library in the multiarch folder;
# - the dependencies come from dpkg-shlibdeps and name our own packages at this version: the app's
#   package needs no toolkit (its Depends and the libraries each of its programs loads name no GTK 4), the
#   desktop's does;
# - every ELF file is stripped (no .comment, .note or debugging section) and finds its libraries
#   through a RUNPATH of $ORIGIN entries that exist in the unpacked tree;
# - ldconfig runs through the runtime package's trigger and from no maintainer script; its symbols file
#   has every soname it ships, for the development package;
# - the tunnel's unit starts /usr/bin/wexl-tunnel and its maintainer scripts enable the sockets;
# - the app unpacked into a throw-away root runs (`wexl --version`);
# and prints what the checkers say of the packaged files: appstreamcli validate (the metainfo),
# desktop-file-validate (the desktop entries), systemd-analyze verify and security (the tunnel's units,
# through TunnelUnits.cmake).
#   cmake -DBUILD=... -DWORK=... -DVERSION=<upstream> -DCHANGELOG=<packaging/changelog> -DANALYZE=...
#         -DAPPSTREAMCLI=... -DDESKTOP_FILE_VALIDATE=... -P DebianPackages.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)

include(${CMAKE_CURRENT_LIST_DIR}/LoadPaths.cmake)

function(run)
  cmake_parse_arguments(arg "" "OUTPUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  set(where "${WORK}")
  if(arg_WORKING_DIRECTORY)
    set(where "${arg_WORKING_DIRECTORY}")
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY "${where}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN arg_COMMAND " " shown)
    message(FATAL_ERROR "${shown} exited with ${status}:\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# The version the packages must carry: the changelog's, the upstream version and a Debian revision.
file(STRINGS "${CHANGELOG}" top LIMIT_COUNT 1)
if(NOT top MATCHES "^wexl \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG} begins with no entry: ${top}")
endif()
set(debianVersion "${CMAKE_MATCH_1}")
if(NOT debianVersion MATCHES "^${VERSION}-[0-9]+$")
  message(FATAL_ERROR "the changelog's version ${debianVersion} is not ${VERSION} with a Debian revision")
endif()
run(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT multiarch)
string(STRIP "${multiarch}" multiarch)
set(libdir "./usr/lib/${multiarch}")

run(COMMAND cpack -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${WORK}")
file(REMOVE_RECURSE "${WORK}/_CPack_Packages")

# package | files it must hold | what its Depends must name | what it must not name (lists joined by ",")
set(cases
  "wexl|./usr/bin/wexl,./usr/bin/wexl-share,./usr/share/dbus-1/services/co.vek.wexl.service,./usr/lib/systemd/user/wexl.service,./usr/share/app-intents/apps/co.vek.wexl.json,./usr/share/man/man1/wexl.1.gz,./usr/share/man/man1/wexl-share.1.gz,./usr/share/locale/de/LC_MESSAGES/wexl.mo,./usr/share/doc/wexl/copyright,./usr/share/doc/wexl/changelog.Debian.gz|libwexlintents0 (= ${debianVersion}),libc6,libstdc++6|libgtk-4-1,wexl-desktop"
  "wexl-desktop|./usr/bin/widget-host,./usr/libexec/widget-host/board,${libdir}/wexl/widgets/WexlWidgets.so,${libdir}/wexl/widgets/Assets/WexlGlyph.svg,${libdir}/wexl/widgets/Assets/Catalog.json,${libdir}/wexl/widgets/Assets/WexlGlyph@2x.a8,./usr/share/dbus-1/services/co.vek.wexl.WidgetHost.service,./usr/lib/systemd/user/wexl-widget-host.service,./usr/share/applications/co.vek.wexl.desktop,./usr/share/applications/wexl-share.desktop,./usr/share/icons/hicolor/scalable/apps/co.vek.wexl.svg,./usr/share/icons/hicolor/symbolic/apps/co.vek.wexl-connected-symbolic.svg,./usr/share/metainfo/co.vek.wexl.metainfo.xml,./usr/share/kio/servicemenus/wexl-share.desktop,./usr/share/Thunar/sendto/wexl-share.desktop,./usr/share/nemo/actions/wexl-share.nemo_action,./usr/share/nautilus-python/extensions/wexl_share.py,./usr/share/gnome-shell/extensions/wexl@vek.co/metadata.json,./usr/share/gnome-shell/extensions/wexl@vek.co/extension.js,./usr/share/man/man1/widget-host.1.gz,./usr/share/doc/wexl-desktop/copyright|wexl (= ${debianVersion}),libwexlintents0 (= ${debianVersion}),libgtk-4-1|"
  "wexl-tunnel|./usr/bin/wexl-tunnel,./usr/lib/systemd/system/wexl-tunnel.service,./usr/lib/systemd/system/wexl-tunnel.socket,./usr/lib/systemd/system/wexl-tunnel-session.socket,./usr/share/man/man8/wexl-tunnel.8.gz,./usr/share/doc/wexl-tunnel/copyright|libwexlintents0 (= ${debianVersion}),libc6,passwd|libgtk-4-1"
  "libwexlintents0|${libdir}/libWexlIntents.so.${VERSION},${libdir}/libWexlIntents.so.0,${libdir}/libwexl-foundation.so.0,${libdir}/libwexl-xpc.so.0,./usr/share/doc/libwexlintents0/copyright|libc6,libicu,fonts-inter,fonts-noto-color-emoji,librsvg2-2|libgtk-4-1"
  "libwexlintents-dev|./usr/include/wexl/WexlIntents/ConnectionGlance.h,./usr/include/wexl/Foundation/Date.h,./usr/include/wexl/AppIntents/Intent.h,./usr/include/wexl/Shared/TunnelStatus.h,${libdir}/libWexlIntents.so,${libdir}/cmake/WexlIntents/WexlIntentsConfig.cmake,${libdir}/pkgconfig/WexlIntents.pc|libwexlintents0 (= ${debianVersion})|")
set(everything "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 package)
  list(GET parts 1 files)
  list(GET parts 2 depends)
  list(GET parts 3 unwanted)
  string(REPLACE "," ";" files "${files}")
  string(REPLACE "," ";" depends "${depends}")
  string(REPLACE "," ";" unwanted "${unwanted}")
  file(GLOB deb "${WORK}/${package}_${debianVersion}_*.deb")
  if(NOT deb)
    message(SEND_ERROR "no package ${package} at version ${debianVersion} was built")
    continue()
  endif()
  run(COMMAND dpkg-deb -c "${deb}" OUTPUT listing)
  string(REGEX REPLACE "(^|\n)[^\n]* \\./" "\\1./" paths "${listing}")
  string(REGEX REPLACE " -> [^\n]*" "" paths "${paths}")
  string(REPLACE "\n" ";" paths "${paths}")
  foreach(file IN LISTS files)
    if(NOT file IN_LIST paths)
      message(SEND_ERROR "${package} lacks ${file}")
    endif()
  endforeach()
  foreach(path IN LISTS paths)
    if(path AND NOT path MATCHES "^\\./(usr/.*)?$")
      message(SEND_ERROR "${package} holds ${path}, outside /usr")
    endif()
    if(path MATCHES "^\\./usr/local/")
      message(SEND_ERROR "${package} holds ${path}")
    endif()
    if(path MATCHES "\\.so(\\.[0-9]+)*$" AND NOT path MATCHES "^${libdir}/")
      message(SEND_ERROR "${package} holds the library ${path} outside ${libdir}")
    endif()
    # Two packages with one file cannot be installed together.
    if(path AND NOT path MATCHES "/$" AND path IN_LIST everything)
      message(SEND_ERROR "${path} is in ${package} and in another package")
    endif()
  endforeach()
  list(FILTER paths EXCLUDE REGEX "/$")
  list(APPEND everything ${paths})
  run(COMMAND dpkg-deb -f "${deb}" Version Depends OUTPUT fields)
  if(NOT fields MATCHES "(^|\n)Version: ${debianVersion}\n")
    message(SEND_ERROR "${package}'s version is not ${debianVersion}:\n${fields}")
  endif()
  string(REGEX MATCH "(^|\n)Depends: [^\n]*" shown "${fields}")
  foreach(dependency IN LISTS depends)
    string(FIND "${shown}" "${dependency}" at)
    if(at LESS 0)
      message(SEND_ERROR "${package} ${shown} names no ${dependency}")
    endif()
  endforeach()
  foreach(dependency IN LISTS unwanted)
    if(shown MATCHES "[ ,]${dependency}([ ,(]|$)")
      message(SEND_ERROR "${package} ${shown} names ${dependency}")
    endif()
  endforeach()
  # No maintainer script runs ldconfig: the runtime package's trigger does.
  file(MAKE_DIRECTORY "${WORK}/control")
  run(COMMAND dpkg-deb -e "${deb}" "${WORK}/control/${package}")
  foreach(script preinst postinst prerm postrm)
    if(EXISTS "${WORK}/control/${package}/${script}")
      file(READ "${WORK}/control/${package}/${script}" text)
      if(text MATCHES "ldconfig")
        message(SEND_ERROR "${package}'s ${script} runs ldconfig:\n${text}")
      endif()
    endif()
  endforeach()
  run(COMMAND dpkg-deb -x "${deb}" "${WORK}/root")
  set(deb_${package} "${deb}")
endforeach()
set(root "${WORK}/root")

# Every ELF file of the packages: stripped, and its libraries found in the unpacked tree through its
# RUNPATH alone; the app's package loads no toolkit.
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${root}/usr/*")
set(elves 0)
foreach(file IN LISTS candidates)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  math(EXPR elves "${elves} + 1")
  file(RELATIVE_PATH shown "${root}" "${file}")
  run(COMMAND readelf -S -d -W "${file}" OUTPUT elf)
  string(REGEX MATCHALL " (\\.comment|\\.note|\\.debug_[a-z]+|\\.symtab) " extra "${elf}")
  if(extra)
    message(SEND_ERROR "/${shown} is not stripped of${extra}")
  endif()
  check_load_paths(FILE "${file}" SHOWN "/${shown}" DYNAMIC "${elf}" FOUND runpath)
  set(loads "${check_load_paths_loads}")
  # The app's package (its programs) and the libraries they load stay clear of GTK 4.
  if(shown MATCHES "^usr/bin/(wexl|wexl-share|wexl-tunnel)$" AND loads MATCHES "libgtk-4")
    message(SEND_ERROR "/${shown} loads GTK 4:\n${loads}")
  endif()
endforeach()
if(elves LESS 10)
  message(SEND_ERROR "only ${elves} ELF files in the packages")
endif()

# The runtime package: dpkg's trigger runs ldconfig, and its symbols file has every soname it ships.
if(deb_libwexlintents0)
  set(control "${WORK}/control/libwexlintents0")
  file(READ "${control}/triggers" triggers)
  if(NOT triggers MATCHES "(^|\n)activate-noawait ldconfig(\n|$)")
    message(SEND_ERROR "the runtime package's triggers do not run ldconfig:\n${triggers}")
  endif()
  if(NOT EXISTS "${control}/symbols" OR NOT EXISTS "${control}/shlibs")
    message(SEND_ERROR "the runtime package has no symbols or no shlibs file")
  else()
    file(READ "${control}/symbols" symbols)
    file(READ "${control}/shlibs" shlibs)
    file(GLOB libraries "${root}/usr/lib/${multiarch}/lib*.so.*.*")
    foreach(library IN LISTS libraries)
      run(COMMAND readelf -d "${library}" OUTPUT dynamic)
      string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" _ "${dynamic}")
      set(soname "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "\\.so\\.([0-9]+)$" " \\1" shlibsName "${soname}")
      if(NOT symbols MATCHES "(^|\n)${soname} libwexlintents0 #MINVER#\n\\* Build-Depends-Package: libwexlintents-dev\n _Z")
        message(SEND_ERROR "the symbols file has no entry for ${soname} with its symbols")
      endif()
      if(NOT shlibs MATCHES "(^|\n)${shlibsName} libwexlintents0 ")
        message(SEND_ERROR "the shlibs file has no ${shlibsName}:\n${shlibs}")
      endif()
    endforeach()
    # A symbol's version is the upstream one, so that any Debian revision satisfies it.
    if(symbols MATCHES "@Base ${VERSION}-")
      message(SEND_ERROR "the symbols file names a Debian revision")
    endif()
    list(LENGTH libraries count)
    string(REGEX MATCHALL "\n _Z" named "${symbols}")
    list(LENGTH named symbolCount)
    message(STATUS "libwexlintents0: ${count} libraries, ${symbolCount} C++ symbols in its symbols file, ldconfig by trigger")
  endif()
endif()

# The tunnel's unit, and its maintainer scripts enabling the sockets with Debian's helper.
if(deb_wexl-tunnel)
  file(READ "${root}/usr/lib/systemd/system/wexl-tunnel.service" unit)
  if(NOT unit MATCHES "\nExecStart=/usr/bin/wexl-tunnel\n")
    message(SEND_ERROR "the packaged unit does not start /usr/bin/wexl-tunnel:\n${unit}")
  endif()
  file(READ "${WORK}/control/wexl-tunnel/postinst" postinst)
  if(NOT postinst MATCHES "\nsockets=\"wexl-tunnel.socket wexl-tunnel-session.socket\"\n" OR
     NOT postinst MATCHES "deb-systemd-helper enable \"\\$unit\"")
    message(SEND_ERROR "the tunnel's postinst does not enable both socket units:\n${postinst}")
  endif()
  foreach(script postinst prerm postrm)
    run(COMMAND sh -n "${WORK}/control/wexl-tunnel/${script}")
  endforeach()
endif()

# The app and its libraries unpacked run from there.
if(deb_wexl AND deb_libwexlintents0)
  foreach(program wexl wexl-share)
    run(COMMAND "${root}/usr/bin/${program}" --version OUTPUT version)
    if(NOT version MATCHES "${VERSION}")
      message(SEND_ERROR "the unpacked ${program} --version says \"${version}\", not ${VERSION}")
    endif()
  endforeach()
endif()

# What the checkers say of the packaged files.
if(deb_wexl-desktop)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --pedantic "${root}/usr/share/metainfo/co.vek.wexl.metainfo.xml"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(STRIP "${out}${err}" said)
  if(NOT status EQUAL 0 OR said MATCHES "(^|\n)[WE]: ")
    message(SEND_ERROR "appstreamcli validate --pedantic (exit ${status}):\n${said}")
  endif()
  message(STATUS "appstreamcli validate --no-net --pedantic co.vek.wexl.metainfo.xml: ${said}")
  # The freedesktop entries (Dolphin's service menu and Nemo's action are formats of their own).
  set(entries usr/share/applications/co.vek.wexl.desktop usr/share/applications/wexl-share.desktop
              usr/share/Thunar/sendto/wexl-share.desktop)
  foreach(entry IN LISTS entries)
    execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${root}/${entry}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    string(STRIP "${out}${err}" said)
    if(NOT status EQUAL 0 OR NOT said STREQUAL "")
      message(SEND_ERROR "desktop-file-validate /${entry} (exit ${status}):\n${said}")
    endif()
  endforeach()
  list(LENGTH entries count)
  message(STATUS "desktop-file-validate: ${count} desktop entries, no complaints")
endif()
if(deb_wexl-tunnel)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DANALYZE=${ANALYZE} -DMAX_EXPOSURE=${MAX_EXPOSURE}
                          -P "${here}/TunnelUnits.cmake"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(STRIP "${out}${err}" said)
  message("${said}")
  if(NOT status EQUAL 0)
    message(SEND_ERROR "the packaged tunnel units did not pass systemd-analyze (exit ${status})")
  endif()
endif()
