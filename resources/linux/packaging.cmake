# Installing and packaging the product: the two programs (the simulated kit only with
# QUORVANE_INSTALL_SIMULATOR), the desktop entry, the icon in the hicolor theme, the
# AppStream metainfo, the manual pages and the command line's bash completion; CPack
# turns the same into a Debian package (scripts/package.sh).
set(QV_APP_ID org.quorvane.quorvane)
set(QV_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QV_LINUX_OUT ${CMAKE_BINARY_DIR}/linux)

install(TARGETS quorvane quorvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QUORVANE_INSTALL_SIMULATOR)
  install(TARGETS juvc-unit-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The icon at every size a desktop asks for, drawn by the artwork generator.
set(QV_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QV_ICON_FILES)
foreach(size ${QV_ICON_SIZES})
  list(APPEND QV_ICON_FILES ${QV_LINUX_OUT}/hicolor/${size}x${size}/apps/${QV_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${QV_ICON_FILES}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:qv-artgen> --app-icons ${QV_LINUX_OUT}/hicolor ${QV_APP_ID} ${QV_ICON_SIZES}
  DEPENDS qv-artgen
  COMMENT "Drawing the desktop icons" VERBATIM)

# Manual pages, compressed as Debian keeps them.
set(QV_MAN_FILES)
foreach(page quorvane.1 quorvane-cli.1)
  add_custom_command(OUTPUT ${QV_LINUX_OUT}/${page}.gz
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/docs/man/${page} > ${QV_LINUX_OUT}/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}
    VERBATIM)
  list(APPEND QV_MAN_FILES ${QV_LINUX_OUT}/${page}.gz)
endforeach()
add_custom_target(quorvane_desktop_files ALL DEPENDS ${QV_ICON_FILES} ${QV_MAN_FILES})

configure_file(${QV_LINUX_DIR}/${QV_APP_ID}.metainfo.xml.in ${QV_LINUX_OUT}/${QV_APP_ID}.metainfo.xml @ONLY)

install(FILES ${QV_LINUX_DIR}/${QV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QV_LINUX_OUT}/${QV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${QV_LINUX_OUT}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${QV_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QV_LINUX_DIR}/quorvane-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvane-cli)

# The Debian package. Library dependencies come from dpkg-shlibdeps; the platform and
# image plugins the window needs (xcb, JPEG) ship in libqt6gui6, which it pulls in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvane developers")
set(CPACK_PACKAGE_CONTACT "The Quorvane developers <quorvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrade tool for a camera extender kit")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvane joins the kit's Wi-Fi network, finds its Transmitter and Receiver, and\n\
upgrades their firmware with live status and progress. It also fetches newer\n\
firmware from the maker's server. The package holds the window (quorvane) and\n\
the command line front end (quorvane-cli).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time (at the first HTTP request), so the library scan
# cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "hicolor-icon-theme, libcurl4")
# Joining the kit's network goes through NetworkManager; finding and upgrading the
# units works on any network the machine is already on.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager")
include(CPack)
