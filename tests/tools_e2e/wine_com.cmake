# Windows builds: zelvar-clp.exe under wine over COM1, mapped to zelvar-camsim's
# pseudo-terminal in the test prefix. zelvar-camsim is a program of the build
# machine, so a native build of it (no tests) goes beside the cross build.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR) OR CMAKE_HOST_WIN32)
  return()
endif()

include(ExternalProject)
set(ZELVAR_NATIVE_DIR ${CMAKE_BINARY_DIR}/native)
ExternalProject_Add(zelvar_native_camsim
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ZELVAR_NATIVE_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVAR_BUILD_TESTS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target zelvar-camsim
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${ZELVAR_NATIVE_DIR}/bin/zelvar-camsim)

zelvar_e2e_tests(tools_e2e wine_com_e2e.py GROUPS WineComTests
                 ARGS --camsim ${ZELVAR_NATIVE_DIR}/bin/zelvar-camsim --wineprefix ${CMAKE_BINARY_DIR}/wineprefix)
