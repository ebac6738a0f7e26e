# Included from tests/CMakeLists.txt: the zentrik program against the
# simulator, run as a child process the way a user runs it.
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(tool_test ${CMAKE_SOURCE_DIR}/tests/tool_test.cc
  ${CMAKE_SOURCE_DIR}/tests/tool_diag_test.cc
  ${CMAKE_SOURCE_DIR}/tests/tool_file_queue_test.cc
  ${CMAKE_SOURCE_DIR}/tests/tool_messages_test.cc
  ${CMAKE_SOURCE_DIR}/tests/project_patch.cc
  ${CMAKE_SOURCE_DIR}/tests/tool_run.cc
  ${CMAKE_SOURCE_DIR}/tests/temp_dir.cc)
target_link_libraries(tool_test PRIVATE zentrik_sim GTest::gtest_main)
# A port with serial flags for the program, preloaded by a test.
add_library(serial_flags_shim MODULE ${CMAKE_SOURCE_DIR}/tests/serial_flags_shim.c)
target_link_libraries(serial_flags_shim PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(tool_test PRIVATE
  ZENTRIK_TOOL="$<TARGET_FILE:zentrik>"
  SERIAL_FLAGS_SHIM="$<TARGET_FILE:serial_flags_shim>")
add_dependencies(tool_test zentrik serial_flags_shim)
gtest_discover_tests(tool_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
