cmake_minimum_required(VERSION 3.20)
# cmake --install of BUILD into a throw-away prefix: the programs, their
# manual pages and completion scripts, and the desktop entry with an Exec
# line that names the installed window. WINDOW: whether it was built;
# BINDIR, MANDIR, DATADIR: GNUInstallDirs' folders (bin, share/man, share).
set(prefix ${PREFIX})
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} OUTPUT_QUIET
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(programs pixreel-cli)
if(WINDOW)
  list(APPEND programs pixreel)
endif()
foreach(program ${programs})
  foreach(path ${BINDIR}/${program} ${MANDIR}/man1/${program}.1
                ${DATADIR}/bash-completion/completions/${program})
    if(NOT EXISTS ${prefix}/${path})
      message(FATAL_ERROR "missing: ${path}")
    endif()
  endforeach()
endforeach()
if(WINDOW)
  file(STRINGS ${prefix}/${DATADIR}/applications/pixreel.desktop exec REGEX "^Exec=")
  if(NOT exec STREQUAL "Exec=${prefix}/${BINDIR}/pixreel")
    message(FATAL_ERROR "the desktop entry says ${exec}")
  endif()
endif()
file(REMOVE_RECURSE ${prefix})
