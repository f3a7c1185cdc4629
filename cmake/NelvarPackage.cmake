# The Debian package nelvar_<version>_<arch>.deb, made by CPack from the install rules
# (scripts/package). CPack needs none of Debian's source-package machinery; dpkg-shlibdeps
# still computes the shared-library dependencies from the installed program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nelvar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Nelvar developers")
set(CPACK_PACKAGE_CONTACT "The Nelvar developers <developers@nelvar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "easiest GUI ping tool")
# CPack puts the summary on the Description line and this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Nelvar pings a host from a small desktop window: type a host name, an IPv4
or an IPv6 address, set the time to live, the data size, the timeout, the
interval, the count and Don't Fragment, and press Ping. It pings every address
of the host in turn, writes classic ping report lines and the statistics of
each address, and shows the fastest address. The report can be copied or
saved, a live graph follows the run, and a watch window keeps many hosts
under watch. The same run is also there for terminals and scripts, as
nelvar-cli, with the report as text, JSON lines or metrics.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY nelvar)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${NELVAR_MAKER_SITE_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the Qt libraries that dpkg-shlibdeps finds: the X11/Wayland platform plugins
# (loaded at run time, so no library dependency names them) and setcap for the
# post-install step. xdg-open for the web buttons is only recommended: as a dependency it
# pulls some seventy packages into a minimal system, and without it the buttons say what
# to install.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/res/linux/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
