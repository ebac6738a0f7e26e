#!/usr/bin/env bash
# Builds everything and runs every test: the plain build with all tests,
# the library and simulator tests under AddressSanitizer/UBSan and under
# ThreadSanitizer, short fuzzing runs, and the Windows DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh test

step() { printf '\n==== %s\n' "$*"; }

step "plain build and all tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRIK_WERROR=ON \
  -DZENTRIK_TESTS=ON -DZENTRIK_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

for san in address,undefined thread; do
  dir=build-${san%%,*}
  step "library tests under -fsanitize=$san"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DZENTRIK_SANITIZE=$san \
    -DZENTRIK_APP=OFF -DZENTRIK_BENCH=OFF -DZENTRIK_WERROR=ON >/dev/null
  cmake --build "$dir" -j"$jobs"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
done

step "fuzzing the project decoder, the reply checks and the Modbus request handler"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DZENTRIK_APP=OFF -DZENTRIK_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_project fuzz_reply fuzz_modbus
for f in fuzz_project fuzz_reply fuzz_modbus; do
  # Run inside the build tree so that crash files land there.
  (cd build-fuzz/tests && ./$f -max_total_time=30 -print_final_stats=0 2>&1 |
    tail -n 2)
done

if [ -f cmake/mingw-i686.cmake ]; then
  step "Windows DLL under Wine"
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZENTRIK_WERROR=ON >/dev/null
  cmake --build build-win -j"$jobs"
  bash wintest/run.sh "$root/build" "$root/build-win"
fi

step "all tests passed"
