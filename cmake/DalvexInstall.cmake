# Installation, laid out as a C library on Linux is (paths under the install prefix):
#   lib/libDalvex.so.<major>.<minor>.<patch>, lib/libDalvex.so.<major> (the soname) and
#     lib/libDalvex.so (for linking);
#   lib/libDalvexUi.so, the user-interface module, which the library loads from its own directory;
#   include/dalvex/Dalvex.h, the one public header;
#   lib/cmake/Dalvex/ for find_package(Dalvex), which gives the target Dalvex::Dalvex;
#   lib/pkgconfig/dalvex.pc for pkg-config;
#   bin/dalvex-scale-sim and bin/dalvex-read (the monitor installs itself).
# "lib" is the platform's library directory (GNUInstallDirs), e.g. lib/x86_64-linux-gnu under
# /usr on Debian.
include(CMakePackageConfigHelpers)

set(DALVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Dalvex)

install(TARGETS Dalvex EXPORT DalvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET DalvexUi)
  install(TARGETS DalvexUi LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${DALVEX_GENERATED_INCLUDE_DIR}/dalvex/Dalvex.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dalvex)

install(EXPORT DalvexTargets NAMESPACE Dalvex:: DESTINATION ${DALVEX_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DalvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DalvexConfig.cmake
  INSTALL_DESTINATION ${DALVEX_INSTALL_CMAKEDIR})
# The soname changes with the major version, and so does compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DalvexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DalvexConfig.cmake
  ${PROJECT_BINARY_DIR}/DalvexConfigVersion.cmake
  DESTINATION ${DALVEX_INSTALL_CMAKEDIR})

# dalvex.pc names the prefix the files are installed under, which is only known when installing
# (cmake --install --prefix, or the package's /usr): it is written then.
install(CODE "
  set(DALVEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(DALVEX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(DALVEX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(DALVEX_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/dalvex.pc.in\"
    \"${PROJECT_BINARY_DIR}/install/dalvex.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/install/dalvex.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(tool dalvex-scale-sim dalvex-read)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# An example udev rule giving a scale's USB-serial adapter a stable name, with the tools'
# documentation (the README's deployment section explains it).
install(FILES ${PROJECT_SOURCE_DIR}/tools/udev/60-dalvex-scale.rules.example
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dalvex/examples COMPONENT tools)
