# Installs the programs, the libraries with their headers, a CMake package
# (find_package(rivtex) gives rivtex::mio0, rivtex::texture, rivtex::util,
# rivtex::patch, rivtex::fit), a pkg-config file, the man pages and the bash completion.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installed names that cannot clash with other libraries (libutil is glibc's).
set_target_properties(mio0 PROPERTIES OUTPUT_NAME rivtex_mio0)
set_target_properties(texture PROPERTIES OUTPUT_NAME rivtex_texture)
set_target_properties(util PROPERTIES OUTPUT_NAME rivtex_util)
set_target_properties(patch PROPERTIES OUTPUT_NAME rivtex_patch)
set_target_properties(fit PROPERTIES OUTPUT_NAME rivtex_fit)

set(RIVTEX_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/rivtex)
set(RIVTEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rivtex)

install(TARGETS mio0 texture util patch fit EXPORT rivtexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${RIVTEX_INCLUDE_DIR})
install(TARGETS rivtex rivtex_import mio0_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS rivtex_convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES mio0/mio0.h DESTINATION ${RIVTEX_INCLUDE_DIR}/mio0)
install(FILES texture/texture.h DESTINATION ${RIVTEX_INCLUDE_DIR}/texture)
install(FILES util/util.h DESTINATION ${RIVTEX_INCLUDE_DIR}/util)
install(FILES patch/patch.h DESTINATION ${RIVTEX_INCLUDE_DIR}/patch)
install(FILES fit/fit.h DESTINATION ${RIVTEX_INCLUDE_DIR}/fit)
install(FILES docs/rivtex.1 docs/rivtex-import.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/rivtex-convert.1 docs/mio0.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS rivtex_list RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/rivtex-list.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS rivtex_patch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/rivtex-patch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a completion by the command's name: the script is
# installed once, with a link for every other command it serves.
set(RIVTEX_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES completion/rivtex DESTINATION ${RIVTEX_COMPLETION_DIR})
foreach(command rivtex-import rivtex-list rivtex-convert rivtex-patch mio0)
    file(CREATE_LINK rivtex ${PROJECT_BINARY_DIR}/completion/${command} SYMBOLIC)
    install(FILES ${PROJECT_BINARY_DIR}/completion/${command} DESTINATION ${RIVTEX_COMPLETION_DIR})
endforeach()

# Debian's place for a package's licence; as good as any elsewhere.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

install(EXPORT rivtexTargets NAMESPACE rivtex:: DESTINATION ${RIVTEX_CMAKE_DIR})
configure_package_config_file(cmake/rivtexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/rivtexConfig.cmake
                              INSTALL_DESTINATION ${RIVTEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rivtexConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rivtexConfig.cmake
              ${PROJECT_BINARY_DIR}/rivtexConfigVersion.cmake
        DESTINATION ${RIVTEX_CMAKE_DIR})

# Relative to the file itself, so the package works under any --prefix.
file(RELATIVE_PATH RIVTEX_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(cmake/rivtex.pc.in ${PROJECT_BINARY_DIR}/rivtex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rivtex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
