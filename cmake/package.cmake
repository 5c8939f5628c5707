# The Debian package: `cpack -G DEB` in a build folder, after building `lumbra_programs`.
# Its Depends come from the libraries the installed files link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra)
set(CPACK_PACKAGE_VENDOR "Lumbra")
set(CPACK_PACKAGE_CONTACT "Lumbra developers <lumbra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ID-card issuance workstation components")
set(CPACK_PACKAGE_DESCRIPTION
    "The components a card-issuance web page scripts on the operator's machine (card printing,\
 form and file upload, image downsizing), the lumbra command that runs page scripts against\
 them, and two stand-ins to try them: lumbra-site, a reference web site, and kestrix-sim,\
 a card-production application.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform library is ours and ships in the package; dpkg-shlibdeps looks for it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/src/platform")
include(CPack)
