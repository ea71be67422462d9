# The installer's script: CPack's own NSIS template with the changes that
# peer A's layout needs, made here at configure time so that the rest of
# CPack's template stays as CMake ships it. Each change must find its place,
# or the configuration stops.
#   - The program is in the install folder itself, not in a "bin" folder
#     below it: that folder is what goes on PATH and comes off it again.
#   - A PATH too long for the installer's strings is left alone, with a
#     warning that a silent install does not wait on; it is never rewritten
#     from a value that could not be read whole.
#   - The last page offers "Run peer A" and, not ticked, a desktop shortcut.
# The options page (NSIS.InstallOptions.ini.in beside this file) adds the
# folder to the system PATH for all users unless the user chooses otherwise.
set(template_in ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
file(READ ${template_in} template)

function(peera_nsis_change from to)
    string(FIND "${template}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "CPack's NSIS template (${template_in}) has changed: no '${from}' in it")
    endif()
    string(REPLACE "${from}" "${to}" changed "${template}")
    set(template "${changed}" PARENT_SCOPE)
endfunction()

peera_nsis_change("Push $INSTDIR\\bin" "Push $INSTDIR")
peera_nsis_change("Messagebox MB_OK|MB_ICONEXCLAMATION \"Warning! PATH too long installer unable to modify PATH!\""
                  "MessageBox MB_OK|MB_ICONEXCLAMATION \"The PATH is too long for this installer to change it: add $INSTDIR to it by hand.\" /SD IDOK")
peera_nsis_change("    ReadAllKey:
      ReadRegStr $1 \${NT_all_env} \"PATH\"
    DoTrim:"
                  "    ReadAllKey:
      ClearErrors
      ReadRegStr $1 \${NT_all_env} \"PATH\"
      IfErrors 0 DoTrim
        MessageBox MB_OK|MB_ICONEXCLAMATION \"The system PATH is too long for this installer to change it: add $INSTDIR to it by hand.\" /SD IDOK
        Goto AddToPath_done
    DoTrim:")
peera_nsis_change("      ReadRegStr $1 \${NT_current_env} \"PATH\"
      Goto DoTrim"
                  "      ClearErrors
      ReadRegStr $1 \${NT_current_env} \"PATH\"
      IfErrors 0 DoTrim
        ; Not read: there is no PATH of the user's own yet (one is made), or it is too long.
        StrCpy $2 0
        PeerAUserPathLoop:
          EnumRegValue $3 \${NT_current_env} $2
          StrCmp $3 \"\" DoTrim
          StrCmp $3 \"PATH\" PeerAUserPathTooLong
          IntOp $2 $2 + 1
          Goto PeerAUserPathLoop
        PeerAUserPathTooLong:
        MessageBox MB_OK|MB_ICONEXCLAMATION \"Your PATH is too long for this installer to change it: add $INSTDIR to it by hand.\" /SD IDOK
        Goto AddToPath_done")
peera_nsis_change("  !insertmacro MUI_PAGE_FINISH"
                  "  !define MUI_FINISHPAGE_RUN \"$INSTDIR\\peer_a.exe\"
  !define MUI_FINISHPAGE_SHOWREADME
  !define MUI_FINISHPAGE_SHOWREADME_TEXT \"Create a desktop shortcut\"
  !define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
  !define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
  !insertmacro MUI_PAGE_FINISH")
string(APPEND template "
Function CreateDesktopShortcut
  CreateShortCut \"$DESKTOP\\peer A.lnk\" \"$INSTDIR\\peer_a.exe\"
FunctionEnd
")

set(PEERA_NSIS_TEMPLATES ${CMAKE_CURRENT_BINARY_DIR}/nsis)
file(WRITE ${PEERA_NSIS_TEMPLATES}/NSIS.template.in "${template}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/NSIS.InstallOptions.ini.in ${PEERA_NSIS_TEMPLATES}/NSIS.InstallOptions.ini.in
               COPYONLY)
list(PREPEND CMAKE_MODULE_PATH ${PEERA_NSIS_TEMPLATES})
