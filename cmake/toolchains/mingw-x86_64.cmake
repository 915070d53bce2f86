# Cross-compiles Dalvex.dll for 64-bit (x64) Windows with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(DALVEX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
