# A front end's manual page and bash completion script, written by the
# program itself from the rows that make its -h (its hidden flags "--man"
# and "--completion bash"), so neither can tell other flags than it does.
# Installed beside it: share/man/man1/PROGRAM.1 and
# share/bash-completion/completions/PROGRAM.
function(pixreel_flag_documents program)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${program})
  add_custom_command(OUTPUT ${out}.1 ${out}.bash
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_flag_documents.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/write_flag_documents.cmake
    COMMENT "Writing the manual page and the completion script of ${program}"
    VERBATIM)
  add_custom_target(${program}_documents ALL DEPENDS ${out}.1 ${out}.bash)
  install(FILES ${out}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${out}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endfunction()
