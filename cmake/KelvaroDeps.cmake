# Finds the dependencies (Debian packages in parentheses) and gathers them in
# the interface target kelvaro_deps:
#   CHOLMOD and the SuiteSparse ordering packages (libsuitesparse-dev),
#   METIS (libmetis-dev), BLAS and LAPACK (libopenblas-dev).
# A missing one stops the configuration with the package to install.

find_package(PkgConfig QUIET)

function(kelvaro_require_library var name package)
  find_library(${var} NAMES ${name} PATH_SUFFIXES suitesparse)
  if(NOT ${var})
    message(FATAL_ERROR "Kelvaro needs the library '${name}': install the Debian "
                        "package ${package} (scripts/install-deps does it).")
  endif()
endfunction()

find_path(KELVARO_CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse)
if(NOT KELVARO_CHOLMOD_INCLUDE_DIR)
  message(FATAL_ERROR "Kelvaro needs the CHOLMOD headers (cholmod.h): install the "
                      "Debian package libsuitesparse-dev (scripts/install-deps does it).")
endif()
kelvaro_require_library(KELVARO_CHOLMOD_LIB cholmod libsuitesparse-dev)
kelvaro_require_library(KELVARO_AMD_LIB amd libsuitesparse-dev)
kelvaro_require_library(KELVARO_CAMD_LIB camd libsuitesparse-dev)
kelvaro_require_library(KELVARO_COLAMD_LIB colamd libsuitesparse-dev)
kelvaro_require_library(KELVARO_CCOLAMD_LIB ccolamd libsuitesparse-dev)
kelvaro_require_library(KELVARO_SSCONFIG_LIB suitesparseconfig libsuitesparse-dev)
kelvaro_require_library(KELVARO_METIS_LIB metis libmetis-dev)

find_library(KELVARO_BLAS_LIB NAMES openblas)
if(NOT KELVARO_BLAS_LIB)
  message(FATAL_ERROR "Kelvaro needs BLAS and LAPACK (OpenBLAS): install the Debian "
                      "package libopenblas-dev (scripts/install-deps does it).")
endif()
find_library(KELVARO_LAPACK_LIB NAMES lapack)
if(NOT KELVARO_LAPACK_LIB)
  set(KELVARO_LAPACK_LIB "")
endif()
find_package(Threads REQUIRED)

add_library(kelvaro_deps INTERFACE)
target_include_directories(kelvaro_deps INTERFACE ${KELVARO_CHOLMOD_INCLUDE_DIR})
target_link_libraries(kelvaro_deps INTERFACE
  ${KELVARO_CHOLMOD_LIB} ${KELVARO_AMD_LIB} ${KELVARO_CAMD_LIB} ${KELVARO_COLAMD_LIB}
  ${KELVARO_CCOLAMD_LIB} ${KELVARO_METIS_LIB} ${KELVARO_SSCONFIG_LIB}
  ${KELVARO_LAPACK_LIB} ${KELVARO_BLAS_LIB} Threads::Threads m)
