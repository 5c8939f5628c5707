# The Debian packages: `cpack -G DEB` in a build folder, after building `lumbra_programs`.
#   lumbra        the lumbra command with the browser agent (its systemd user unit and XDG
#                 autostart entry), the four components, the capture server, the page side
#                 (web/) and the administrator's documentation;
#   lumbra-print  the print server over CUPS and the card-design objects;
#   lumbra-try    lumbra-site, kestrix-sim, lumbra-private-cups, the sample site, pages and demo.
# Each one's Depends come from the libraries its files link (dpkg-shlibdeps), plus the
# programs its files run. Each has a -dbgsym package with the debug symbols its programs and
# modules are stripped of.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# lumbra-print and lumbra-try depend on the lumbra of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_ALL lumbra print try)
set(CPACK_PACKAGE_NAME lumbra)
set(CPACK_PACKAGE_VENDOR "Lumbra")
# Whoever builds the packages for an office answers for them: the office sets its own name and
# address (scripts/package.sh passes LUMBRA_MAINTAINER on).
set(LUMBRA_MAINTAINER "Lumbra packagers <packages@lumbra.example.org>" CACHE STRING
    "The packages' Maintainer: NAME <ADDRESS>")
if(NOT LUMBRA_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+[.][^<>@ .]+>$")
  message(FATAL_ERROR "LUMBRA_MAINTAINER is \"${LUMBRA_MAINTAINER}\"; it reads NAME <USER@DOMAIN>")
endif()
set(CPACK_PACKAGE_CONTACT "${LUMBRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE lumbra)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(LUMBRA_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The release build carries debug information (-g); cpack strips it into lumbra*-dbgsym.ddeb.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The platform library is ours and ships in the lumbra package; dpkg-shlibdeps looks for it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/src/platform")

# Every package's doc folder holds the copyright file and the changelog; the overrides of
# lintian's notes say why each is answered by design.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component_package IN ITEMS lumbra:lumbra print:lumbra-print try:lumbra-try)
  string(REPLACE ":" ";" component_package "${component_package}")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
          RENAME ${package} COMPONENT ${component})
endforeach()

set(CPACK_DEBIAN_LUMBRA_PACKAGE_NAME lumbra)
# /etc/lumbra/agent.conf is the administrator's: an upgrade keeps their changes.
set(CPACK_DEBIAN_LUMBRA_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/lumbra/conffiles")
# The image downsizer loads libswscale (and through it libavutil) only when it resizes, so
# dpkg-shlibdeps does not see them: Debian names their packages after the sonames' majors.
string(REGEX MATCH "^[0-9]+" swscale_major "${SWSCALE_libswscale_VERSION}")
string(REGEX MATCH "^[0-9]+" avutil_major "${SWSCALE_libavutil_VERSION}")
set(CPACK_DEBIAN_LUMBRA_PACKAGE_DEPENDS "libswscale${swscale_major}, libavutil${avutil_major}")
# Debian wraps nothing: each line of an extended description stays under 80 columns.
set(CPACK_COMPONENT_LUMBRA_DESCRIPTION
    "ID-card issuance workstation components
The components a card-issuance web page scripts on the operator's machine:
card printing, photo and signature capture, form and file upload, and image
downsizing; the capture server; the lumbra command, which runs page scripts
against them and prepares a workstation (lumbra setup); the browser agent,
which lets web pages of allowed origins script them; and lumbra.js, the page
side.")

set(CPACK_DEBIAN_PRINT_PACKAGE_NAME lumbra-print)
set(CPACK_COMPONENT_PRINT_DEPENDS lumbra)
set(CPACK_DEBIAN_PRINT_PACKAGE_RECOMMENDS cups)
set(CPACK_COMPONENT_PRINT_DESCRIPTION
    "Lumbra print server and card-design objects
The print server, which renders card designs and prints them over CUPS, and
the card-design objects that the print and capture components ask for sizes
and previews. Once installed, new workstation roots register them, and the
print component prints through the print server.")

set(CPACK_DEBIAN_TRY_PACKAGE_NAME lumbra-try)
set(CPACK_COMPONENT_TRY_DEPENDS lumbra)
# lumbra-private-cups runs cupsd and the CUPS tools; the demo draws printed cards with pdftoppm.
set(CPACK_DEBIAN_TRY_PACKAGE_DEPENDS "cups-daemon, cups-client, poppler-utils")
set(CPACK_DEBIAN_TRY_PACKAGE_RECOMMENDS lumbra-print)
set(CPACK_COMPONENT_TRY_DESCRIPTION
    "Stand-ins and samples to try Lumbra
lumbra-site, a reference web site server; kestrix-sim, a stand-in
card-production application; lumbra-private-cups, a CUPS scheduler of its own
for trying the print server; the sample site with its users file, page
scripts and web pages, and the demo (/usr/share/lumbra/scripts/demo.sh).")
include(CPack)
