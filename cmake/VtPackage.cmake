# One Debian package for the whole station: the five programs share their users, groups,
# folders, bus policies and private bus interfaces, and only work with each other's version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel-station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "application software of an AC charging station")
set(CPACK_PACKAGE_DESCRIPTION
    "The programs of an AC charging station for electric vehicles, on the D-Bus
system bus: the station controller Vantrel (settings, sessions, authorization,
OCPP 1.6J, smart charging and load balancing), the outlet daemon Portvane
(charge control over Modbus RTU, meters), the web backend Kestrand (the REST
interface of the local web interface), the indicator daemon Flarion (LEDs and
buzzer) and the service tool Ostrel, with their systemd units, bus policies,
users, folders and udev rule.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(VT_PACKAGE_MAINTAINER "Vantrel station developers <station-developers@vantrel.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link; what they load or run besides is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The packaged programs carry no symbol tables.
set(CPACK_STRIP_FILES ON)
# The system bus and systemd; curl for downloads; the SQLite driver Qt loads as a plugin. The
# maintainer scripts' deb-systemd-helper is essential (init-system-helpers).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus, systemd, curl, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm ${PROJECT_SOURCE_DIR}/dist/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
