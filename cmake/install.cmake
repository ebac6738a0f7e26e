# Install rules shared by the library and the programs. Components are the
# Debian packages of cmake/package.cmake: runtime, dev, configurator, tools.
include(GNUInstallDirs)

# The installed programs find the installed library through a run path
# relative to their own directory, so the tree can be moved as a whole.
file(RELATIVE_PATH ZENTRIK_BIN_TO_LIB
  /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(ZENTRIK_INSTALL_RPATH "$ORIGIN/${ZENTRIK_BIN_TO_LIB}")

# Installs a program into bin/ as part of `component`; the programs of
# tools/ use zentrik_install_program(TARGET tools).
function(zentrik_install_program target component)
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "${ZENTRIK_INSTALL_RPATH}")
  install(TARGETS ${target}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()
