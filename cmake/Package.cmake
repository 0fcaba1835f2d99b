# `cpack -G DEB` in a release build: a Debian package whose library dependencies are found by
# dpkg-shlibdeps from the installed programs.
set(CPACK_PACKAGE_NAME halvue)
set(CPACK_PACKAGE_VENDOR "Halvue developers")
set(CPACK_PACKAGE_CONTACT "Halvue developers <halvue@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and recorder for 360-degree fisheye network cameras")
# One string: set() with several would join them with ';', which lands in the package text.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Halvue shows up to sixteen fisheye network cameras or recorder channels at once, dewarps "
    "each circular picture into perspective views or panoramas, saves JPEG snapshots, records "
    "the dewarped view to Motion-JPEG AVI files and replays recordings from network video "
    "recorders.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its X11 platform plugin at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt loads its Wayland platform plug-in at run time, so no library link names it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_GENERATOR DEB)
include(CPack)
