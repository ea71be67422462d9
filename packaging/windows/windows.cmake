# peer A on Windows: the icon and manifest built into peer_a.exe, and what
# `cpack -G "NSIS;ZIP"` packs: an installer (Program Files, a Start-menu
# entry and, if chosen, a desktop one, the folder on PATH, an uninstaller,
# firewall rules for the replies) and a portable zip. scripts/build-windows.sh
# makes the MSI (msi.py) and the relink kit (relink_kit.py) from the same
# build.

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

# The notices of what Qt brings into the programs, made from the linker's
# maps (which archives gave each program code) and Qt's attribution files.
set(PEERA_QT_SOURCE "" CACHE PATH "Debian's qt6-base source that PEERA_QT_PREFIX was built from")
set(PEERA_RUNTIME_COPYRIGHT /usr/share/doc/mingw-w64-x86-64-dev/copyright CACHE FILEPATH
    "The notices of the MinGW-w64 runtime linked into the programs")
if(NOT EXISTS ${PEERA_QT_SOURCE}/LICENSES/LGPL-3.0-only.txt)
    message(FATAL_ERROR "Set PEERA_QT_SOURCE to Qt's source (scripts/build-windows.sh does): its notices go out with peer A")
endif()
set(maps)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/maps)
foreach(program peer_a peer_a_console station_simulator)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/maps/${program}.map)
    target_link_options(${program} PRIVATE -Wl,-Map=${map})
    list(APPEND maps ${map})
endforeach()
set(PEERA_NOTICES ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
add_custom_command(OUTPUT ${PEERA_NOTICES}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/third_party_notices.py --qt-source ${PEERA_QT_SOURCE}
            --qt-version ${Qt6Core_VERSION} --runtime-copyright ${PEERA_RUNTIME_COPYRIGHT} --output ${PEERA_NOTICES}
            ${maps}
    DEPENDS peer_a peer_a_console station_simulator ${CMAKE_CURRENT_LIST_DIR}/third_party_notices.py
    COMMENT "Third-party notices" VERBATIM)
add_custom_target(third_party_notices ALL DEPENDS ${PEERA_NOTICES})

# The licence as the installer's licence page shows it: plain text.
configure_file(${CMAKE_CURRENT_LIST_DIR}/LICENSE.txt.in ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY)

install(TARGETS peer_a peer_a_console station_simulator RUNTIME DESTINATION .)
# Signed as installed, after stripping (a signature covers the bytes), with
# the organisation's certificate when one is given (scripts/sign-windows.sh).
install(CODE "
  set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh
                          \"\${installed}/peer_a.exe\" \"\${installed}/peer_a.com\"
                          \"\${installed}/peer-a-station-simulator.exe\" COMMAND_ERROR_IS_FATAL ANY)
")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt ${PEERA_NOTICES} DESTINATION .)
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
# The installer and its uninstaller carry a version resource of their own,
# and are signed as makensis writes them (sign-windows.sh does nothing when
# no certificate is given).
set(sign "bash \\\"${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh\\\" \\\"%1\\\"")
set(CPACK_NSIS_DEFINES "Target amd64-unicode
VIProductVersion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PEERA_VERSION_PATCH}.0
VIFileVersion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PEERA_VERSION_PATCH}.0
VIAddVersionKey /LANG=0 ProductName \\\"peer A\\\"
VIAddVersionKey /LANG=0 ProductVersion \\\"${PROJECT_VERSION}\\\"
VIAddVersionKey /LANG=0 FileVersion \\\"${PROJECT_VERSION}\\\"
VIAddVersionKey /LANG=0 CompanyName \\\"peer A\\\"
VIAddVersionKey /LANG=0 FileDescription \\\"peer A ${PROJECT_VERSION} setup\\\"
VIAddVersionKey /LANG=0 LegalCopyright \\\"Copyright 2026 the peer A maintainers\\\"
!finalize '${sign}'
!uninstfinalize '${sign}'
BrandingText \\\"peer A ${PROJECT_VERSION}\\\"")
# Replies come to UDP port 50001: let them in for both programs (the window,
# and peer_a.com as monitoring agents run it) on every profile, and take the
# rules away with the programs. Every profile, because a field station's
# network is one Windows has not seen before, and Windows puts such networks
# in the public profile; the programs accept replies only from the station
# they asked. A rule left by an earlier install is replaced, not doubled.
set(rule "advfirewall firewall add rule dir=in action=allow protocol=UDP localport=50001 profile=domain,private,public")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "")
foreach(program peer_a.exe peer_a.com)
    set(name "name=\\\"peer A replies (${program})\\\"")
    string(APPEND CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  nsExec::Exec 'netsh advfirewall firewall delete rule ${name}'
  nsExec::Exec 'netsh ${rule} ${name} program=\\\"$INSTDIR\\\\${program}\\\"'")
    string(APPEND CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  nsExec::Exec 'netsh advfirewall firewall delete rule ${name}'")
endforeach()
string(APPEND CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  Delete '$DESKTOP\\\\peer A.lnk'
")
set(CPACK_GENERATOR "NSIS;ZIP")
include(CPack)
