# Included from tests/CMakeLists.txt: the library as its users see it.

# Every public header compiles on its own, as C99 and as C++.
file(GLOB public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/zentrik/*.h)
set(strict -Wall -Wextra -Wpedantic -Werror -fsyntax-only)
foreach(header IN LISTS public_headers)
  get_filename_component(name ${header} NAME)
  add_test(NAME header.${name}.c99 COMMAND ${CMAKE_C_COMPILER}
    -std=c99 ${strict} -x c ${header})
  foreach(std c++11 c++20)
    add_test(NAME header.${name}.${std} COMMAND ${CMAKE_CXX_COMPILER}
      -std=${std} ${strict} -x c++ ${header})
  endforeach()
endforeach()

# Installed into a temporary prefix and packaged, with clients built on
# them. A sanitizer build's library needs its runtime in every client.
if(NOT ZENTRIK_SANITIZE)
  foreach(mode prefix deb)
    add_test(NAME install.${mode} COMMAND bash
      ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${mode}
      ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(install.${mode} PROPERTIES TIMEOUT 300)
  endforeach()
endif()

# The library's ABI against its record: needs the library's debug information.
find_program(ABIDIFF abidiff)
if(NOT ZENTRIK_SANITIZE AND ABIDIFF AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  add_test(NAME abi COMMAND bash ${PROJECT_SOURCE_DIR}/lib/abi/abi.sh check
    $<TARGET_FILE:Zentrik>)
endif()

# Every later commit packages as a higher version.
add_test(NAME package.version COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_version_test.sh
  ${PROJECT_SOURCE_DIR}/packaging/version.sh)
