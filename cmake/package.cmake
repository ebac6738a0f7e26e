# Debian packages: `cpack -G DEB` in a build tree makes one package per
# install component. Included last, once every install rule is known.
set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Serial link to controller stations with a tag table and poll thread")
set(CPACK_PACKAGE_CONTACT "Zentrik developers <zentrik@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev configurator tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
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
# Qt's window system plugins are only recommended by its libraries; its
# own Russian texts (standard dialogs and buttons) come in a package apart.
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zentrik-tools)

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Zentrik library"
  DESCRIPTION "Zentrik shared library: serial link to controller stations, tag table, poll thread")
cpack_add_component(dev DISPLAY_NAME "Zentrik development files"
  DESCRIPTION "Headers, pkg-config file and CMake package of the Zentrik library"
  DEPENDS runtime)
# Tessaly loads the library at run time, so no link tells its dependency.
cpack_add_component(configurator DISPLAY_NAME "Tessaly"
  DESCRIPTION "Tessaly, the configurator of the Zentrik library (Qt 6, Russian user interface)"
  DEPENDS runtime)
# The programs of tools/ link the library; the simulator does not.
cpack_add_component(tools DISPLAY_NAME "Zentrik tools"
  DESCRIPTION "Programs for the Zentrik library, among them the station simulator zentrik-sim"
  DEPENDS runtime)
