# Debian packages, built by `cpack -G DEB` in a build tree (see the README), split by what a user installs:
#   wexl                the app and the share target on the command line, the app's session service and
#                       the declaration the intents runtime reads, catalogs and manual pages: no toolkit
#   wexl-desktop        the widget host with its plug-in, the board (GTK 4), the app's desktop entries and
#                       icons, the GNOME Shell extension and the file managers' Send To entries
#   wexl-tunnel         the packet tunnel extension, its systemd units (enabled the Debian way) and page
#   libwexlintents0     the framework's shared libraries and the platform layers they stand on
#   libwexlintents-dev  the framework's headers, CMake package and pkg-config file
# Dependencies on other packages come from dpkg-shlibdeps; those between ours are exact versions.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wexl)
set(CPACK_PACKAGE_VENDOR "Wexl developers")
set(CPACK_PACKAGE_CONTACT "Wexl developers <wexl@vek.co>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packaging's own revision of this upstream version (packaging/changelog's latest entry): 0.1.0-1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${WEXL_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as Debian strips, .comment and .note too, by the staging step below, not by CPack's plain strip.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app desktop tunnel runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the package that holds libraries (libwexlintents0); its symbols file is made when the
# package is staged.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Our own libraries are found in this build tree; dpkg-shlibdeps maps them to libwexlintents0 through
# its shlibs file, and the component dependencies below name it anyway.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What debhelper would do to the staged files (stripping, the symbols file, lintian overrides), and what
# CPack adds that the packages must not have (see the scripts).
find_program(DPKG_GENSYMBOLS dpkg-gensymbols)
find_program(DPKG_DEB dpkg-deb)
set(CPACK_WEXL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_WEXL_UPSTREAM_VERSION ${PROJECT_VERSION})
set(CPACK_WEXL_STRIP ${CMAKE_STRIP})
set(CPACK_WEXL_DPKG_GENSYMBOLS ${DPKG_GENSYMBOLS})
set(CPACK_WEXL_DPKG_DEB ${DPKG_DEB})
set(CPACK_WEXL_SYMBOLS ${CMAKE_BINARY_DIR}/packaging/runtime/symbols)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStaged.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianBuilt.cmake)

set(CPACK_DEBIAN_APP_PACKAGE_NAME wexl)
set(CPACK_COMPONENT_APP_DEPENDS runtime)
set(CPACK_COMPONENT_APP_DESCRIPTION "reference app of the Wexl proxy and VPN client, with its share target
The reference Wexl app, wexl: it writes the tunnel status and the connection
and groups glances its companion pieces read, handles wexl:// links, runs the
intents and entity queries and uses the packet tunnel of wexl-tunnel. The
share target wexl-share keeps files, links and text in the Taildrop outbox
and asks the app to send them. Both are command-line programs; the session
bus starts the app as a service when a desktop surface or a link needs it.
.
The widgets, the tray, the GNOME Shell toggle and the file managers' Send To
entries are in wexl-desktop.")

# The widget host is here and not in wexl: it is the host of the widget plug-in, whose only users are the
# desktop's surfaces (the board, the tray, the shell's toggle go through `widget-host serve`); without
# the plug-in it has nothing to draw. It links Cairo and Pango through the framework, no toolkit: the
# board, its GTK 4 window, is the program under libexec.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME wexl-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION net)
set(CPACK_COMPONENT_DESKTOP_DEPENDS app runtime)
# The board and the tray open links with xdg-open when nothing else can. GNOME Files shows the Send To
# entry only with its Python extensions, and GNOME Shell the tray only with the AppIndicator extension:
# suggested, not recommended, as both pull in GNOME pieces another desktop has no use for.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SUGGESTS "python3-nautilus, gnome-shell-extension-appindicator")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "Wexl on the desktop: widgets, tray, GNOME Shell toggle, Send To
The desktop pieces of the Wexl proxy and VPN client. widget-host loads the
widget plug-in (the connection and proxy group widgets and three Control
Center controls), draws them, keeps them current and runs their clicks in
the app; as a session service it serves the desktop board (GTK 4), a tray
icon with its menu (StatusNotifierItem) and the GNOME Shell quick settings
toggle, whose extension is here too. Send To entries for Dolphin, Thunar,
Nemo and GNOME Files send the selection with wexl-share. With the app's
desktop entries, icons and AppStream metainfo.")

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
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/runtime/triggers ${CPACK_WEXL_SYMBOLS})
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
# The changelog is the packaging's (a Debian revision in the version): changelog.Debian.gz.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(name ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
  install(FILES ${wexl_changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} RENAME changelog.Debian.gz
          COMPONENT ${component})
endforeach()

include(CPack)
