# Installation and packaging: the shared library with its SONAME links, the header, the
# host program, a pkg-config file, a CMake package and a Debian package through CPack.
#
# Components:
#   runtime      the library (libvynwebview.so.N) and the real host program, if built
#   development  the headers (C and C++), the libvynwebview.so link, vynwebview.pc and
#                vynwebview-cpp.pc, the CMake package
#   python       the ctypes binding (bindings/python/vynwebview)
#   stubhost     the stand-in host of the tests, as libexec/vynwebview/vynwebview_stub_host;
#                not part of a plain install (cmake --install ... --component stubhost)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Target of the real (browser) host program; installed when the build defines it.
set(VYN_HOST_TARGET "vynwebview_qt_host" CACHE STRING
  "Target of the host program installed as vynwebview_prg")
# The host is not a user command, so it lives under libexec; VYN_WEBVIEW_PRG points there.
set(VYN_INSTALL_HOSTDIR "${CMAKE_INSTALL_LIBEXECDIR}/vynwebview")
set(VYN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/vynwebview")
set(VYN_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
  "Directory under the prefix for the Python binding")

install(TARGETS vynwebview vynwebview_cpp EXPORT vynwebviewTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vynwebview.h ${PROJECT_SOURCE_DIR}/include/vynwebview.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vynwebview
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET ${VYN_HOST_TARGET})
  # The host keeps its own output name in the build tree; installed it is always
  # vynwebview_prg, next to whatever runtime data its own CMakeLists installs.
  install(PROGRAMS $<TARGET_FILE:${VYN_HOST_TARGET}> DESTINATION ${VYN_INSTALL_HOSTDIR}
    RENAME vynwebview_prg${CMAKE_EXECUTABLE_SUFFIX} COMPONENT runtime)
  set(VYN_HAS_HOST TRUE)
else()
  set(VYN_HAS_HOST FALSE)
endif()
if(TARGET vynwebview_stub_host)
  install(PROGRAMS $<TARGET_FILE:vynwebview_stub_host> DESTINATION ${VYN_INSTALL_HOSTDIR}
    RENAME vynwebview_stub_host${CMAKE_EXECUTABLE_SUFFIX} COMPONENT stubhost EXCLUDE_FROM_ALL)
endif()

# pkg-config file. Its prefix is taken when installing, so `cmake --install --prefix` and
# CPack's staging both produce the right paths.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}"
   OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBEXECDIR}")
  message(FATAL_ERROR "vynwebview.pc needs install directories relative to the prefix")
endif()
# vynwebview.pc is the C library; vynwebview-cpp.pc adds the C++ API's nlohmann_json.
foreach(pc vynwebview vynwebview-cpp)
  set(VYN_PC_IN ${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in)
  set(VYN_PC_OUT ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc)
  install(CODE "
    set(VYN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(VYN_INSTALL_HOSTDIR \"${VYN_INSTALL_HOSTDIR}\")
    configure_file(\"${VYN_PC_IN}\" \"${VYN_PC_OUT}\" @ONLY)
    " COMPONENT development)
  install(FILES ${VYN_PC_OUT} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# CMake package: find_package(vynwebview) gives vynwebview::vynwebview (C) and
# vynwebview::cpp (the C++ API, with nlohmann_json).
install(EXPORT vynwebviewTargets NAMESPACE vynwebview:: DESTINATION ${VYN_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vynwebviewConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/vynwebviewConfig.cmake
  INSTALL_DESTINATION ${VYN_INSTALL_CMAKEDIR}
  PATH_VARS VYN_INSTALL_HOSTDIR)
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vynwebviewConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vynwebviewConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/vynwebviewConfigVersion.cmake
  DESTINATION ${VYN_INSTALL_CMAKEDIR} COMPONENT development)

if(EXISTS ${PROJECT_SOURCE_DIR}/bindings/python/vynwebview)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/vynwebview
    DESTINATION ${VYN_INSTALL_PYTHONDIR} COMPONENT python
    PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
endif()

# Debian packages: libvynwebview0 (runtime), libvynwebview-dev, python3-vynwebview.
set(CPACK_PACKAGE_NAME vynwebview)
set(CPACK_PACKAGE_VENDOR "vynwebview")
set(CPACK_PACKAGE_CONTACT "vynwebview developers <vynwebview@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "open and drive browser windows from any program")
set(CPACK_PACKAGE_DESCRIPTION "A C library that starts a browser host program and drives \
its windows through shared memory: contexts, windows, navigation, scripts, dialogs and \
events, over a flat C interface usable from any language.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvynwebview${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvynwebview-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The C++ API's headers include nlohmann/json.hpp.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libvynwebview${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), nlohmann-json3-dev (>= 3.10)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vynwebview)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3, libvynwebview${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (library)")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (C and C++ headers, pkg-config files, CMake package)")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (Python binding)")
include(CPack)
