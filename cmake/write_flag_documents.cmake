cmake_minimum_required(VERSION 3.20)
# Runs PROGRAM --man into OUT.1 and PROGRAM --completion bash into OUT.bash,
# through EMULATOR (a command and its arguments) when one is given; a
# failing run leaves neither file behind.
foreach(pair "--man;1" "--completion bash;bash")
  list(GET pair 0 flags)
  list(GET pair 1 suffix)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${flags} OUTPUT_FILE ${OUT}.${suffix}.part
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUT}.${suffix}.part)
    message(FATAL_ERROR "${PROGRAM} ${flags} failed: ${status}")
  endif()
  file(RENAME ${OUT}.${suffix}.part ${OUT}.${suffix})
endforeach()
