# What `cmake --install` puts beside the programs (each installs itself in bin/): manual pages
# written by the programs from their option tables, the desktop entry, icons and AppStream data.
set(HALVUE_APP_ID org.halvue.Halvue)

set(_man_pages "")
foreach(program halvue halvue-cli halvue-camsim)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND _man_pages ${page})
endforeach()
add_custom_target(halvue_man_pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_file(${PROJECT_SOURCE_DIR}/res/desktop/${HALVUE_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${HALVUE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/${HALVUE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${HALVUE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/halvue.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icons/${size}x${size}/halvue.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The headless recorder and the view server as systemd user services.
install(FILES ${PROJECT_SOURCE_DIR}/res/systemd/halvue-archive.service
              ${PROJECT_SOURCE_DIR}/res/systemd/halvue-serve.service
        DESTINATION lib/systemd/user)
