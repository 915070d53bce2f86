# The Windows build: Dalvex.dll with its import library and .def file, dalvex-read.exe, and the
# suites that run under Wine (tests/windows). Cross-compiled with mingw-w64 (posix threads):
#   cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
# (mingw-i686.cmake for the 32-bit DLL, whose exports are stdcall).

# No Qt, no HTTP or MQTT stack for mingw in Debian: these stay Linux programs.
set(DALVEX_BUILD_MONITOR OFF CACHE BOOL "" FORCE)
set(DALVEX_BUILD_DAEMON OFF CACHE BOOL "" FORCE)
set(DALVEX_BUILD_BENCH OFF CACHE BOOL "" FORCE)
# The tools list and drive POSIX terminals (the simulator plays on pseudo-terminals; the reader
# lists /dev and sysfs): the Windows tests use the Linux simulator.
set(DALVEX_BUILD_TOOLS OFF CACHE BOOL "" FORCE)

# Windows 7 and later: GetTickCount64, the condition variables winpthreads builds on.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# The programs and the DLL carry their C++ runtime and winpthreads, so that they need nothing
# beyond what every Windows has (KERNEL32, USER32, WS2_32, msvcrt).
add_link_options(-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread
  -Wl,--no-whole-archive,-Bdynamic)

# Boost.Asio, header-only, from Debian's Linux headers: only the boost/ folder is put on the
# include path, never the rest of /usr/include (glibc's headers would shadow mingw's).
find_path(DALVEX_BOOST_ROOT boost/version.hpp PATHS /usr/include NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_dalvex_boost_dir ${PROJECT_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${_dalvex_boost_dir})
file(CREATE_LINK ${DALVEX_BOOST_ROOT}/boost ${_dalvex_boost_dir}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_dalvex_boost_dir}
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ASIO_NO_DEPRECATED"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# The DLL, the programs and the test programs side by side, so that each finds the DLL.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Wine runs the test programs: tests/windows/run-wine.sh gives each run a prefix of its own with
# every real serial device masked (see the script).
if(DALVEX_BUILD_TESTS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/windows/run-wine.sh)
  # GoogleTest from Debian's sources (googletest), built with this compiler; it names its
  # targets GTest::gtest and GTest::gtest_main itself.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Dalvex.def, the DLL's export list, made from the public header so that it always matches
# it: every C-named export undecorated (on x86 the linker's --kill-at drops the stdcall @n), and
# the C++-named ones also under the names of the platform's own C++ compiler (see the header).
function(dalvex_write_def header def)
  file(STRINGS ${header} lines REGEX "^DALVEX_API ")
  set(content "LIBRARY Dalvex.dll\nEXPORTS\n")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "([A-Za-z0-9_]+)\\(" name "${line}")
    string(REPLACE "(" "" name "${name}")
    string(APPEND content "  ${name}\n")
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(convention "YG")
    set(pointers "PAPAXPAD")
    set(suffix "@24")
  else()
    set(convention "YA")
    set(pointers "PEAPEAXPEAD")
    set(suffix "")
  endif()
  foreach(pair "ReadQMTContadora;16" "ReadLD2052;10")
    list(GET pair 0 name)
    list(GET pair 1 length)
    set(gnu "_Z${length}${name}PPvPcS1_S1_S1_S1_")
    string(APPEND content "  ${gnu}\n")
    string(APPEND content "  ?${name}@@${convention}H${pointers}1111@Z=${gnu}${suffix}\n")
  endforeach()
  file(WRITE ${def}.new "${content}")
  file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
endfunction()
