# Read at install time, by the install code of pixreel_flag_documents.

# Text as the manual pages write it (RoffText): a backslash as \e, a '-'
# that does not follow a letter or a digit as \-, and \& before a leading
# '.' or "'".
function(pixreel_roff_text text out_var)
  set(roff "")
  set(previous "")
  string(LENGTH "${text}" length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${text}" ${i} 1 c)
      if(c STREQUAL "\\")
        string(APPEND roff "\\e")
      elseif(c STREQUAL "-" AND NOT previous MATCHES "^[A-Za-z0-9]$")
        string(APPEND roff "\\-")
      else()
        string(APPEND roff "${c}")
      endif()
      set(previous "${c}")
    endforeach()
  endif()
  if(text MATCHES "^[.']")
    set(roff "\\&${roff}")
  endif()
  set(${out_var} "${roff}" PARENT_SCOPE)
endfunction()

# PAGE copied to OUT with each of FILES (paths relative to a prefix) that
# it names in an entry of FILES under the prefix FROM named under TO.
function(pixreel_installed_manual_page page out from to files)
  file(READ "${page}" text)
  foreach(path ${files})
    pixreel_roff_text("${from}/${path}" built)
    pixreel_roff_text("${to}/${path}" installed)
    string(REPLACE "\n.I ${built}\n" "\n.I ${installed}\n" text "${text}")
  endforeach()
  file(WRITE "${out}" "${text}")
endfunction()
