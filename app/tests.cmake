# Included from tests/CMakeLists.txt: the configurator's tests. Each test
# runs in a process of its own, so each starts with a fresh library.
if(DEFINED ZENTRIK_APP AND NOT ZENTRIK_APP)
  return()
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
find_package(GTest REQUIRED)
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/beside_library.cmake)
set(APP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests)

add_executable(app_numbers_test ${APP_TEST_DIR}/app_numbers.cc)
target_link_libraries(app_numbers_test PRIVATE tessaly_ui GTest::gtest_main)
# A system locale with a decimal comma; Qt reads it from the environment.
gtest_discover_tests(app_numbers_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT LC_ALL=ru_RU.UTF-8)

# The trend's samples, runs and CSV text, in a locale with a decimal comma.
add_executable(app_trend_parts_test ${APP_TEST_DIR}/app_trend_parts.cc)
target_link_libraries(app_trend_parts_test PRIVATE tessaly_ui GTest::gtest_main)
gtest_discover_tests(app_trend_parts_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT LC_ALL=ru_RU.UTF-8)

# Driving the windows by object name; the simulated stations.
add_library(app_test_support STATIC ${APP_TEST_DIR}/app_support.cc)
target_link_libraries(app_test_support PUBLIC tessaly_ui zentrik_sim Qt6::Test GTest::gtest)

# The windows against the real library, loaded the program's way, and the
# simulator on a pseudo-terminal.
add_executable(app_gui_test ${APP_TEST_DIR}/app_gui.cc)
target_link_libraries(app_gui_test PRIVATE app_test_support)
tessaly_beside_library(app_gui_test)
add_dependencies(app_gui_test Zentrik)
gtest_discover_tests(app_gui_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)

# The line statistics and exchange log windows, the same way.
add_executable(app_line_windows_test ${APP_TEST_DIR}/app_line_windows.cc)
target_link_libraries(app_line_windows_test PRIVATE app_test_support)
tessaly_beside_library(app_line_windows_test)
add_dependencies(app_line_windows_test Zentrik)
gtest_discover_tests(app_line_windows_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)
# The trend window against simulated stations, in a locale with a decimal
# comma.
add_executable(app_trend_test ${APP_TEST_DIR}/app_trend.cc)
target_link_libraries(app_trend_test PRIVATE app_test_support)
tessaly_beside_library(app_trend_test)
add_dependencies(app_trend_test Zentrik)
gtest_discover_tests(app_trend_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=ru_RU.UTF-8" TIMEOUT 300)

# The binding without the library, and beside a library that lacks
# functions: copies of the test program run alone or beside the stub.
add_library(app_stub_zentrik SHARED ${APP_TEST_DIR}/app_stub_library.cc)
target_include_directories(app_stub_zentrik PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(app_stub_zentrik PROPERTIES
  OUTPUT_NAME Zentrik
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/app_stub)
add_executable(app_binding_test ${APP_TEST_DIR}/app_binding.cc)
target_link_libraries(app_binding_test PRIVATE app_test_support)
target_compile_definitions(app_binding_test PRIVATE
  APP_STUB_LIBRARY="$<TARGET_FILE:app_stub_zentrik>"
  APP_LIBRARY_NAME="$<TARGET_SONAME_FILE_NAME:Zentrik>")
tessaly_beside_library(app_binding_test)
add_dependencies(app_binding_test app_stub_zentrik)
gtest_discover_tests(app_binding_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)

# Not a test: the picture of the main window that app/screenshot.sh takes.
add_executable(app_screenshot ${APP_TEST_DIR}/app_screenshot.cc)
target_link_libraries(app_screenshot PRIVATE app_test_support)
tessaly_beside_library(app_screenshot)
add_dependencies(app_screenshot Zentrik)

# The windows as a Russian-speaking user meets them: a decimal comma and
# tag names in Windows-1251.
add_executable(app_gui_ru_test ${APP_TEST_DIR}/app_gui_ru.cc)
target_link_libraries(app_gui_ru_test PRIVATE app_test_support)
tessaly_beside_library(app_gui_ru_test)
add_dependencies(app_gui_ru_test Zentrik)
gtest_discover_tests(app_gui_ru_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)
# Not a test either: the picture of the Тренд window.
add_executable(app_trend_screenshot ${APP_TEST_DIR}/app_trend_screenshot.cc)
target_link_libraries(app_trend_screenshot PRIVATE app_test_support)
tessaly_beside_library(app_trend_screenshot)
add_dependencies(app_trend_screenshot Zentrik)
