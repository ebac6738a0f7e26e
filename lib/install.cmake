# Included from lib/CMakeLists.txt: the library for its users. The runtime
# component holds the shared object; dev the development link, the public
# headers, the pkg-config file and the CMake package.
install(TARGETS Zentrik EXPORT ZentrikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zentrik
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# find_package(Zentrik) gives Zentrik::Zentrik; the package finds its files
# relative to its own directory.
set(zentrik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zentrik)
install(EXPORT ZentrikTargets NAMESPACE Zentrik::
  DESTINATION ${zentrik_cmake_dir} COMPONENT dev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/ZentrikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/ZentrikConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ZentrikConfigVersion.cmake
  DESTINATION ${zentrik_cmake_dir} COMPONENT dev)

# The pkg-config file names the prefix given at install time.
zentrik_install_configured(${CMAKE_CURRENT_SOURCE_DIR}/zentrik.pc.in
  ${CMAKE_INSTALL_LIBDIR}/pkgconfig dev)
