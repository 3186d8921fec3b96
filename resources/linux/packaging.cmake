# Installing and packaging the product: the two programs (the simulated kit only with
# QUORVANE_INSTALL_SIMULATOR), the desktop entry, the icon in the hicolor theme, the
# AppStream metainfo, the manual pages, the command line's bash completion and the
# documents of /usr/share/doc/quorvane (copyright, changelog, README); CPack turns the
# same into a Debian package (scripts/package.sh).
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

# Manual pages, compressed as Debian keeps them (gzip -n: no name or time inside, so
# the same page gives the same bytes); their header names the release built.
set(QV_MAN_FILES)
foreach(page quorvane.1 quorvane-cli.1)
  add_custom_command(OUTPUT ${QV_LINUX_OUT}/${page}.gz
    COMMAND sh -c "sed \"$1\" \"$2\" | gzip -9 -n > \"$3\""
            sh "1s/\"Quorvane [0-9.]*\"/\"Quorvane ${PROJECT_VERSION}\"/"
            ${CMAKE_SOURCE_DIR}/docs/man/${page} ${QV_LINUX_OUT}/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page} ${CMAKE_SOURCE_DIR}/VERSION
    VERBATIM)
  list(APPEND QV_MAN_FILES ${QV_LINUX_OUT}/${page}.gz)
endforeach()

# The changelog (Debian's format, newest release first) and the README, which the
# manual pages point to for the JSON output, compressed as Debian's policy asks of
# documents.
set(QV_DOC_FILES)
foreach(doc "resources/linux/changelog;changelog.gz" "README.md;README.md.gz")
  list(GET doc 0 from)
  list(GET doc 1 to)
  add_custom_command(OUTPUT ${QV_LINUX_OUT}/${to}
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${from} ${QV_LINUX_OUT}/${to}
    DEPENDS ${CMAKE_SOURCE_DIR}/${from}
    VERBATIM)
  list(APPEND QV_DOC_FILES ${QV_LINUX_OUT}/${to})
endforeach()
add_custom_target(quorvane_desktop_files ALL DEPENDS ${QV_ICON_FILES} ${QV_MAN_FILES} ${QV_DOC_FILES})

# The newest changelog entry must be the release VERSION names; its date is the
# release's date in the metainfo.
file(STRINGS ${QV_LINUX_DIR}/changelog QV_CHANGELOG_TOP LIMIT_COUNT 1 REGEX "^quorvane \\(")
file(STRINGS ${QV_LINUX_DIR}/changelog QV_CHANGELOG_DATE LIMIT_COUNT 1 REGEX "^ -- ")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_LINUX_DIR}/changelog)
if(NOT QV_CHANGELOG_TOP MATCHES "^quorvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "The newest entry of resources/linux/changelog is not release ${PROJECT_VERSION} (VERSION): ${QV_CHANGELOG_TOP}")
endif()
if(NOT QV_CHANGELOG_DATE MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "No date in the newest entry of resources/linux/changelog: ${QV_CHANGELOG_DATE}")
endif()
set(qv_day ${CMAKE_MATCH_1})
set(qv_year ${CMAKE_MATCH_3})
set(qv_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND qv_months ${CMAKE_MATCH_2} qv_month)
math(EXPR qv_month "${qv_month} + 1")
string(LENGTH "${qv_day}" qv_len)
if(qv_len EQUAL 1)
  set(qv_day 0${qv_day})
endif()
if(qv_month LESS 10)
  set(qv_month 0${qv_month})
endif()
set(QV_RELEASE_DATE ${qv_year}-${qv_month}-${qv_day})
configure_file(${QV_LINUX_DIR}/${QV_APP_ID}.metainfo.xml.in ${QV_LINUX_OUT}/${QV_APP_ID}.metainfo.xml @ONLY)

install(FILES ${QV_LINUX_DIR}/${QV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QV_LINUX_OUT}/${QV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${QV_LINUX_OUT}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${QV_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QV_LINUX_DIR}/quorvane-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvane-cli)
set(QV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorvane)
install(FILES ${QV_LINUX_DIR}/copyright ${QV_DOC_FILES} DESTINATION ${QV_DOC_DIR})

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
# qt6-wayland lets the window run as a native client of a Wayland desktop (without it
# Qt falls back to XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager, qt6-wayland")
include(CPack)
