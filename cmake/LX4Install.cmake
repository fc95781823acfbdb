# Installation of the framework as a Debian C++ library: the library, its headers and bundle resources, a CMake
# package (find_package(LX4Framework CONFIG) gives LX4Framework::LX4Framework) and a pkg-config file, both
# relocatable, and a Debian package of all of it (cpack -G DEB).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library finds its resources in ../share/LX4Framework, so it goes into lib/ itself, not a multiarch folder;
# its CMake and pkg-config files go beside it.
set(LX4_INSTALL_LIBDIR lib)
set(LX4_INSTALL_CMAKEDIR ${LX4_INSTALL_LIBDIR}/cmake/LX4Framework)
set(LX4_INSTALL_PKGCONFIGDIR ${LX4_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS LX4Framework EXPORT LX4FrameworkTargets
  LIBRARY DESTINATION ${LX4_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Include/LX4 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The tool for the library's scrambled files goes with the headers: a product's build makes its map file with it.
install(TARGETS lx4scramble RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Development)
install(FILES ${LX4_RESOURCE_FILES} ${PROJECT_BINARY_DIR}/Resources/Info.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/LX4Framework)
# The dialog module, where the build has one, installs itself beside the library (Src/Dialogs/Gtk), so the
# Debian package holds it as well.

# The imported target's paths are worked out from the location of its own file, so the tree can be moved.
install(EXPORT LX4FrameworkTargets NAMESPACE LX4Framework:: DESTINATION ${LX4_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LX4FrameworkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfig.cmake
  INSTALL_DESTINATION ${LX4_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfigVersion.cmake
  DESTINATION ${LX4_INSTALL_CMAKEDIR})
# pkg-config finds the prefix from the file's own folder (${pcfiledir}), for the same reason.
configure_file(${PROJECT_SOURCE_DIR}/cmake/lx4framework.pc.in ${PROJECT_BINARY_DIR}/cmake/lx4framework.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/lx4framework.pc DESTINATION ${LX4_INSTALL_PKGCONFIGDIR})

# Packaging takes what the build made: cpack does not build every target of the project first (a build of some
# targets alone, such as a sanitizer run of a few test programs, can still be packaged and installed).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME lx4framework)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Usage-data client library for desktop applications")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "LX4Framework reports an application's usage events to a receiving server and to an analytics log, with the\n"
  "user's consent. The package holds the library, its headers, its resources, the dialog module where the build\n"
  "has one, and the CMake and pkg-config files a host builds against.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "LX4Framework maintainers <lx4framework@quorvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
# The run-time dependencies are what the binaries link, as the system's shlibs files name them. The print
# scheduler's client is loaded only when present, so it is recommended, not required.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcups2)
include(CPack)
