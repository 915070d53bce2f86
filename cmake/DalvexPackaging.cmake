# The Debian package of everything cmake --install installs: `cpack -G DEB` in a build
# directory gives dalvex_<version>_<arch>.deb (scripts/package.sh builds one for /usr).
# Its dependencies are found by dpkg-shlibdeps from what the binaries link; the shared-library
# file it generates also makes dpkg run ldconfig on install and removal.
set(CPACK_PACKAGE_NAME dalvex)
set(CPACK_PACKAGE_VENDOR "Dalvex")
set(CPACK_PACKAGE_CONTACT "Dalvex maintainers <dalvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Reads weighing indicators and scales over serial ports or TCP")
set(CPACK_PACKAGE_DESCRIPTION
  "libDalvex reads up to eight weighing indicators and scales at once over RS-232 serial ports or TCP, decodes each model's frames into one set of values and serves them through a flat C API. Includes the header, CMake and pkg-config files, the scale simulator, the command-line reader and the Kestrom monitor.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
