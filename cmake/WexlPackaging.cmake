# Debian packages, built by `cpack -G DEB` in a build tree (see the README):
#   wexl                the app and the share target, their desktop entries, catalogs and manual pages
#   wexl-tunnel         the packet tunnel extension, its systemd units (enabled the Debian way) and page
#   libwexlintents0     the framework's shared libraries and the platform layers they stand on
#   libwexlintents-dev  the framework's headers, CMake package and pkg-config file
# Dependencies on other packages come from dpkg-shlibdeps; those between ours are exact versions.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wexl)
set(CPACK_PACKAGE_VENDOR "Wexl developers")
set(CPACK_PACKAGE_CONTACT "Wexl developers <wexl@vek.co>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${WEXL_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app tunnel runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the package that holds libraries (libwexlintents0).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Our own libraries are found in this build tree; dpkg-shlibdeps maps them to libwexlintents0 through
# its shlibs file, and the component dependencies below name it anyway.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME wexl)
set(CPACK_COMPONENT_APP_DEPENDS runtime)
set(CPACK_COMPONENT_APP_DESCRIPTION "reference app of the Wexl proxy and VPN client, with its share target
The reference Wexl app, wexl: it writes the tunnel status and the connection
and groups glances its companion pieces read, handles wexl:// links, runs the
intents and entity queries and uses the packet tunnel of wexl-tunnel. The
share target wexl-share keeps files, links and text in the Taildrop outbox
and asks the app to send them. The widget plug-in offers the connection and
proxy group widgets and three Control Center controls, which widget-host
draws, keeps current and clicks, on a desktop board or in a gallery.")

set(CPACK_DEBIAN_TUNNEL_PACKAGE_NAME wexl-tunnel)
set(CPACK_COMPONENT_TUNNEL_DEPENDS runtime)
set(CPACK_DEBIAN_TUNNEL_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_TUNNEL_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/tunnel/postinst ${PROJECT_SOURCE_DIR}/packaging/tunnel/prerm
    ${PROJECT_SOURCE_DIR}/packaging/tunnel/postrm)
set(CPACK_COMPONENT_TUNNEL_DESCRIPTION "Wexl packet tunnel extension
The service that owns the Wexl tunnel's TUN device: it serves one
authenticated app connection over a Unix socket, hands the device's
descriptor to the app and applies the tunnel settings it sends. Started by
systemd on the first connection; who may connect is its peer policy's.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libwexlintents0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/runtime/triggers)
# The view layer draws with these fonts (it refuses to start without them); text in scripts they lack
# falls back to the machine's fonts, such as Noto CJK. It loads librsvg with dlopen when an image is not
# drawn from a compiled mask, so dpkg-shlibdeps cannot see that one.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-inter, fonts-noto-color-emoji, librsvg2-2")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Wexl framework WexlIntents (shared libraries)
The WexlIntents framework: the tunnel status, the connection and groups
glances and their words, the control protocol, and every intent, entity and
query; with the platform layers it and the Wexl programs stand on.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libwexlintents-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Wexl framework WexlIntents (development files)
The headers of the WexlIntents framework and of the layers it exposes, its
CMake package (find_package(WexlIntents), target Wexl::WexlIntents) and its
pkg-config file (WexlIntents).")

# Each package's copyright and changelog, as Debian keeps them.
set(wexl_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${wexl_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${wexl_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(package-changelog ALL DEPENDS ${wexl_changelog})
foreach(component app tunnel runtime dev)
  string(TOUPPER ${component} upper)
  set(name ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${wexl_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
endforeach()

include(CPack)
