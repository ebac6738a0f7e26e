# Install rules shared by the library and the programs. Components are the
# Debian packages of cmake/package.cmake: runtime, dev, configurator, tools.
# Libraries go into Debian's multiarch directory (lib/x86_64-linux-gnu) for
# any prefix, as the packages need them under /usr. A build folder made
# before keeps nothing of GNUInstallDirs' plain default "lib".
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT WIN32)
  get_property(libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR
     (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND libdir_help STREQUAL "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (LIBDIR)" FORCE)
  endif()
endif()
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

# Installs `template` into `destination` as part of `component`, written
# while installing: it names the prefix given then (--prefix, or /usr in the
# Debian packages), as @ZENTRIK_PREFIX@ and @ZENTRIK_BINDIR@; @ZENTRIK_LIBDIR@
# and @ZENTRIK_INCLUDEDIR@ are relative to it.
function(zentrik_install_configured template destination component)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  install(CODE "
    set(ZENTRIK_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ZENTRIK_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(ZENTRIK_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ZENTRIK_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(ZENTRIK_VERSION \"${PROJECT_VERSION}\")
    set(out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${out}\")
    configure_file(\"${template}\" \"\${out}\" @ONLY)
  " COMPONENT ${component})
endfunction()

# Installs the manual page `page` (name.SECTION) compressed, as Debian wants
# it; each `alias` becomes a link to it.
function(zentrik_install_manpage page component)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${gz}
    DEPENDS ${page} VERBATIM)
  add_custom_target(manpage_${name} ALL DEPENDS ${gz})
  set(files ${gz})
  foreach(alias IN LISTS ARGN)
    file(CREATE_LINK ${name}.gz ${CMAKE_CURRENT_BINARY_DIR}/${alias}.${section}.gz SYMBOLIC)
    list(APPEND files ${CMAKE_CURRENT_BINARY_DIR}/${alias}.${section}.gz)
  endforeach()
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endfunction()
