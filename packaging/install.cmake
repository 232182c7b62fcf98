# Install rules and the Debian package, included from the top-level CMakeLists.txt.
# `cmake --install build --prefix P` (DESTDIR honoured) puts everything under P, as the
# file-system hierarchy asks: P/bin, P/share/{applications,icons,metainfo,mime,man,
# bash-completion,doc}. Nothing is written outside the prefix.
include(GNUInstallDirs)

set(TAMBLOR_APP_ID org.tamblor.tamblor)
# The date of the release this version names, for the AppStream metadata.
set(TAMBLOR_RELEASE_DATE 2026-12-18)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS tamblor tamblor-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging}/${TAMBLOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/tamblor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TAMBLOR_APP_ID}.svg)
# The same picture for design files in the file manager.
install(FILES ${packaging}/tamblor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/mimetypes
        RENAME application-x-tamblor-design.svg)
configure_file(${packaging}/${TAMBLOR_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${TAMBLOR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${TAMBLOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging}/tamblor-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME tamblor.xml)
install(FILES ${packaging}/tamblor.1 ${packaging}/tamblor-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging}/tamblor-sim.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tamblor-sim)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package (make deb). CPack reuses the install rules above, so the package holds
# exactly what `cmake --install` puts in place; dpkg-shlibdeps finds its dependencies from the
# built binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamblor)
set(CPACK_PACKAGE_VENDOR "the tamblor developers")
# No address has been chosen yet: .invalid says so rather than inventing one.
set(CPACK_PACKAGE_CONTACT "the tamblor developers <developers@tamblor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tamblor computes the response of a segmented electrostatic loudspeaker panel: its wire "
    "strips at the diaphragm and the whole panel at the listener, its directivity, what the "
    "amplifier sees and segment resistors chosen for a target beam. tamblor-sim runs the "
    "same model from the command line.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
