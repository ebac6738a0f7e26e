# Cross build for 32-bit Windows with Debian's mingw-w64. The posix thread
# model is needed for std::mutex and std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZENTRIK_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZENTRIK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENTRIK_MINGW}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${ZENTRIK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
