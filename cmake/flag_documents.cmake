# A front end's manual page and bash completion script, written by the
# program itself from the rows that make its -h (its hidden flags "--man"
# and "--completion bash"), so neither can tell other flags than it does.
# Installed beside it: share/man/man1/PROGRAM.1 and
# share/bash-completion/completions/PROGRAM. A cross build runs the program
# through its CROSSCOMPILING_EMULATOR (CMAKE_CROSSCOMPILING_EMULATOR); with
# none, or with PIXREEL_BUILD_MANUALS off, neither is written nor installed.
# NAMED_FILES: files of the install, relative to its prefix, that the page
# names; the page is written with the configure's prefix, and the installed
# page names them under the prefix of the install (cmake --install --prefix).
function(pixreel_flag_documents program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NAMED_FILES")
  if(NOT PIXREEL_BUILD_MANUALS)
    return()
  endif()
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    get_target_property(emulator ${program} CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
      message(WARNING "A cross build without CMAKE_CROSSCOMPILING_EMULATOR: the manual page and the completion "
                      "script of ${program} are not written (-DPIXREEL_BUILD_MANUALS=OFF leaves them out quietly)")
      return()
    endif()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${program})
  add_custom_command(OUTPUT ${out}.1 ${out}.bash
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${emulator}" -DPROGRAM=$<TARGET_FILE:${program}> -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_flag_documents.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/write_flag_documents.cmake
    COMMENT "Writing the manual page and the completion script of ${program}"
    VERBATIM)
  add_custom_target(${program}_documents ALL DEPENDS ${out}.1 ${out}.bash)
  if(arg_NAMED_FILES)
    install(CODE "
      include(\"${PROJECT_SOURCE_DIR}/cmake/installed_manual_page.cmake\")
      pixreel_installed_manual_page(\"${out}.1\" \"${CMAKE_CURRENT_BINARY_DIR}/install/${program}.1\"
        \"${CMAKE_INSTALL_PREFIX}\" \"\${CMAKE_INSTALL_PREFIX}\" \"${arg_NAMED_FILES}\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
           TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/install/${program}.1\")
    ")
  else()
    install(FILES ${out}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES ${out}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endfunction()
