# Run by cpack on the staged files of the Debian package (the folder
# CPACK_TEMPORARY_DIRECTORY, the install prefix below it): adds the
# copyright file and the changelog Debian asks for, and compresses the
# manual pages as Debian keeps them. gzip -n: no name and time inside, so
# the same files give the same package.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}")
  message(FATAL_ERROR "no staged files at ${root}")
endif()

function(pixreel_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endfunction()

file(GLOB pages "${root}/${CPACK_PIXREEL_MANDIR}/man1/*.1")
foreach(page ${pages})
  pixreel_gzip("${page}")
endforeach()

set(doc "${root}/${CPACK_PIXREEL_DOCDIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_PIXREEL_PACKAGING_DIR}/copyright" "${doc}/copyright")
# One entry, for the version packaged, dated when it is (SOURCE_DATE_EPOCH
# where set).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(PIXREEL_DEB_VERSION "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(PIXREEL_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
set(PIXREEL_DATE "${date}")
configure_file("${CPACK_PIXREEL_PACKAGING_DIR}/changelog.in" "${doc}/changelog.Debian" @ONLY)
pixreel_gzip("${doc}/changelog.Debian")
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
