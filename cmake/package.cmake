# `make deb`: a Debian package (CPack's DEB generator) of everything the
# install rules install, under /usr. cmake/deb_staging.cmake finishes the
# staged tree the way Debian wants it before it is packed.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rivtex)
set(CPACK_PACKAGE_VENDOR "The rivtex authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "XELO kart textures to PNG files and back")
set(CPACK_PACKAGE_LICENSE "MIT")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})

set(RIVTEX_DEB_MAINTAINER "The rivtex authors <rivtex@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RIVTEX_DEB_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # rivtex_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The headers and the pkg-config file name libpng and zlib.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpng-dev, zlib1g-dev")
# Below the summary line, each line indented by CPack; "." parts paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "rivtex dumps every kart texture of a XELO cartridge ROM image as a 64x64
PNG file, rivtex-import puts edited ones back into a copy of the image,
rivtex-list shows what an image holds (a table, a JSON manifest, a gallery
page), rivtex-convert turns texels of any common format into PNG files
and back, rivtex-patch makes and applies BPS patches of images, and mio0
packs and inflates MIO0 blocks.
.
The static libraries underneath (a MIO0 codec, texel and PNG conversion,
BPS patches, file utilities) come with their C headers, a CMake package and
a pkg-config file.")
set(CPACK_RIVTEX_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_staging.cmake)
include(CPack)
