# Debian packages: `cpack -G DEB` in a build tree makes one package per
# install component, each with a -dbgsym package of its debug information.
# Included last, once every install rule is known.
set(ZENTRIK_MAINTAINER "Zentrik developers <zentrik@localhost>" CACHE STRING
  "Maintainer field of the Debian packages and their changelog")

# The version from the repository, so that a package of a later commit
# upgrades one of an earlier; outside a repository the project version.
set(ZENTRIK_PACKAGE_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  # the sources' own repository, not one that a tarball was unpacked in
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_out
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_git)
  if(NOT no_git)
    string(REPLACE "\n" ";" git_out "${git_out}")
    list(GET git_out 0 git_top)
    list(GET git_out -1 git_dir)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(NOT git_top STREQUAL source_dir)
      set(no_git 1)
    endif()
  endif()
endif()
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
if(GIT_FOUND AND NOT no_git)
  execute_process(COMMAND bash packaging/version.sh ${PROJECT_VERSION}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE ZENTRIK_PACKAGE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND bash packaging/changelog.sh ${PROJECT_VERSION}
    "${ZENTRIK_MAINTAINER}" WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_FILE ${changelog} COMMAND_ERROR_IS_FATAL ANY)
  # A new commit or checkout configures afresh.
  if(EXISTS ${git_dir}/logs/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
  endif()
else()
  string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${changelog} "zentrik (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}.\n\n -- ${ZENTRIK_MAINTAINER}  ${now}\n")
endif()
execute_process(COMMAND gzip -9nf ${changelog} COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VERSION ${ZENTRIK_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZENTRIK_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev configurator tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Stripped programs and library; their debug information goes into the
# -dbgsym packages.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish-packages.cmake)
# Depends from the shared objects each package's programs link, and the
# component dependencies below with the exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The tools link the library of the runtime package, built beside them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzentrik${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzentrik-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_NAME tessaly)
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_SECTION electronics)
# Qt's window system plugins are only recommended by its libraries; its
# own Russian texts (standard dialogs and buttons) come in a package apart.
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zentrik-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# Reload systemd for the gateways' units, stop them on removal.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/zentrik-tools/postinst
  ${PROJECT_SOURCE_DIR}/packaging/zentrik-tools/prerm
  ${PROJECT_SOURCE_DIR}/packaging/zentrik-tools/postrm)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# Every package holds the licence and the changelog in its documentation.
foreach(component runtime dev configurator tools)
  string(TOUPPER ${component} c)
  install(FILES packaging/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${c}_PACKAGE_NAME}
    COMPONENT ${component})
endforeach()

# The first line of each description is the package's summary.
cpack_add_component(runtime DISPLAY_NAME "Zentrik library"
  DESCRIPTION "library for controller stations on a serial line
The Zentrik library talks to a network of programmable controller stations
on one RS-232 or RS-485 line: the stations' request/reply protocol, up to 64
groups and 200 named tags, a poll thread that keeps their values up to date,
queued writes and the project file Sorvik.con. Its clients call 47 plain C
functions.")
cpack_add_component(dev DISPLAY_NAME "Zentrik development files"
  DESCRIPTION "development files of the Zentrik controller-station library
The public headers, the development link, the pkg-config file and the CMake
package (find_package(Zentrik)) for programs built on the Zentrik library,
which keeps the tags of controller stations on a serial line up to date."
  DEPENDS runtime)
# Tessaly loads the library at run time, so no link tells its dependency.
cpack_add_component(configurator DISPLAY_NAME "Tessaly"
  DESCRIPTION "configurator of controller stations on a serial line
Tessaly finds the controller stations that answer on a serial line, imports
their tags into groups, saves the project file Sorvik.con, shows the polled
values live and in a trend, and writes values to the stations. Its user
interface is in Russian."
  DEPENDS runtime)
# The programs of tools/ link the library; the simulator does not.
cpack_add_component(tools DISPLAY_NAME "Zentrik tools"
  DESCRIPTION "command-line tool, gateways and simulator for controller stations
The zentrik command scans a serial line for controller stations, imports
their tags into a project, reads and writes values, and shows the line's
statistics and exchanges. Its gateways publish the tags to an MQTT broker
and serve them to SCADA systems over Modbus TCP, each as a systemd service
of one line. zentrik-sim simulates stations on a pseudo-terminal for work
without hardware."
  DEPENDS runtime)
