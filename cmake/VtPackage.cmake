# One Debian package for the whole station: the five programs share their users, groups,
# folders, bus policies and private bus interfaces, and only work with each other's version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel-station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "AC charging station: station controller, outlet daemon, web backend, indicators, service tool")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vantrel station developers <station@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link; what they load or run besides is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The system bus and systemd; curl for downloads; the SQLite driver Qt loads as a plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus, systemd, curl, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm ${PROJECT_SOURCE_DIR}/dist/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
