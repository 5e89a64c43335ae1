# The Debian package of the program: `make package` runs cpack with this set-up, giving
# velmora_<version>_<arch>.deb that installs under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora team <team@velmora.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort files into folders (Russian interface)")
# One string: a list of several would reach the control file with its semicolons.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop utility that copies or moves the selected files of one folder\n"
    "into another. Files are narrowed with a pattern, copies never leave a\n"
    "partial file, and a move deletes the source only once the copy is on disk.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build keeps debug information for the developers; the package need not carry it.
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps reads the libraries the binary links; it cannot see the DejaVu fonts the
# window's condensed 8-point text is set in, nor Qt's Russian translation, which the program
# loads at start for the texts of Qt's own buttons and menus. The X11 platform plugin Qt loads
# at run time comes with libqt6gui6, which the binary links anyway; the Wayland one is
# recommended, for a Wayland session without XWayland.
set(velmora_runtime_depends "fonts-dejavu-core, fonts-dejavu-extra, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
find_program(VELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMORA_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${velmora_runtime_depends}")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), \
libqt6core6 (>= 6.4), libblkid1, ${velmora_runtime_depends}")
endif()

include(CPack)
