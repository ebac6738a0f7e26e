# Included from tests/CMakeLists.txt: the MQTT gateway against a mosquitto
# broker that each test starts on a loopback port, and the simulator.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO_TEST REQUIRED IMPORTED_TARGET libmosquitto)

add_executable(mqtt_test mqtt_test.cc mqtt_support.cc project_patch.cc broker_process.cc
  temp_dir.cc)
target_link_libraries(mqtt_test PRIVATE zentrik_core zentrik_sim PkgConfig::MOSQUITTO_TEST
  GTest::gtest_main)
target_compile_definitions(mqtt_test PRIVATE ZENTRIK_TOOL="$<TARGET_FILE:zentrik>")
add_dependencies(mqtt_test zentrik)
gtest_discover_tests(mqtt_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

add_executable(mqtt_names_test mqtt_names_test.cc
  ${CMAKE_SOURCE_DIR}/tools/mqtt/topics.cc
  ${CMAKE_SOURCE_DIR}/tools/mqtt/messages.cc
  ${CMAKE_SOURCE_DIR}/tools/output.cc)
target_include_directories(mqtt_names_test PRIVATE
  ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/tools/mqtt)
target_link_libraries(mqtt_names_test PRIVATE zentrik_common GTest::gtest_main)
gtest_discover_tests(mqtt_names_test)

add_executable(mqtt_lost_test mqtt_lost_test.cc mqtt_support.cc broker_process.cc temp_dir.cc
  sim_process.cc)
target_link_libraries(mqtt_lost_test PRIVATE zentrik_core zentrik_sim PkgConfig::MOSQUITTO_TEST
  GTest::gtest_main)
target_compile_definitions(mqtt_lost_test PRIVATE ZENTRIK_TOOL="$<TARGET_FILE:zentrik>"
  ZENTRIK_SIM="$<TARGET_FILE:zentrik-sim>")
add_dependencies(mqtt_lost_test zentrik zentrik-sim)
gtest_discover_tests(mqtt_lost_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
