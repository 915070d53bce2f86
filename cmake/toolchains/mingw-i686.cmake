# Cross-compiles Dalvex.dll for 32-bit (x86) Windows with Debian's mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(DALVEX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
