# nlohmann-json, header-only, for the tools' JSON output: the interface target
# zelvar_nlohmann_json. A native build takes the package's CMake config. A
# mingw-w64 build cannot search /usr/include, where the build machine keeps the
# headers (adding it would bring in glibc's headers as well), so it gets a
# folder in the build tree that holds nlohmann's headers and nothing else.
if(TARGET zelvar_nlohmann_json)
  return()
endif()
add_library(zelvar_nlohmann_json INTERFACE)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3.9 REQUIRED CONFIG)
  target_link_libraries(zelvar_nlohmann_json INTERFACE nlohmann_json::nlohmann_json)
  return()
endif()
find_path(ZELVAR_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZELVAR_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found on the build machine (Debian: nlohmann-json3-dev)")
endif()
set(ZELVAR_NLOHMANN_JSON_FOLDER ${CMAKE_BINARY_DIR}/nlohmann-json/include)
file(MAKE_DIRECTORY ${ZELVAR_NLOHMANN_JSON_FOLDER})
if(NOT EXISTS ${ZELVAR_NLOHMANN_JSON_FOLDER}/nlohmann/json.hpp)
  file(CREATE_LINK ${ZELVAR_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${ZELVAR_NLOHMANN_JSON_FOLDER}/nlohmann
    RESULT linked SYMBOLIC)
  if(NOT linked EQUAL 0)
    file(COPY ${ZELVAR_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${ZELVAR_NLOHMANN_JSON_FOLDER})
  endif()
endif()
target_include_directories(zelvar_nlohmann_json SYSTEM INTERFACE ${ZELVAR_NLOHMANN_JSON_FOLDER})
