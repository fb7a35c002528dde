# The packages' names, from the project's version, for scripts/package.sh:
#   Debian package   zelvar-clprotocol_<version>_<arch>.deb (CPack, this file;
#                    amd64, i386, arm64 or armhf)
#   Windows archive  ZelvarCLProtocol-<version>-windows.zip (assembled by the
#                    script from the installs of the win64 and win32 builds)
# Debian's name for the architecture built for.
set(ZELVAR_DEBIAN_ARCH amd64)
if(ZELVAR_PLATFORM_NAME STREQUAL "Linux32_i86")
  set(ZELVAR_DEBIAN_ARCH i386)
elseif(ZELVAR_PLATFORM_NAME STREQUAL "Linux64_ARM")
  set(ZELVAR_DEBIAN_ARCH arm64)
elseif(ZELVAR_PLATFORM_NAME STREQUAL "Linux32_ARMhf")
  set(ZELVAR_DEBIAN_ARCH armhf)
endif()
set(ZELVAR_DEBIAN_FILE ${ZELVAR_PACKAGE_NAME}_${PROJECT_VERSION}_${ZELVAR_DEBIAN_ARCH}.deb)
set(ZELVAR_WINDOWS_ARCHIVE ${PROJECT_NAME}-${PROJECT_VERSION}-windows)
file(CONFIGURE OUTPUT ${ZELVAR_GENERATED_DIR}/packages.env CONTENT
"ZELVAR_VERSION=${PROJECT_VERSION}
ZELVAR_DEBIAN_FILE=${ZELVAR_DEBIAN_FILE}
ZELVAR_DEBIAN_ARCH=${ZELVAR_DEBIAN_ARCH}
ZELVAR_PLATFORM_NAME=${ZELVAR_PLATFORM_NAME}
ZELVAR_PLATFORM_ALIAS=${ZELVAR_PLATFORM_ALIAS}
ZELVAR_LIBRARY_ARCHITECTURE=${CMAKE_LIBRARY_ARCHITECTURE}
ZELVAR_WINDOWS_ARCHIVE=${ZELVAR_WINDOWS_ARCHIVE}
")

if(NOT ZELVAR_DEBIAN_LAYOUT)
  return()
endif()

set(ZELVAR_PACKAGE_MAINTAINER "ZelvarCLProtocol developers <zelvar-clprotocol@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZELVAR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ZelvarCLProtocol developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GenICam CLProtocol driver for Zelvar Camera Link cameras")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"GenICam hosts (frame grabber SDKs, GenICam browsers, GenApi applications)
load this driver to talk to Zelvar RQ5 cameras over the Camera Link serial
port: probing, link rate changes, register access and the camera's GenICam
XML description.
.
The driver is installed where hosts look for it, in the CLProtocol folder
/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/genicam/CLProtocol, which login shells add to
GENICAM_CLPROTOCOL. The package also contains zelvar-clp, a CLProtocol host
on the command line, and zelvar-camsim, a simulated camera on a
pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME ${ZELVAR_DEBIAN_FILE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZELVAR_DEBIAN_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVAR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from what the files link, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_FILE_NAME ${ZELVAR_PACKAGE_NAME}_${PROJECT_VERSION}_${ZELVAR_DEBIAN_ARCH})
include(CPack)
