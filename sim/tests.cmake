# Included from tests/CMakeLists.txt: the simulator's own tests.
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(sim_test ${CMAKE_CURRENT_LIST_DIR}/../tests/sim_test.cc)
target_link_libraries(sim_test PRIVATE zentrik_sim GTest::gtest_main)
target_compile_definitions(sim_test PRIVATE
  ZSIM_DEMO_STATIONS="${CMAKE_CURRENT_LIST_DIR}/demo.stations")
gtest_discover_tests(sim_test)
