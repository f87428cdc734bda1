# The fuzzing tree (build/32-fuzz): the 32-bit x86 build of m32.cmake made
# with clang, whose libFuzzer runtime Debian ships for i386.
include(${CMAKE_CURRENT_LIST_DIR}/m32.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
