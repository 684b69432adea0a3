# What a system install carries besides the program: the launcher, the icon
# in the hicolor theme, the AppStream metainfo, the manual page and the
# Debian documentation files; and the Debian package built from all of it
# with CPack (its dependencies come from dpkg-shlibdeps).
include(GNUInstallDirs)

set(PARLUNE_DATA "${CMAKE_SOURCE_DIR}/data")
set(PARLUNE_GENERATED_DATA "${CMAKE_BINARY_DIR}/data")

file(GLOB PARLUNE_DESKTOP_ENTRIES CONFIGURE_DEPENDS "${PARLUNE_DATA}/applications/*.desktop")
install(FILES ${PARLUNE_DESKTOP_ENTRIES} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY "${PARLUNE_DATA}/icons/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")

configure_file("${PARLUNE_DATA}/metainfo/app.parlune.desktop.metainfo.xml"
               "${PARLUNE_GENERATED_DATA}/app.parlune.desktop.metainfo.xml" @ONLY)
install(FILES "${PARLUNE_GENERATED_DATA}/app.parlune.desktop.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Compressed the way Debian wants them: gzip -9, no name or time stamp.
configure_file("${PARLUNE_DATA}/changelog" "${PARLUNE_GENERATED_DATA}/changelog" @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(doc IN ITEMS "${PARLUNE_DATA}/man/parlune-desktop.1" "${PARLUNE_GENERATED_DATA}/changelog")
  get_filename_component(name "${doc}" NAME)
  add_custom_command(OUTPUT "${PARLUNE_GENERATED_DATA}/${name}.gz"
                     COMMAND ${GZIP_PROGRAM} -9nc "${doc}" > "${PARLUNE_GENERATED_DATA}/${name}.gz"
                     DEPENDS "${doc}" VERBATIM)
  list(APPEND PARLUNE_COMPRESSED_DOCS "${PARLUNE_GENERATED_DATA}/${name}.gz")
endforeach()
add_custom_target(parlune-docs ALL DEPENDS ${PARLUNE_COMPRESSED_DOCS})
install(FILES "${PARLUNE_GENERATED_DATA}/parlune-desktop.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${PARLUNE_GENERATED_DATA}/changelog.gz" "${PARLUNE_DATA}/copyright"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parlune-desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlune-desktop)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Parlune <desktop@parlune.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "speaking practice in your calls, from the system tray")
set(CPACK_PACKAGE_DESCRIPTION
    "Parlune brings its speaking-practice workspace onto the desktop. It lives in\nthe system tray, notices when a meeting application starts using the\nmicrophone, and offers to record your side of the call so that the\nworkspace can give feedback on it.")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec: the administrator's path of the move; the GStreamer plug-in: the
# web view's sound.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, gstreamer1.0-pulseaudio")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
