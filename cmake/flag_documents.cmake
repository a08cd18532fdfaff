# A front end's manual page and bash completion script, written by the
# program itself from the rows that make its -h (its hidden flags "--man"
# and "--completion bash"), so neither can tell other flags than it does.
# Installed beside it: share/man/man1/PROGRAM.1 and
# share/bash-completion/completions/PROGRAM. A cross build runs the program
# through its CROSSCOMPILING_EMULATOR (CMAKE_CROSSCOMPILING_EMULATOR); with
# none, or with PIXREEL_BUILD_MANUALS off, neither is written nor installed.
function(pixreel_flag_documents program)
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
  install(FILES ${out}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${out}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endfunction()
