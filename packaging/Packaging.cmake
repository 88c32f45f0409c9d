# What the Debian package installs, and the package itself (cpack -G DEB in the build
# directory). The executables that exist in this build are installed; the rest of the
# station's files come from packaging/ and docs/.
include(GNUInstallDirs)

foreach(program quillmark lumicarve)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT station)
  endif()
endforeach()

set(LUMICARVE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, below the install prefix")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/70-lumicarve.rules
        DESTINATION ${LUMICARVE_UDEV_RULES_DIR} COMPONENT station)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quillmark.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT station)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quillmark.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT station)

# Man pages go compressed, as Debian keeps them.
foreach(page lumicarve.1 quillmark.1)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9nc '${CMAKE_CURRENT_LIST_DIR}/${page}' > '${gz}'"
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${page} VERBATIM)
  list(APPEND LUMICARVE_MAN_PAGES ${gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${LUMICARVE_MAN_PAGES})
install(FILES ${LUMICARVE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT station)

install(FILES ${CMAKE_SOURCE_DIR}/docs/operator.md ${CMAKE_SOURCE_DIR}/docs/engineer.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT station OPTIONAL)

# Debian's places for the package's copyright (machine-readable) and its changelog: a
# native package's changelog is changelog.gz, compressed as Debian keeps it.
set(LUMICARVE_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${LUMICARVE_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc '${CMAKE_CURRENT_LIST_DIR}/changelog' > '${LUMICARVE_CHANGELOG_GZ}'"
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${LUMICARVE_CHANGELOG_GZ})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${LUMICARVE_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT station)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumicarve)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumicarve")
set(CPACK_PACKAGE_CONTACT "Lumicarve line engineering <station@lumicarve.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "burns firmware and a unit serial number into USB camera controllers")
# Debian keeps each line of the long description within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The Quillmark burner dialog and the lumicarve station tools for a factory\n\
station: the operator picks a firmware image, plugs in one camera after another\n\
and presses Start. A udev rule gives the group plugdev access to the camera\n\
controllers, so no tool needs root.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The dialog's window needs a Qt platform plugin; the shared-library scan cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
