# One wine server per prefix for a whole test run: CTest starts it before the
# first Windows program and stops it after the last (fixture zelvar_wine_server),
# so no program starts while a server that lost its last client shuts down.
#
#   zelvar_wine_server_fixture()    once, where the emulator is set
#   zelvar_wine_server_required()   at the end of each directory that adds tests
function(zelvar_wine_server_fixture)
  add_test(NAME wine.server.start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --start-server)
  add_test(NAME wine.server.stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop-server)
  set_tests_properties(wine.server.start PROPERTIES FIXTURES_SETUP zelvar_wine_server TIMEOUT 300)
  set_tests_properties(wine.server.stop PROPERTIES FIXTURES_CLEANUP zelvar_wine_server TIMEOUT 120)
endfunction()

function(zelvar_wine_server_required)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT WIN32)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED zelvar_wine_server)
  endif()
endfunction()
