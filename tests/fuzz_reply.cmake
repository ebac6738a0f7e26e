# Included from tests/CMakeLists.txt: a libFuzzer target for the reply
# checks and the unpacking of read batches. Only clang has libFuzzer, and
# the fuzzer's sanitizers cannot join a ThreadSanitizer build.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR ZENTRIK_SANITIZE MATCHES "thread")
  return()
endif()

find_package(Threads REQUIRED)

# The library's sources, built once more with the fuzzer's coverage.
get_target_property(fuzz_reply_lib_dir zentrik_core SOURCE_DIR)
get_target_property(fuzz_reply_lib_sources zentrik_core SOURCES)
set(fuzz_reply_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz_reply.cc)
foreach(src IN LISTS fuzz_reply_lib_sources)
  if(NOT IS_ABSOLUTE ${src})
    set(src ${fuzz_reply_lib_dir}/${src})
  endif()
  list(APPEND fuzz_reply_sources ${src})
endforeach()

add_executable(fuzz_reply ${fuzz_reply_sources})
target_include_directories(fuzz_reply PRIVATE ${fuzz_reply_lib_dir})
target_compile_definitions(fuzz_reply PRIVATE ZENTRIK_BUILD)
target_compile_options(fuzz_reply PRIVATE
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -g)
target_link_options(fuzz_reply PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_reply PRIVATE Threads::Threads)
