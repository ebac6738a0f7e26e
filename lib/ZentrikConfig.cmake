# CMake package of the Zentrik library: the imported target Zentrik::Zentrik.
include(${CMAKE_CURRENT_LIST_DIR}/ZentrikTargets.cmake)
