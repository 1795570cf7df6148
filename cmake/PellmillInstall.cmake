# Install rules: `cmake --install <build> --prefix <prefix>` puts the suite into a prefix.
#
#   <prefix>/lib/pellmill/       the program folder, as the build tree's bin/ holds it: programs,
#                                libraries, DllFile/, CODEC/, SKINS/, translations, album parts,
#                                and installed.txt (settings then live in the user's folders)
#   <prefix>/bin/pellmill, pellmill-cli
#                                links into the program folder; the programs find their folder
#                                from their own file (/proc/self/exe resolves the link)
#   <prefix>/share/applications/pellmill.desktop, share/icons/hicolor/*/apps/pellmill.png,
#   <prefix>/share/mime/packages/pellmill.xml, share/man/man1/pellmill-cli.1
#
# The programs keep RPATH $ORIGIN (plug-ins $ORIGIN/..), so the installed folder needs no
# relinking. Files that running the build tree leaves in bin/ (settings, the fallback folder) are
# not installed.
set(PELLMILL_INSTALL_PROGRAM_DIR "lib/pellmill" CACHE STRING
  "Program folder of an installed copy, relative to the prefix")

install(DIRECTORY ${PELLMILL_BIN_DIR}/
  DESTINATION ${PELLMILL_INSTALL_PROGRAM_DIR}
  USE_SOURCE_PERMISSIONS
  COMPONENT pellmill
  PATTERN "pellmill.ini" EXCLUDE
  PATTERN "My Musilc" EXCLUDE
  PATTERN "*.part" EXCLUDE
  PATTERN ".*" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/data/installed.txt
  DESTINATION ${PELLMILL_INSTALL_PROGRAM_DIR} COMPONENT pellmill)

install(FILES ${CMAKE_SOURCE_DIR}/data/pellmill-mime.xml
  DESTINATION share/mime/packages RENAME pellmill.xml COMPONENT pellmill)
install(FILES ${CMAKE_SOURCE_DIR}/data/pellmill-cli.1
  DESTINATION share/man/man1 COMPONENT pellmill)
install(FILES ${PELLMILL_BIN_DIR}/pellmill.png
  DESTINATION share/icons/hicolor/128x128/apps OPTIONAL COMPONENT pellmill)

# The links and the desktop entry name the prefix given at install time (--prefix), which may
# differ from the configured one; DESTDIR is honoured for staged installs.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(root \"\$ENV{DESTDIR}\${prefix}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  foreach(program pellmill pellmill-cli)
    if(EXISTS \"\${root}/${PELLMILL_INSTALL_PROGRAM_DIR}/\${program}\")
      file(REMOVE \"\${root}/bin/\${program}\")
      file(CREATE_LINK \"../${PELLMILL_INSTALL_PROGRAM_DIR}/\${program}\"
        \"\${root}/bin/\${program}\" SYMBOLIC)
      message(STATUS \"Installing: \${root}/bin/\${program} -> ../${PELLMILL_INSTALL_PROGRAM_DIR}/\${program}\")
    endif()
  endforeach()
  set(PELLMILL_EXEC \"\${prefix}/bin/pellmill\")
  configure_file(\"${CMAKE_SOURCE_DIR}/data/pellmill.desktop.in\"
    \"\${root}/share/applications/pellmill.desktop\" @ONLY)
  message(STATUS \"Installing: \${root}/share/applications/pellmill.desktop\")
" COMPONENT pellmill)
