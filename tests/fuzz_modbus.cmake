# Included from tests/CMakeLists.txt after fuzz.cmake: a libFuzzer target
# for the Modbus server's request handler.
if(NOT COMMAND zentrik_fuzz_target)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(MODBUS_FUZZ REQUIRED IMPORTED_TARGET libmodbus)
zentrik_fuzz_target(fuzz_modbus)
target_sources(fuzz_modbus PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/modbus/handler.cc
  ${CMAKE_SOURCE_DIR}/tools/modbus/map.cc
  ${CMAKE_SOURCE_DIR}/tools/args.cc
  ${CMAKE_SOURCE_DIR}/tools/output.cc
  ${CMAKE_SOURCE_DIR}/tools/teg_ref.cc
  ${CMAKE_SOURCE_DIR}/tools/value_text.cc)
target_include_directories(fuzz_modbus PRIVATE
  ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/tools/modbus)
target_link_libraries(fuzz_modbus PRIVATE zentrik_common PkgConfig::MODBUS_FUZZ)
