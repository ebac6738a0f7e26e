# Included from tests/CMakeLists.txt: the Modbus/TCP server against the
# simulator, with libmodbus's client, pymodbus and mbpoll, and its soak on a
# faulty line.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MODBUS_TEST REQUIRED IMPORTED_TARGET libmodbus)
pkg_check_modules(MOSQUITTO_MODBUS_TEST REQUIRED IMPORTED_TARGET libmosquitto)

add_executable(modbus_test modbus_test.cc modbus_soak_test.cc modbus_support.cc mqtt_support.cc
  project_patch.cc broker_process.cc temp_dir.cc tool_run.cc)
target_link_libraries(modbus_test PRIVATE zentrik_core zentrik_sim PkgConfig::MODBUS_TEST
  PkgConfig::MOSQUITTO_MODBUS_TEST GTest::gtest_main)
target_compile_definitions(modbus_test PRIVATE ZENTRIK_TOOL="$<TARGET_FILE:zentrik>")
add_dependencies(modbus_test zentrik)
gtest_discover_tests(modbus_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

add_executable(modbus_address_test modbus_address_test.cc
  ${CMAKE_SOURCE_DIR}/tools/modbus/address.cc
  ${CMAKE_SOURCE_DIR}/tools/args.cc)
target_include_directories(modbus_address_test PRIVATE
  ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/tools/modbus)
target_link_libraries(modbus_address_test PRIVATE GTest::gtest_main)
gtest_discover_tests(modbus_address_test)
