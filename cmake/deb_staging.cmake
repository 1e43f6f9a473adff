# Run by CPack on the staged tree before it packs the Debian package: man
# pages compressed as Debian policy asks (gzip -9n, whoever installed them),
# programs and static libraries stripped as dh_strip strips them, and the
# changelog a package documents itself with.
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

find_program(STRIP strip REQUIRED)
file(GLOB programs ${root}/usr/bin/*)
file(GLOB_RECURSE archives ${root}/usr/lib/*.a)
foreach(file ${programs} ${archives})
    if(file MATCHES "[.]a$")
        set(how --strip-debug --enable-deterministic-archives)
    else()
        set(how --strip-unneeded)
    endif()
    execute_process(COMMAND ${STRIP} ${how} --remove-section=.comment --remove-section=.note
                            ${file} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "strip failed on ${file}")
    endif()
endforeach()

set(doc ${root}/usr/share/doc/rivtex)
string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
     "rivtex (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}\n")
execute_process(COMMAND ${GZIP} -9nf ${doc}/changelog)
