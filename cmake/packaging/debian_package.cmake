# The Debian package, made by `cpack -G DEB` in the build folder: both
# programs (the window when it is built), their manual pages, completion
# scripts, desktop entry and icon, and the files Debian asks of every
# package. Its dependencies are read off the libraries the programs link
# (dpkg-shlibdeps); the binaries are stripped.
set(PIXREEL_PACKAGE_MAINTAINER "Pixreel developers <pixreel@users.noreply.invalid>"
    CACHE STRING "The Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixreel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pixreel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloader of numbered series of files")
# Lines of Debian's width (80), as the control file shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Pixreel fetches a numbered series of files from the web, most often a\n"
    "gallery of images, from a URL pattern that holds the marker (*) and a\n"
    "count: each number's URL is fetched with its own HTTP/1.1 and HTTP/2\n"
    "client, and its file is saved under a time-stamped name.\n"
    "\n"
    "The package holds the window, pixreel, and the command-line front end,\n"
    "pixreel-cli, with their manual pages and bash completion.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PIXREEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Packaged from its own source, not Debian's: a Debian revision of 1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(TARGET pixreel)
  # Loaded by Qt, linked by nothing: the SVG icon's plugin; and a font for
  # the Chinese captions.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
endif()
set(CPACK_STRIP_FILES ON)
# Staged with the prefix it installs under, so that the desktop entry and
# the window's manual page name the installed paths.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Before the package is made from the staged files: the copyright file and
# the changelog, and the manual pages compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake)
set(CPACK_PIXREEL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_PIXREEL_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PIXREEL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pixreel)
include(CPack)
