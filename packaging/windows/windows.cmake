# peer A on Windows: the icon and manifest built into peer_a.exe, and what
# `cpack -G "NSIS;ZIP"` packs: an installer (Program Files, a Start-menu
# entry and, if chosen, a desktop one, the folder on PATH, an uninstaller, a
# firewall rule for the replies) and a portable zip.

set(PEERA_WINDOWS_ICON "" CACHE FILEPATH "The program's icon as a .ico file (make_icon --ico)")
if(NOT PEERA_WINDOWS_ICON)
    message(FATAL_ERROR "Set PEERA_WINDOWS_ICON to the .ico that make_icon --ico makes (scripts/build-windows.sh does)")
endif()
set(PEERA_VERSION_PATCH ${PROJECT_VERSION_PATCH})
if(NOT PEERA_VERSION_PATCH)
    set(PEERA_VERSION_PATCH 0)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/peer_a.manifest.in ${CMAKE_CURRENT_BINARY_DIR}/peer_a.manifest @ONLY)
# The same icon and manifest in both programs; Explorer tells them apart by
# their descriptions.
function(peera_version_resource target description file_name)
    set(PEERA_FILE_DESCRIPTION "${description}")
    set(PEERA_FILE_NAME "${file_name}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/peer_a.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${CMAKE_CURRENT_BINARY_DIR}/peer_a.manifest ${PEERA_WINDOWS_ICON})
endfunction()
peera_version_resource(peer_a "peer A" peer_a.exe)
peera_version_resource(peer_a_console "peer A (console)" peer_a.com)

set(PEERA_MAINTAINER "peer A maintainers <maintainers@peer-a.example.org>" CACHE STRING "Who maintains peer A")
configure_file(${CMAKE_CURRENT_LIST_DIR}/../copyright.in ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY)

install(TARGETS peer_a peer_a_console station_simulator RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
# The pages the README links to, where its links lead.
install(FILES ${PROJECT_SOURCE_DIR}/docs/operators.md ${PROJECT_SOURCE_DIR}/docs/monitoring.md
              ${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_SOURCE_DIR}/docs/developers.md
              ${PROJECT_SOURCE_DIR}/docs/screenshot.png ${PROJECT_SOURCE_DIR}/docs/prometheus.yml
              ${PROJECT_SOURCE_DIR}/docs/soh-alerts.yml
        DESTINATION docs)

set(CPACK_PACKAGE_NAME "peer-a")
set(CPACK_PACKAGE_VENDOR "peer A")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console that asks a field station for its state-of-health report over UDP")
set(CPACK_PACKAGE_FILE_NAME "peer-a-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "peer A")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
# The Start-menu entry starts the program where it is installed: in the
# install folder itself, which is also what goes on PATH (nsis.cmake).
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\peer A.lnk' '$INSTDIR\\\\peer_a.exe'
")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\peer A.lnk'
")
set(CPACK_NSIS_MODIFY_PATH ON)
include(${CMAKE_CURRENT_LIST_DIR}/nsis.cmake)
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "peer A")
set(CPACK_NSIS_PACKAGE_NAME "peer A")
set(CPACK_NSIS_MUI_ICON ${PEERA_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${PEERA_WINDOWS_ICON})
set(CPACK_NSIS_INSTALLED_ICON_NAME "peer_a.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer for a 64-bit program (NSIS makes 32-bit ones by default).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# Replies come to UDP port 50001: let them in for peer_a.exe, and take the
# rule away with the program.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  nsExec::Exec 'netsh advfirewall firewall add rule name=\\\"peer A replies\\\" dir=in action=allow protocol=UDP localport=50001 program=\\\"$INSTDIR\\\\peer_a.exe\\\"'
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  nsExec::Exec 'netsh advfirewall firewall delete rule name=\\\"peer A replies\\\"'
  Delete '$DESKTOP\\\\peer A.lnk'
")
set(CPACK_GENERATOR "NSIS;ZIP")
include(CPack)
