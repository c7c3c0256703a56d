# What `cmake --install` puts under the prefix:
#   bin/brisko                         the program
#   lib/brisko/libbriskoacm.so         its codec manager (found relative to the program)
#   lib/libbrisko_*.a                  the component and platform libraries
#   include/brisko/<folder>/*.h        their headers, included as "player/MMWPlay.h"
#   lib/cmake/Brisko/                  the CMake package: find_package(Brisko) gives Brisko::<part>
#   lib/pkgconfig/brisko.pc            the same for pkg-config (static link)
#   share/man/man1/brisko.1, share/bash-completion/completions/brisko
# Every path in the package is relative to the prefix, so a moved prefix still works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BRISKO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brisko)
set(BRISKO_INSTALL_ACMDIR ${CMAKE_INSTALL_LIBDIR}/brisko)

# Library target -> exported name (Brisko::<name>) and its header folder.
set(_brisko_parts
  brisko_mmsys mmsys platform/mmsys
  brisko_kernel kernel platform/kernel
  brisko_framework framework platform/framework
  brisko_mmio mmio platform/mmio
  brisko_trace trace platform/trace
  brisko_wavedev wavedev platform/wavedev
  brisko_chain chain chain
  brisko_wave wave wave
  brisko_waveout waveout waveout
  brisko_convert convert convert
  brisko_player player player)
set(_brisko_targets)
while(_brisko_parts)
  list(POP_FRONT _brisko_parts target name folder)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/brisko>)
  else()
    target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/brisko>)
  endif()
  list(APPEND _brisko_targets ${target})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brisko/${folder}
          COMPONENT Development FILES_MATCHING PATTERN "*.h")
endwhile()
# The codec manager's interface, which the binding's header includes.
install(FILES ${CMAKE_SOURCE_DIR}/platform/acm/MSAcm.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brisko/platform/acm
        COMPONENT Development)

install(TARGETS ${_brisko_targets} EXPORT BriskoTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(TARGETS brisko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
if(TARGET brisko_acm)
  set_target_properties(brisko_acm PROPERTIES EXPORT_NAME acm)
  install(TARGETS brisko_acm EXPORT BriskoTargets LIBRARY DESTINATION ${BRISKO_INSTALL_ACMDIR} COMPONENT Runtime)
endif()

install(EXPORT BriskoTargets NAMESPACE Brisko:: DESTINATION ${BRISKO_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/BriskoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/BriskoConfig.cmake INSTALL_DESTINATION ${BRISKO_INSTALL_CMAKEDIR}
  PATH_VARS BRISKO_INSTALL_ACMDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BriskoConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BriskoConfig.cmake ${CMAKE_BINARY_DIR}/BriskoConfigVersion.cmake
        DESTINATION ${BRISKO_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config: the libraries in link order (a user's program above them).
configure_file(${CMAKE_SOURCE_DIR}/cmake/brisko.pc.in ${CMAKE_BINARY_DIR}/brisko.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/brisko.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

install(FILES ${CMAKE_SOURCE_DIR}/docs/brisko.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/scripts/completion/brisko.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME brisko COMPONENT Runtime)
