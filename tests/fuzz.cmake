# Included from tests/CMakeLists.txt: libFuzzer targets for the project
# decoder and the reply checks. Only clang has libFuzzer, and the fuzzer's
# sanitizers cannot join a ThreadSanitizer build.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR ZENTRIK_SANITIZE MATCHES "thread")
  return()
endif()

# The library's sources, built once with the fuzzer's coverage and shared
# by every fuzz target.
set(FUZZ_SANITIZERS address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -g)
get_target_property(fuzz_lib_dir zentrik_objects SOURCE_DIR)
get_target_property(fuzz_lib_sources zentrik_objects SOURCES)
list(TRANSFORM fuzz_lib_sources PREPEND ${fuzz_lib_dir}/)
add_library(zentrik_fuzz_lib STATIC ${fuzz_lib_sources})
target_include_directories(zentrik_fuzz_lib PUBLIC
  ${fuzz_lib_dir} ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(zentrik_fuzz_lib PUBLIC ZENTRIK_BUILD)
target_compile_options(zentrik_fuzz_lib PRIVATE
  -fsanitize=fuzzer-no-link,${FUZZ_SANITIZERS})
find_package(Threads REQUIRED)
target_link_libraries(zentrik_fuzz_lib PUBLIC Threads::Threads)

function(zentrik_fuzz_target name)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cc)
  target_link_libraries(${name} PRIVATE zentrik_fuzz_lib)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,${FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

zentrik_fuzz_target(fuzz_project)
