# Included from tests/CMakeLists.txt after fuzz.cmake: a libFuzzer target
# for the reply checks and the unpacking of read batches.
if(COMMAND zentrik_fuzz_target)
  zentrik_fuzz_target(fuzz_reply)
endif()
