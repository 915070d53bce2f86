# The public header handed to clients: library/include/dalvex/Dalvex.h with the project version
# written into its version macros, as include/dalvex/Dalvex.h of the build tree (and of an
# installation). The library's own sources include library/include/dalvex/Dalvex.h and get the
# same numbers as compile definitions.
set(DALVEX_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/library/include/dalvex/Dalvex.h
  ${DALVEX_GENERATED_INCLUDE_DIR}/dalvex/Dalvex.h @ONLY)
set(DALVEX_VERSION_DEFINITIONS
  DALVEX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  DALVEX_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  DALVEX_VERSION_PATCH=${PROJECT_VERSION_PATCH}
  DALVEX_VERSION_STRING="${PROJECT_VERSION}")
