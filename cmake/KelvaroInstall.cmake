# Install rules: the libraries, the public headers, a CMake package
# (find_package(Kelvaro) gives Kelvaro::kelvaro and Kelvaro::kelvaro_static)
# and a pkg-config file kelvaro.pc.
include(CMakePackageConfigHelpers)

# The public headers include cholmod.h, so a user of the shared library needs
# CHOLMOD's include directory as well (the static library has it through
# kelvaro_deps).
target_include_directories(kelvaro INTERFACE ${KELVARO_CHOLMOD_INCLUDE_DIR})

install(TARGETS kelvaro kelvaro_static kelvaro_deps EXPORT KelvaroTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVARO_PUBLIC_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvaro)
install(EXPORT KelvaroTargets NAMESPACE Kelvaro::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvaro)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelvaroConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KelvaroConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvaro)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvaroConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KelvaroConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/KelvaroConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvaro)

# pkg-config: the dependencies' link line comes from the libraries found.
set(KELVARO_PC_LIBS "")
foreach(l ${KELVARO_CHOLMOD_LIB} ${KELVARO_AMD_LIB} ${KELVARO_CAMD_LIB}
          ${KELVARO_COLAMD_LIB} ${KELVARO_CCOLAMD_LIB} ${KELVARO_METIS_LIB}
          ${KELVARO_SSCONFIG_LIB} ${KELVARO_LAPACK_LIB} ${KELVARO_BLAS_LIB})
  string(APPEND KELVARO_PC_LIBS " ${l}")
endforeach()
# The prefix is taken from the file's own place, so the file stays right for
# an installation made with cmake --install --prefix or moved afterwards.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELVARO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KELVARO_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" KELVARO_PC_UP "${KELVARO_PC_UP}")
  set(KELVARO_PC_PREFIX "\${pcfiledir}/${KELVARO_PC_UP}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelvaro.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/kelvaro.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvaro.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
