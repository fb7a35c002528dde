# What `cmake --install` lays out, and what the packages contain.
#
#   default layout (PREFIX from --prefix):
#     PREFIX/CLProtocol/<platform folder>/<driver>
#     PREFIX/libexec/zelvar/zelvar-evaluator (Linux), which zelvar-clp starts
#       for its feature commands
#     PREFIX/bin/zelvar-clp[.exe], PREFIX/bin/zelvar-camsim (Linux); a 32-bit
#       Windows build puts its zelvar-clp.exe in PREFIX/bin32, so that both
#       Windows builds install side by side into one folder; zelvar-clp finds
#       the driver at ../CLProtocol from its folder
#     Windows: PREFIX/LICENSE.txt, integrators.md, install.cmd, uninstall.cmd
#     Linux: PREFIX/share/doc/ZelvarCLProtocol/, PREFIX/share/man/man1/
#   ZELVAR_DEBIAN_LAYOUT (Linux, prefix /usr):
#     /usr/lib/<multiarch>/genicam/CLProtocol/<platform folder>/libZelvarCLProtocol.so
#     (ARM: also a link in the x86 folder of the same word size, Linux64_x64/
#     beside Linux64_ARM/, Linux32_i86/ beside Linux32_ARMhf/)
#     /usr/bin/zelvar-clp, /usr/bin/zelvar-camsim, /usr/share/man/man1/*.1.gz;
#       zelvar-clp finds the driver at ../lib/<multiarch>/genicam/CLProtocol
#     /usr/lib/<multiarch>/zelvar/zelvar-evaluator, which zelvar-clp starts
#       for its feature commands, found at ../lib/<multiarch>/zelvar
#     /usr/share/doc/zelvar-clprotocol/ (copyright, changelog, guide)
#     /etc/profile.d/zelvar-clprotocol.sh, a link to the script in
#       /usr/share/zelvar-clprotocol/ that adds the CLProtocol folder to
#       GENICAM_CLPROTOCOL in login shells
include(GNUInstallDirs)

option(ZELVAR_DEBIAN_LAYOUT "Install as the Debian package lays the files out" OFF)
set(ZELVAR_PACKAGE_NAME zelvar-clprotocol)

if(ZELVAR_DEBIAN_LAYOUT)
  if(WIN32 OR NOT CMAKE_LIBRARY_ARCHITECTURE)
    message(FATAL_ERROR "ZELVAR_DEBIAN_LAYOUT needs a native Debian build (no multiarch directory known)")
  endif()
  set(ZELVAR_INSTALL_CLPROTOCOL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/genicam/CLProtocol)
  set(ZELVAR_INSTALL_BIN_DIR bin)
  set(ZELVAR_INSTALL_DOC_DIR share/doc/${ZELVAR_PACKAGE_NAME})
  set(ZELVAR_INSTALL_DATA_DIR share/${ZELVAR_PACKAGE_NAME})
  set(ZELVAR_INSTALL_EVALUATOR_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/zelvar)
else()
  set(ZELVAR_INSTALL_EVALUATOR_DIR ${CMAKE_INSTALL_LIBEXECDIR}/zelvar)
  set(ZELVAR_INSTALL_CLPROTOCOL_DIR CLProtocol)
  set(ZELVAR_INSTALL_BIN_DIR bin)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(ZELVAR_INSTALL_BIN_DIR bin32)
  endif()
  if(WIN32)
    set(ZELVAR_INSTALL_DOC_DIR .)
  else()
    set(ZELVAR_INSTALL_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()
set(ZELVAR_CLPROTOCOL_FOLDER ${CMAKE_INSTALL_PREFIX}/${ZELVAR_INSTALL_CLPROTOCOL_DIR})

# zelvar-clp finds the driver of its own install from its folder: the way
# from the tools' folder to the CLProtocol folder of this layout.
file(RELATIVE_PATH ZELVAR_INSTALLED_CLPROTOCOL_DIR /prefix/${ZELVAR_INSTALL_BIN_DIR}
     /prefix/${ZELVAR_INSTALL_CLPROTOCOL_DIR})
if(TARGET zelvar_host)
  target_compile_definitions(zelvar_host PRIVATE ZELVAR_INSTALLED_CLPROTOCOL_DIR="${ZELVAR_INSTALLED_CLPROTOCOL_DIR}")
endif()
# And the way to the evaluator the feature commands start.
file(RELATIVE_PATH ZELVAR_INSTALLED_EVALUATOR_DIR /prefix/${ZELVAR_INSTALL_BIN_DIR}
     /prefix/${ZELVAR_INSTALL_EVALUATOR_DIR})
if(TARGET zelvar_host)
  target_compile_definitions(zelvar_host PRIVATE ZELVAR_INSTALLED_EVALUATOR_DIR="${ZELVAR_INSTALLED_EVALUATOR_DIR}")
endif()

# Hosts load every library in a platform folder: nothing but the driver goes there.
if(WIN32)
  install(TARGETS ZelvarCLProtocol
          LIBRARY DESTINATION ${ZELVAR_INSTALL_CLPROTOCOL_DIR}/${ZELVAR_PLATFORM_NAME}
          RUNTIME DESTINATION ${ZELVAR_INSTALL_CLPROTOCOL_DIR}/${ZELVAR_PLATFORM_NAME})
else()
  # A loadable module, not a program: not executable.
  install(TARGETS ZelvarCLProtocol
          LIBRARY DESTINATION ${ZELVAR_INSTALL_CLPROTOCOL_DIR}/${ZELVAR_PLATFORM_NAME}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# ARM: hosts that look in the x86 folder of the same word size find the driver
# there too, through a relative link to the one in the ARM folder.
if(ZELVAR_PLATFORM_ALIAS)
  set(ZELVAR_ALIAS_LINK ${ZELVAR_GENERATED_DIR}/alias/${ZELVAR_PLATFORM_ALIAS}/libZelvarCLProtocol.so)
  file(MAKE_DIRECTORY ${ZELVAR_GENERATED_DIR}/alias/${ZELVAR_PLATFORM_ALIAS})
  file(CREATE_LINK ../${ZELVAR_PLATFORM_NAME}/libZelvarCLProtocol.so ${ZELVAR_ALIAS_LINK} SYMBOLIC)
  install(FILES ${ZELVAR_ALIAS_LINK} DESTINATION ${ZELVAR_INSTALL_CLPROTOCOL_DIR}/${ZELVAR_PLATFORM_ALIAS})
endif()

foreach(tool zelvar-clp zelvar-camsim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${ZELVAR_INSTALL_BIN_DIR})
  endif()
endforeach()
# Not a command of its own: beside the host library's programs, out of PATH.
if(TARGET zelvar-evaluator)
  install(TARGETS zelvar-evaluator RUNTIME DESTINATION ${ZELVAR_INSTALL_EVALUATOR_DIR})
endif()

# The integrator's guide goes along when the tree has it.
install(FILES ${PROJECT_SOURCE_DIR}/docs/integrators.md DESTINATION ${ZELVAR_INSTALL_DOC_DIR} OPTIONAL)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ZELVAR_INSTALL_DOC_DIR} RENAME LICENSE.txt)
  # Batch files want CRLF line ends.
  foreach(script install.cmd uninstall.cmd)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${script}
                   ${ZELVAR_GENERATED_DIR}/windows/${script} @ONLY NEWLINE_STYLE CRLF)
    install(PROGRAMS ${ZELVAR_GENERATED_DIR}/windows/${script} DESTINATION .)
  endforeach()
elseif(ZELVAR_DEBIAN_LAYOUT)
  # Debian keeps the licence in the package's copyright file.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${ZELVAR_INSTALL_DOC_DIR})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${ZELVAR_GENERATED_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${ZELVAR_GENERATED_DIR}/debian/changelog.gz
    COMMAND gzip -9nc ${ZELVAR_GENERATED_DIR}/debian/changelog > ${ZELVAR_GENERATED_DIR}/debian/changelog.gz
    DEPENDS ${ZELVAR_GENERATED_DIR}/debian/changelog)
  add_custom_target(zelvar_debian_changelog ALL DEPENDS ${ZELVAR_GENERATED_DIR}/debian/changelog.gz)
  install(FILES ${ZELVAR_GENERATED_DIR}/debian/changelog.gz DESTINATION ${ZELVAR_INSTALL_DOC_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION share/lintian/overrides RENAME ${ZELVAR_PACKAGE_NAME})

  # The login-shell script lives with the package's data; /etc/profile.d holds
  # a link to it, so that removing the package removes it too.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/profile.sh.in
                 ${ZELVAR_GENERATED_DIR}/debian/${ZELVAR_PACKAGE_NAME}.sh @ONLY)
  install(FILES ${ZELVAR_GENERATED_DIR}/debian/${ZELVAR_PACKAGE_NAME}.sh DESTINATION ${ZELVAR_INSTALL_DATA_DIR})
  file(MAKE_DIRECTORY ${ZELVAR_GENERATED_DIR}/debian/profile.d)
  file(CREATE_LINK ${CMAKE_INSTALL_PREFIX}/${ZELVAR_INSTALL_DATA_DIR}/${ZELVAR_PACKAGE_NAME}.sh
       ${ZELVAR_GENERATED_DIR}/debian/profile.d/${ZELVAR_PACKAGE_NAME}.sh SYMBOLIC)
  install(FILES ${ZELVAR_GENERATED_DIR}/debian/profile.d/${ZELVAR_PACKAGE_NAME}.sh
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/profile.d)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ZELVAR_INSTALL_DOC_DIR})
endif()

# Man pages, made from the tools' --help and --version with help2man and the
# sections in packaging/man/. A cross build runs its tools for that through
# the emulator (the ARM builds: qemu).
if(NOT WIN32 AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR) AND TARGET zelvar-clp)
  find_program(ZELVAR_HELP2MAN help2man)
  if(NOT ZELVAR_HELP2MAN AND ZELVAR_DEBIAN_LAYOUT)
    message(FATAL_ERROR "help2man is needed for the man pages of the Debian package")
  elseif(NOT ZELVAR_HELP2MAN)
    message(STATUS "help2man not found: no man pages")
  else()
    set(ZELVAR_MAN_PAGES)
    foreach(tool zelvar-clp zelvar-camsim)
      if(NOT TARGET ${tool})
        continue()
      endif()
      set(page ${ZELVAR_GENERATED_DIR}/man/${tool}.1)
      file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/man/${tool}.h2m name LIMIT_COUNT 1 REGEX "^# name: ")
      string(REPLACE "# name: " "" name "${name}")
      # zelvar-clp's page holds every command's help from its command table.
      set(program $<TARGET_FILE:${tool}>)
      if(CMAKE_CROSSCOMPILING)
        # help2man takes the page's name from the program's: a script of the tool's name.
        string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
        set(program ${ZELVAR_GENERATED_DIR}/man/run/${tool})
        file(GENERATE OUTPUT ${program} CONTENT "#!/bin/sh\nexec ${emulator} $<TARGET_FILE:${tool}> \"$@\"\n"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      endif()
      set(help_option --help)
      if(tool STREQUAL "zelvar-clp")
        set(help_option "help --all")
      endif()
      add_custom_command(OUTPUT ${page}.gz
        COMMAND ${ZELVAR_HELP2MAN} --no-info --section=1 --name=${name} "--help-option=${help_option}"
                --include=${PROJECT_SOURCE_DIR}/packaging/man/${tool}.h2m
                --output=${page} ${program}
        COMMAND gzip -9nf ${page}
        DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/packaging/man/${tool}.h2m
        COMMENT "Man page for ${tool}"
        VERBATIM)
      list(APPEND ZELVAR_MAN_PAGES ${page}.gz)
    endforeach()
    add_custom_target(zelvar_man_pages ALL DEPENDS ${ZELVAR_MAN_PAGES})
    install(FILES ${ZELVAR_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
