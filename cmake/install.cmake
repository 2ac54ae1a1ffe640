# Install rules: the public headers (mp2l2dec.h and the C++ header over it, mp2l2dec.hpp), the
# shared library (versioned, with SONAME; on Windows the DLL in bin/, its import library
# mp2l2dec.lib and mp2l2dec.def in lib/), the static library (libmp2l2dec.a; libmp2l2dec_static.a
# on Windows), a CMake package (find_package(mp2l2dec) -> mp2l2dec::mp2l2dec,
# mp2l2dec::mp2l2dec_static), a pkg-config file, and the licence, changelog and README in the
# documentation folder (mp2dec, its man page and its completion: tools/CMakeLists.txt). Included
# by the top CMakeLists.txt when MP2L2DEC_INSTALL is on.
include(CMakePackageConfigHelpers)

# On Linux the static library takes the shared library's base name: libmp2l2dec.a lies beside
# libmp2l2dec.so, and -lmp2l2dec still picks the shared one. On Windows it stays
# libmp2l2dec_static.a: GNU ld tries libmp2l2dec.a before mp2l2dec.lib, so -lmp2l2dec would link
# the static library into a host that asked for the DLL.
if(NOT WIN32)
  set_target_properties(mp2l2dec_static PROPERTIES OUTPUT_NAME mp2l2dec)
endif()

# A C host that links the static library needs the C++ runtime the decoder's internals use (the
# once-only guard of the table construction): name it, so that C-only consumers link too.
set(MP2L2DEC_STATIC_RUNTIME_LIBS "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(MP2L2DEC_STATIC_RUNTIME_LIBS stdc++)
  if(NOT WIN32)
    list(APPEND MP2L2DEC_STATIC_RUNTIME_LIBS m)
  endif()
endif()
if(MP2L2DEC_STATIC_RUNTIME_LIBS)
  target_link_libraries(mp2l2dec_static INTERFACE
    "$<INSTALL_INTERFACE:${MP2L2DEC_STATIC_RUNTIME_LIBS}>")
endif()

set(MP2L2DEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mp2l2dec)

install(TARGETS mp2l2dec mp2l2dec_static
  EXPORT mp2l2decTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/mp2l2dec.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

install(EXPORT mp2l2decTargets
  NAMESPACE mp2l2dec::
  DESTINATION ${MP2L2DEC_CMAKE_DIR}
  COMPONENT Development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/mp2l2decConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mp2l2decConfig.cmake
  INSTALL_DESTINATION ${MP2L2DEC_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/mp2l2decConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/mp2l2decConfig.cmake
  ${PROJECT_BINARY_DIR}/mp2l2decConfigVersion.cmake
  DESTINATION ${MP2L2DEC_CMAKE_DIR}
  COMPONENT Development)

# pkg-config: the prefix is found relative to the .pc file itself, so that the tree still works
# when `cmake --install --prefix` puts it elsewhere than the configured prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MP2L2DEC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(MP2L2DEC_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH MP2L2DEC_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" MP2L2DEC_PC_UP "${MP2L2DEC_PC_UP}")
  set(MP2L2DEC_PC_PREFIX "\${pcfiledir}/${MP2L2DEC_PC_UP}")
  set(MP2L2DEC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(MP2L2DEC_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(MP2L2DEC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
list(TRANSFORM MP2L2DEC_STATIC_RUNTIME_LIBS PREPEND "-l" OUTPUT_VARIABLE MP2L2DEC_PC_PRIVATE)
string(JOIN " " MP2L2DEC_PC_PRIVATE ${MP2L2DEC_PC_PRIVATE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/mp2l2dec.pc.in ${PROJECT_BINARY_DIR}/mp2l2dec.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mp2l2dec.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Runtime)
