# What both mingw-w64 toolchains share: Debian's compilers of the posix thread model (the win32
# model has no std::thread or std::mutex) for DALVEX_MINGW_TRIPLET, and a search that finds
# libraries and headers only under that triplet's root. Tests run under Wine through the
# emulator wrapper that the tests' CMake sets.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${DALVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DALVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DALVEX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DALVEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
