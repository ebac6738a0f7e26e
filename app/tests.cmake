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
# Where LibreOffice Calc is installed it opens the spreadsheet CSV.
target_link_libraries(app_trend_parts_test PRIVATE tessaly_ui app_test_support GTest::gtest_main)
gtest_discover_tests(app_trend_parts_test TEST_PREFIX app. DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT LC_ALL=ru_RU.UTF-8)

# Driving the windows by object name; the simulated stations.
add_library(app_test_support STATIC ${APP_TEST_DIR}/app_support.cc ${APP_TEST_DIR}/calc_cells.cc)
target_link_libraries(app_test_support PUBLIC tessaly_ui zentrik_sim Qt6::Test GTest::gtest)

# A program driving the windows, placed beside the real library.
function(tessaly_gui_program name source)
  add_executable(${name} ${APP_TEST_DIR}/${source})
  target_link_libraries(${name} PRIVATE app_test_support)
  tessaly_beside_library(${name})
  add_dependencies(${name} Zentrik)
endfunction()

# Such a program's tests, on the offscreen platform; ENV adds variables to
# their environment.
function(tessaly_gui_test name source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENV")
  tessaly_gui_program(${name} ${source})
  set(env QT_QPA_PLATFORM=offscreen ${arg_ENV})
  gtest_discover_tests(${name} TEST_PREFIX app. DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()

# The windows against the real library, loaded the program's way, and the
# simulator on a pseudo-terminal.
tessaly_gui_test(app_gui_test app_gui.cc)

# The line statistics and exchange log windows, the same way.
tessaly_gui_test(app_line_windows_test app_line_windows.cc)
# The trend window against simulated stations, in a locale with a decimal
# comma.
tessaly_gui_test(app_trend_test app_trend.cc ENV LC_ALL=ru_RU.UTF-8)

# The binding without the library, and beside a library that lacks
# functions: copies of the test program run alone or beside the stub.
add_library(app_stub_zentrik SHARED ${APP_TEST_DIR}/app_stub_library.cc)
target_include_directories(app_stub_zentrik PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(app_stub_zentrik PROPERTIES
  OUTPUT_NAME Zentrik
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/app_stub)
tessaly_gui_test(app_binding_test app_binding.cc)
target_compile_definitions(app_binding_test PRIVATE
  APP_STUB_LIBRARY="$<TARGET_FILE:app_stub_zentrik>"
  APP_LIBRARY_NAME="$<TARGET_SONAME_FILE_NAME:Zentrik>")
add_dependencies(app_binding_test app_stub_zentrik)

# Not a test: the picture of the main window that app/screenshot.sh takes.
tessaly_gui_program(app_screenshot app_screenshot.cc)

# The windows as a Russian-speaking user meets them: a decimal comma and
# tag names in Windows-1251.
tessaly_gui_test(app_gui_ru_test app_gui_ru.cc)
# Not a test either: the picture of the Тренд window.
tessaly_gui_program(app_trend_screenshot app_trend_screenshot.cc)
