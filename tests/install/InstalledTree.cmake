# Installs the build tree BUILD under the prefix /opt/wexl-test (staged below WORK with DESTDIR) and
# checks what a user of that prefix relies on:
# - nothing is written outside the prefix;
# - the tunnel's units are under the prefix and name the programs and the manual page installed there;
# - the framework can be used from another project: a program built against the installed headers and
#   libraries, once through the CMake package and once through pkg-config, prints the current glance's
#   sentence, the same one the installed `wexl` leads to;
# - the installed tunnel service hears the app installed beside it by its built-in peer policy, and a
#   refused app (the build tree's) is told that it was refused and where the policy lives.
#   cmake -DBUILD=... -DWORK=... -DSOURCE=<consumer project> -DCXX=... -DCXX_FLAGS=... -DPKG_CONFIG=...
#         -DBUILT_WEXL=<the build tree's wexl> -DVERSION=... -P InstalledTree.cmake
cmake_minimum_required(VERSION 3.25)
set(prefix /opt/wexl-test)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(stage "${WORK}/stage")
set(root "${stage}${prefix}")

include(${CMAKE_CURRENT_LIST_DIR}/LoadPaths.cmake)

function(run)
  cmake_parse_arguments(arg "" "OUTPUT;INPUT" "COMMAND" ${ARGN})
  if(arg_INPUT)
    set(input INPUT_FILE "${arg_INPUT}")
  endif()
  execute_process(COMMAND ${arg_COMMAND} ${input} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN arg_COMMAND " " shown)
    message(FATAL_ERROR "${shown} exited with ${status}:\n${out}\n${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

set(ENV{DESTDIR} "${stage}")
run(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix ${prefix})
unset(ENV{DESTDIR})

# Everything under the prefix.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(LENGTH installed count)
if(count LESS 20)
  message(FATAL_ERROR "only ${count} files were installed: ${installed}")
endif()
foreach(file IN LISTS installed)
  if(NOT "/${file}" MATCHES "^${prefix}/")
    message(SEND_ERROR "installed outside the prefix ${prefix}: /${file}")
  endif()
endforeach()

# What a user of the prefix finds, and the paths inside the files that name it.
foreach(file bin/wexl bin/wexl-share bin/wexl-tunnel lib/systemd/system/wexl-tunnel.service
             lib/systemd/system/wexl-tunnel.socket lib/systemd/system/wexl-tunnel-session.socket
             share/applications/co.vek.wexl.desktop
             share/icons/hicolor/scalable/apps/co.vek.wexl.svg share/applications/wexl-share.desktop
             share/kio/servicemenus/wexl-share.desktop share/Thunar/sendto/wexl-share.desktop
             share/nemo/actions/wexl-share.nemo_action share/nautilus-python/extensions/wexl_share.py
             share/dbus-1/services/co.vek.wexl.service lib/systemd/user/wexl.service
             share/dbus-1/services/co.vek.wexl.WidgetHost.service lib/systemd/user/wexl-widget-host.service
             share/man/man1/wexl.1.gz share/man/man1/wexl-share.1.gz share/man/man8/wexl-tunnel.8.gz
             share/locale/de/LC_MESSAGES/wexl.mo include/wexl/WexlIntents/ConnectionGlance.h
             share/app-intents/apps/co.vek.wexl.json bin/widget-host share/man/man1/widget-host.1.gz)
  if(NOT EXISTS "${root}/${file}")
    message(SEND_ERROR "${prefix}/${file} was not installed")
  endif()
endforeach()
file(READ "${root}/lib/systemd/system/wexl-tunnel.service" unit)
if(NOT unit MATCHES "\nExecStart=${prefix}/bin/wexl-tunnel\n")
  message(SEND_ERROR "the service does not start ${prefix}/bin/wexl-tunnel:\n${unit}")
endif()
if(NOT unit MATCHES "\nDocumentation=man:wexl-tunnel\\(8\\)\n")
  message(SEND_ERROR "the service does not name its manual page:\n${unit}")
endif()
# The app's session service is started by the bus, through the user's systemd where there is one, as the
# installed program.
file(READ "${root}/share/dbus-1/services/co.vek.wexl.service" activation)
if(NOT activation MATCHES "\nName=co.vek.wexl\nExec=${prefix}/bin/wexl serve --idle-exit [0-9]+\nSystemdService=wexl.service\n")
  message(SEND_ERROR "the bus does not start ${prefix}/bin/wexl serve as co.vek.wexl:\n${activation}")
endif()
file(READ "${root}/lib/systemd/user/wexl.service" userUnit)
if(NOT userUnit MATCHES "\nType=dbus\nBusName=co.vek.wexl\nExecStart=${prefix}/bin/wexl serve --idle-exit [0-9]+\n")
  message(SEND_ERROR "the user unit does not run ${prefix}/bin/wexl serve as co.vek.wexl:\n${userUnit}")
endif()
# So is the widget host's session service, for the whole session (no idle exit).
file(READ "${root}/share/dbus-1/services/co.vek.wexl.WidgetHost.service" hostActivation)
if(NOT hostActivation MATCHES "\nName=co.vek.wexl.WidgetHost\nExec=${prefix}/bin/widget-host serve\nSystemdService=wexl-widget-host.service\n")
  message(SEND_ERROR "the bus does not start ${prefix}/bin/widget-host serve as co.vek.wexl.WidgetHost:\n${hostActivation}")
endif()
file(READ "${root}/lib/systemd/user/wexl-widget-host.service" hostUnit)
if(NOT hostUnit MATCHES "\nType=dbus\nBusName=co.vek.wexl.WidgetHost\nExecStart=${prefix}/bin/widget-host serve\n")
  message(SEND_ERROR "the user unit does not run ${prefix}/bin/widget-host serve as co.vek.wexl.WidgetHost:\n${hostUnit}")
endif()
# The quick settings extension, whose board item starts the widget host installed beside it.
set(shellExtension "share/gnome-shell/extensions/${SHELL_EXTENSION_UUID}")
foreach(file metadata.json extension.js core.js)
  if(NOT EXISTS "${root}/${shellExtension}/${file}")
    message(SEND_ERROR "${prefix}/${shellExtension}/${file} was not installed")
  endif()
endforeach()
file(READ "${root}/${shellExtension}/metadata.json" shellMetadata)
if(NOT shellMetadata MATCHES "\"uuid\": \"${SHELL_EXTENSION_UUID}\"" OR
   NOT shellMetadata MATCHES "\"widget-host\": \"${prefix}/bin/widget-host\"")
  message(SEND_ERROR "the extension's metadata does not name itself and ${prefix}/bin/widget-host:\n${shellMetadata}")
endif()
file(GLOB pcFiles "${root}/lib*/pkgconfig/WexlIntents.pc" "${root}/lib/*/pkgconfig/WexlIntents.pc")
if(NOT pcFiles)
  message(FATAL_ERROR "no pkg-config file WexlIntents.pc under ${prefix}/lib")
endif()
list(GET pcFiles 0 pcFile)
file(READ "${pcFile}" pc)
if(NOT pc MATCHES "(^|\n)prefix=${prefix}\n")
  message(SEND_ERROR "${pcFile} does not name the prefix ${prefix}:\n${pc}")
endif()
# The app's declaration for the App Intents runtime names the program installed under this prefix.
file(READ "${root}/share/app-intents/apps/co.vek.wexl.json" declaration)
string(FIND "${declaration}" "\"program\": \"${prefix}/bin/wexl\", \"arguments\": [\"intents\", \"perform\"]" at)
if(at EQUAL -1)
  message(SEND_ERROR "the app declaration does not start ${prefix}/bin/wexl intents perform:\n${declaration}")
endif()
# It also says how the app opens wexl:// links without its session service.
string(FIND "${declaration}" "\"urlSchemes\": [\"wexl\"], \"openArguments\": [\"open\"]" at)
if(at EQUAL -1)
  message(SEND_ERROR "the app declaration does not say that wexl open opens wexl: links:\n${declaration}")
endif()
# The file managers' Send To entries run the share target installed under this prefix.
foreach(entry share/kio/servicemenus/wexl-share.desktop share/Thunar/sendto/wexl-share.desktop
              share/nemo/actions/wexl-share.nemo_action)
  file(READ "${root}/${entry}" text)
  if(NOT text MATCHES "\nExec=${prefix}/bin/wexl-share -- %F\n")
    message(SEND_ERROR "${prefix}/${entry} does not run ${prefix}/bin/wexl-share:\n${text}")
  endif()
endforeach()
file(READ "${root}/share/nautilus-python/extensions/wexl_share.py" text)
if(NOT text MATCHES "\nWEXL_SHARE = \"${prefix}/bin/wexl-share\"\n")
  message(SEND_ERROR "the GNOME Files extension does not run ${prefix}/bin/wexl-share")
endif()
run(COMMAND "${root}/bin/wexl" --version OUTPUT version)
if(NOT version MATCHES "${VERSION}")
  message(SEND_ERROR "the installed wexl --version says \"${version}\", not ${VERSION}")
endif()

# The installed widget host finds the plug-in installed beside it, under the prefix's libdir, and the
# plug-in its assets beside itself.
foreach(file WexlWidgets.so Assets/WexlGlyph.svg Assets/TailscaleMark.svg Assets/Catalog.json Assets/WexlGlyph.a8
             Assets/WexlGlyph@2x.a8 Assets/WexlGlyph@3x.a8 Assets/TailscaleMark@2x.a8)
  if(NOT EXISTS "${root}/${LIBDIR}/wexl/widgets/${file}")
    message(SEND_ERROR "${prefix}/${LIBDIR}/wexl/widgets/${file} was not installed")
  endif()
endforeach()
unset(ENV{WIDGET_PLUGIN})
run(COMMAND "${root}/bin/widget-host" list --json OUTPUT widgets)
if(NOT widgets MATCHES "\"plugin\":\"${root}/${LIBDIR}/wexl/widgets/WexlWidgets.so\"" OR
   NOT widgets MATCHES "co.vek.wexl.widget.connection")
  message(SEND_ERROR "the installed widget-host did not load the installed plug-in:\n${widgets}")
endif()
# Drawing reads the shared state of a container of its own; Pango keeps fontconfig's data to the end.
set(ENV{APP_GROUP_CONTAINERS} "${WORK}/containers")
set(ENV{LSAN_OPTIONS} "suppressions=${SOURCE}/../../lsan-libraries.supp")
run(COMMAND "${root}/bin/widget-host" render co.vek.wexl.widget.connection --family medium
            --png "${WORK}/installed-medium.png" OUTPUT drawn)
if(NOT EXISTS "${WORK}/installed-medium.png")
  message(SEND_ERROR "the installed widget-host drew nothing:\n${drawn}")
endif()
# It draws the images from the installed compiled catalog: librsvg is never loaded (the loader's log
# names every library it loads).
execute_process(COMMAND env LD_DEBUG=libs "${root}/bin/widget-host" render co.vek.wexl.widget.connection --family medium
                        --png "${WORK}/installed-medium-again.png"
                OUTPUT_VARIABLE out ERROR_VARIABLE loaded RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT loaded MATCHES "libcairo" OR loaded MATCHES "librsvg")
  message(SEND_ERROR "the installed widget-host did not draw from the compiled catalog (${status}):\n${out}")
endif()
# The installed host hands `board` to the board installed under libexecdir, which loads the installed
# plug-in: a widget the bundle does not offer is a usage error that lists the ones it does.
if(NOT EXISTS "${root}/${LIBEXECDIR}/widget-host/board")
  message(SEND_ERROR "${prefix}/${LIBEXECDIR}/widget-host/board was not installed")
endif()
execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY "${root}/bin/widget-host" board --widget no.such.widget
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 2 OR NOT err MATCHES "co.vek.wexl.widget.group")
  message(SEND_ERROR "the installed widget-host board did not load the installed plug-in (${status}):\n${err}")
endif()

# Every installed program and library finds ours through its RUNPATH, whose entries are all relative
# to itself ($ORIGIN) and name folders of the prefix: the tree works wherever it is moved.
file(GLOB_RECURSE elfCandidates LIST_DIRECTORIES false "${root}/bin/*" "${root}/${LIBDIR}/*" "${root}/${LIBEXECDIR}/*")
set(elves 0)
foreach(file IN LISTS elfCandidates)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  math(EXPR elves "${elves} + 1")
  run(COMMAND readelf -d -W "${file}" OUTPUT dynamic)
  file(RELATIVE_PATH shown "${root}" "${file}")
  check_load_paths(FILE "${file}" SHOWN "${prefix}/${shown}" DYNAMIC "${dynamic}" FOUND runpath)
  if(NOT runpath)
    message(SEND_ERROR "${prefix}/${shown} has no RUNPATH")
  endif()
endforeach()
if(elves LESS 10)
  message(SEND_ERROR "only ${elves} programs and libraries under ${prefix}")
endif()

# Another project, built against the installed framework: by its CMake package ...
run(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/consumer" -G Ninja "-DCMAKE_CXX_COMPILER=${CXX}"
            "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_PREFIX_PATH=${root}" -DCMAKE_BUILD_TYPE=Release)
run(COMMAND ${CMAKE_COMMAND} --build "${WORK}/consumer")
# ... and by pkg-config, with the staged tree as its prefix: every other path of the .pc file follows it.
# (pkg-config --define-prefix would guess the prefix two folders above the file, which holds for lib/
# but not for a multiarch libdir.)
get_filename_component(pcDir "${pcFile}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pcDir}")
run(COMMAND ${PKG_CONFIG} "--define-variable=prefix=${root}" --cflags --libs WexlIntents OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxxFlags UNIX_COMMAND "${CXX_FLAGS}")
run(COMMAND ${CXX} -std=c++20 ${cxxFlags} "${SOURCE}/glance-sentence.cpp" -o "${WORK}/glance-sentence-pc" ${flags}
            "-Wl,-rpath,${root}/${LIBDIR}")

# Both print the sentence of the glance the installed app published.
set(ENV{APP_GROUP_CONTAINERS} "${WORK}/containers")
file(MAKE_DIRECTORY "${WORK}/containers")
set(ENV{LC_ALL} C)
set(ENV{LANGUAGE} "")
foreach(case "none|Open Wexl to check its connection."
             "{\"phase\":\"off\",\"profile\":\"Empty\",\"mode\":\"rule\",\"needsProxies\":true}|Wexl is off.")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 published)
  list(GET case 1 expected)
  if(NOT published STREQUAL "none")
    file(WRITE "${WORK}/glance.json" "${published}\n")
    run(COMMAND "${root}/bin/wexl" publish-glance INPUT "${WORK}/glance.json")
  endif()
  foreach(program "${WORK}/consumer/glance-sentence" "${WORK}/glance-sentence-pc")
    run(COMMAND "${program}" OUTPUT said)
    if(NOT said STREQUAL "${expected}\n")
      message(SEND_ERROR "${program} with ${published} published said \"${said}\", not \"${expected}\"")
    endif()
  endforeach()
endforeach()

# The tunnel service installed here, with no policy file, admits the wexl installed beside it (run by
# root) and refuses another one.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(EXISTS /etc/wexl/xpc-peers.conf)
  message(STATUS "SKIPPED the built-in peer policy: /etc/wexl/xpc-peers.conf exists here and replaces it")
elseif(NOT uid STREQUAL "0")
  message(STATUS "SKIPPED the built-in peer policy: it admits root, and this is not root")
else()
  # A socket's path has room for about 100 bytes: the services get a short directory of their own.
  string(RANDOM LENGTH 10 tag)
  set(services "/tmp/wexl-install-${tag}")
  file(MAKE_DIRECTORY "${services}")
  set(ENV{XPC_SERVICE_DIR} "${services}")
  unset(ENV{XPC_PEER_POLICY})
  set(socket "${services}/Q4T7M1XRBD.group.co.vek.wexl.shared.tunnel.xpc")
  get_filename_component(here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
  run(COMMAND sh "${here}/peer-policy.sh" "${root}/bin/wexl-tunnel" "${WORK}/tunnel.log" "${socket}"
              "${root}/bin/wexl" "${BUILT_WEXL}"
      OUTPUT said)
  file(REMOVE_RECURSE "${services}")
  string(FIND "${said}" "built:" split)
  string(SUBSTRING "${said}" 0 ${split} installedSaid)
  string(SUBSTRING "${said}" ${split} -1 builtSaid)
  if(installedSaid MATCHES "refused|could not be reached|closed the connection" OR NOT installedSaid MATCHES "installed:\n.")
    file(READ "${WORK}/tunnel.log" log)
    message(SEND_ERROR "the installed wexl was not heard by the installed wexl-tunnel:\n${installedSaid}\n${log}")
  endif()
  if(NOT builtSaid MATCHES "the service refused this program" OR NOT builtSaid MATCHES "/etc/wexl/xpc-peers.conf")
    message(SEND_ERROR "another wexl was not told that the service refused it and where its policy is:\n${builtSaid}")
  endif()
endif()
