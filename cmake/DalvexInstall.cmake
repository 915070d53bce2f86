# Installation, laid out as a C library on Linux is (paths under the install prefix), in the
# components the Debian packages are made of (debian/<package>.install names its component):
#   runtime      lib/libDalvex.so.<major>.<minor>.<patch> and lib/libDalvex.so.<major> (the
#                soname);
#   ui           lib/dalvex/libDalvexUi.so, the user-interface module, in the library's private
#                directory, from where the library loads it (the only part that needs Qt);
#   development  lib/libDalvex.so (for linking), include/dalvex/Dalvex.h, the one public header,
#                lib/cmake/Dalvex/ for find_package(Dalvex) (target Dalvex::Dalvex) and
#                lib/pkgconfig/dalvex.pc;
#   tools        bin/dalvex-scale-sim, bin/dalvex-read, bin/dalvex-config and their manual pages;
#   monitor      bin/Kestrom, its manual page, desktop entry and icon (monitor/CMakeLists.txt).
# "lib" is the platform's library directory (GNUInstallDirs), e.g. lib/x86_64-linux-gnu under
# /usr on Debian. The programs find the library through RUNPATH $ORIGIN/../lib, so that an
# installation into any prefix runs; a system package leaves it out (CMAKE_SKIP_INSTALL_RPATH).
include(CMakePackageConfigHelpers)

set(DALVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Dalvex)
set(DALVEX_PROGRAM_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS Dalvex EXPORT DalvexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET DalvexUi)
  install(TARGETS DalvexUi LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/dalvex COMPONENT ui)
endif()
install(FILES ${DALVEX_GENERATED_INCLUDE_DIR}/dalvex/Dalvex.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dalvex COMPONENT development)

install(EXPORT DalvexTargets NAMESPACE Dalvex:: DESTINATION ${DALVEX_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DalvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DalvexConfig.cmake
  INSTALL_DESTINATION ${DALVEX_INSTALL_CMAKEDIR})
# The soname changes with the major version, and so does compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DalvexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DalvexConfig.cmake
  ${PROJECT_BINARY_DIR}/DalvexConfigVersion.cmake
  DESTINATION ${DALVEX_INSTALL_CMAKEDIR} COMPONENT development)

# dalvex.pc names the prefix the files are installed under, which is only known when installing
# (cmake --install --prefix, or the package's /usr): it is written then.
install(CODE "
  set(DALVEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(DALVEX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(DALVEX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(DALVEX_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/dalvex.pc.in\"
    \"${PROJECT_BINARY_DIR}/install/dalvex.pc\" @ONLY)
" COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/install/dalvex.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

foreach(tool dalvex-scale-sim dalvex-read dalvex-config)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "${DALVEX_PROGRAM_RPATH}")
    target_link_options(${tool} PRIVATE -Wl,--enable-new-dtags)
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${tool}.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endforeach()

# An example udev rule giving a scale's USB-serial adapter a stable name, with the tools'
# documentation (the README's deployment section explains it).
install(FILES ${PROJECT_SOURCE_DIR}/tools/udev/60-dalvex-scale.rules.example
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dalvex/examples COMPONENT tools)

# The install components of this build, one a line, for the Debian packaging
# (build/install-components.txt): written when the whole tree has been read, so that every
# directory's install rules are in.
function(dalvex_write_install_components)
  get_cmake_property(components COMPONENTS)
  list(JOIN components "\n" text)
  file(WRITE ${PROJECT_BINARY_DIR}/install-components.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL dalvex_write_install_components)
