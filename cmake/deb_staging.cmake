# Run by CPack on the staged tree before it packs the Debian package: man
# pages compressed as Debian policy asks (gzip -9n, whoever installed them),
# and the changelog a package documents itself with.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(NOT IS_DIRECTORY ${root}/usr)
    # The DEB generator stages one component at a time under a subfolder.
    file(GLOB root LIST_DIRECTORIES true ${root}/*)
endif()

find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE pages ${root}/usr/share/man/*.[0-9])
foreach(page ${pages})
    execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip failed on ${page}")
    endif()
endforeach()

set(doc ${root}/usr/share/doc/rivtex)
string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
     "rivtex (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}\n")
execute_process(COMMAND ${GZIP} -9nf ${doc}/changelog)
