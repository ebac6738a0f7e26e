# Included from tests/CMakeLists.txt: a libFuzzer target for the project
# decoder. Clang only; the library's sources are compiled again with the
# fuzzer's instrumentation.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT ZENTRIK_SANITIZE MATCHES "thread")
  file(GLOB FUZZ_LIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/*.cc)
  list(FILTER FUZZ_LIB_SOURCES EXCLUDE REGEX "platform_win32\\.cc$")
  add_executable(fuzz_project ${CMAKE_CURRENT_LIST_DIR}/fuzz_project.cc
    ${FUZZ_LIB_SOURCES})
  target_include_directories(fuzz_project PRIVATE ${CMAKE_SOURCE_DIR}/lib)
  target_compile_definitions(fuzz_project PRIVATE ZENTRIK_BUILD)
  set(FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -g)
  target_compile_options(fuzz_project PRIVATE ${FUZZ_FLAGS})
  target_link_options(fuzz_project PRIVATE ${FUZZ_FLAGS})
  find_package(Threads REQUIRED)
  target_link_libraries(fuzz_project PRIVATE Threads::Threads)
endif()
