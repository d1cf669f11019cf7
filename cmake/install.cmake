# Installation layout, the manual page, and the checks of the manual page and
# the shell completions.
#
# Linux, GNU directories below the prefix: bin/tarvex, the manual page, the
# bash, zsh and fish completions where those shells look for them (for zsh
# and fish that depends on the prefix: cmake/install-completions.cmake), and the
# README and license in share/doc/tarvex. Windows: everything side by side, the
# layout of the zip (tarvex.exe, the PowerShell completion, README, LICENSE).
include(GNUInstallDirs)

set(TARVEX_MANUAL ${CMAKE_BINARY_DIR}/doc/tarvex.1)
configure_file(${CMAKE_SOURCE_DIR}/doc/tarvex.1.in ${TARVEX_MANUAL} @ONLY)

# The project version (from config.json), for scripts/package.sh.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/version.txt CONTENT "@PROJECT_VERSION@\n" @ONLY)

if(WIN32)
  install(TARGETS tarvex RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/tarvex.ps1 ${CMAKE_SOURCE_DIR}/README.md
                ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  install(TARGETS tarvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TARVEX_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/tarvex.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarvex)
  # zsh and fish look in other folders for /usr than for other prefixes;
  # the prefix is known only when installing.
  install(CODE "set(TARVEX_COMPLETIONS \"${CMAKE_SOURCE_DIR}/completions\")")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install-completions.cmake)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(TARVEX_TESTS AND NOT WIN32)
  add_test(NAME manual COMMAND bash ${CMAKE_SOURCE_DIR}/tests/doc/manual.sh $<TARGET_FILE:tarvex>
                                   ${TARVEX_MANUAL})
  add_test(NAME completions COMMAND bash ${CMAKE_SOURCE_DIR}/tests/doc/completions.sh
                                        $<TARGET_FILE:tarvex> ${CMAKE_SOURCE_DIR}/completions)
  # The manual page's example that undoes a move, run as the page writes it.
  add_test(NAME undo COMMAND bash ${CMAKE_SOURCE_DIR}/tests/doc/undo.sh $<TARGET_FILE:tarvex>
                                 ${TARVEX_MANUAL})
endif()
