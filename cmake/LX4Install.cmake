# Installation of the framework as Debian lays out a C++ library, in three components that cpack makes into
# three packages:
#   Runtime      liblx4framework1: the library (named after its SONAME), its resources, shlibs, ldconfig trigger
#   Development  liblx4framework-dev: the headers, the unversioned link, the CMake package and the pkg-config file
#   Dialogs      lx4framework-dialogs-gtk: the GTK dialog module, in the library's private folder
# so a host without GTK installs no GTK. The CMake and pkg-config files find the tree from where they lie, so an
# installed tree can be moved. The layout (LX4_INSTALL_*) is set in CMakeLists.txt, as the library is built
# to find its resources and module from it.
include(CMakePackageConfigHelpers)

set(LX4_INSTALL_CMAKEDIR ${LX4_INSTALL_LIBDIR}/cmake/LX4Framework)
set(LX4_INSTALL_PKGCONFIGDIR ${LX4_INSTALL_LIBDIR}/pkgconfig)
set(LX4_PACKAGE_RUNTIME liblx4framework${PROJECT_VERSION_MAJOR})
set(LX4_PACKAGE_DEVELOPMENT liblx4framework-dev)
set(LX4_PACKAGE_DIALOGS lx4framework-dialogs-gtk)

install(TARGETS LX4Framework EXPORT LX4FrameworkTargets
  LIBRARY DESTINATION ${LX4_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${LX4_RESOURCE_FILES} ${PROJECT_BINARY_DIR}/Resources/Info.xml
  DESTINATION ${LX4_INSTALL_RESOURCEDIR} COMPONENT Runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Include/LX4 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
# The tool for the library's scrambled files goes with the headers: a product's build makes its map file with it.
install(TARGETS lx4scramble RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/debian/lx4scramble.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT Development)
if(TARGET LX4DialogsGtk)
  install(TARGETS LX4DialogsGtk LIBRARY DESTINATION ${LX4_INSTALL_MODULEDIR} COMPONENT Dialogs)
endif()

# The imported target's paths are worked out from the location of its own file.
install(EXPORT LX4FrameworkTargets NAMESPACE LX4Framework:: DESTINATION ${LX4_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LX4FrameworkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfig.cmake
  INSTALL_DESTINATION ${LX4_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/LX4FrameworkConfigVersion.cmake
  DESTINATION ${LX4_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config finds any other prefix from the file's own folder (${pcfiledir}); below /usr the file names
# /usr itself, so that pkg-config sees the system's folders and leaves them out of the flags it gives.
file(RELATIVE_PATH LX4_PKGCONFIG_TO_PREFIX /${LX4_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" LX4_PKGCONFIG_TO_PREFIX "${LX4_PKGCONFIG_TO_PREFIX}")
foreach(variant IN ITEMS relocatable system)
  if(variant STREQUAL "system")
    set(LX4_PKGCONFIG_PREFIX /usr)
  else()
    set(LX4_PKGCONFIG_PREFIX "\${pcfiledir}/${LX4_PKGCONFIG_TO_PREFIX}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lx4framework.pc.in
    ${PROJECT_BINARY_DIR}/cmake/${variant}/lx4framework.pc @ONLY)
endforeach()
install(CODE "
  set(variant relocatable)
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(variant system)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${LX4_INSTALL_PKGCONFIGDIR}\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/cmake/\${variant}/lx4framework.pc\")"
  COMPONENT Development)

# Each package's copyright and changelog, and the tool's manual page, compressed as Debian's tools leave them
# (no time stamp).
foreach(page IN ITEMS changelog lx4scramble.1)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${page}.in ${PROJECT_BINARY_DIR}/debian/${page} @ONLY)
  execute_process(COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/${page} RESULT_VARIABLE gzipResult)
  if(NOT gzipResult EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
  endif()
endforeach()
foreach(component IN ITEMS Runtime Development Dialogs)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LX4_PACKAGE_${upper}} COMPONENT ${component})
endforeach()

# Packaging takes what the build made: cpack does not build every target of the project first (a build of some
# targets alone, such as a sanitizer run of a few test programs, can still be packaged and installed).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME lx4framework)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(TARGET LX4DialogsGtk)
  list(APPEND CPACK_COMPONENTS_ALL Dialogs)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "LX4Framework maintainers <lx4framework@quorvane.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The run-time dependencies are what the binaries link, as the system's shlibs files name them; the library's
# own shlibs file lets hosts built against it get theirs the same way.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Each description: its synopsis, then what the three packages share, then what this one holds.
string(CONCAT LX4_PACKAGE_ABOUT
  "LX4Framework reports an application's usage events to a receiving server\n"
  "and to an analytics log, with the user's consent.\n\n")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${LX4_PACKAGE_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The print scheduler's client and the X libraries are loaded only when present; the dialog module is
# suggested, as it brings GTK.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libcups2, libx11-6, libxrandr2")
if(TARGET LX4DialogsGtk)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS ${LX4_PACKAGE_DIALOGS})
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/DropLdconfigCalls.cmake)
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION "Usage-data client library for desktop applications\n"
  "${LX4_PACKAGE_ABOUT}This package holds the shared library and its resources.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${LX4_PACKAGE_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${LX4_PACKAGE_RUNTIME} (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Usage-data client library for desktop applications (development)\n"
  "${LX4_PACKAGE_ABOUT}This package holds what a host builds against: the headers, the CMake\n"
  "package and the pkg-config file.")

set(CPACK_DEBIAN_DIALOGS_PACKAGE_NAME ${LX4_PACKAGE_DIALOGS})
set(CPACK_DEBIAN_DIALOGS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DIALOGS_PACKAGE_DEPENDS "${LX4_PACKAGE_RUNTIME} (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_DIALOGS_DESCRIPTION "Usage-data client library for desktop applications (GTK dialogs)\n"
  "${LX4_PACKAGE_ABOUT}This package holds the module that shows the consent dialogs with GTK 3,\n"
  "which the library loads when a dialog is due on a desktop.")
include(CPack)
