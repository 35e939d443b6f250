# Writes the options with which the program links and exports the
# core's functions that the scripting module calls: every symbol the module
# leaves undefined that the core's archives define.
#   -DNM=nm -DMODULE=vxscripting.so -DARCHIVES=libbase.a;libexpreval.a -DOUT=file
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${ARCHIVES}
  OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ARCHIVES}")
endif()
# POSIX format: "name type [value size]" per line; archive members add
# "archive[member]:" lines, which have no type and drop out.
string(REGEX MATCHALL "(^|\n)[^ \n]+ [TtDdBbRrVvWwUu]" defined_lines "${defined}")
set(core)
foreach(line IN LISTS defined_lines)
  string(REGEX REPLACE "^\n?([^ ]+) .*$" "\\1" name "${line}")
  list(APPEND core ${name})
endforeach()
list(REMOVE_DUPLICATES core)
string(JOIN ";" core_joined ${core})
set(core_joined ";${core_joined};")
string(REGEX MATCHALL "(^|\n)[^ \n]+ [Uw]" undefined_lines "${undefined}")
set(options "")
foreach(line IN LISTS undefined_lines)
  string(REGEX REPLACE "^\n?([^ @]+)(@[^ ]*)? .*$" "\\1" name "${line}")
  string(FIND "${core_joined}" ";${name};" found)
  if(NOT found EQUAL -1)
    string(APPEND options "-Wl,--undefined=${name}\n-Wl,--export-dynamic-symbol=${name}\n")
  endif()
endforeach()
if(options STREQUAL "")
  message(FATAL_ERROR "${MODULE} calls none of the core's functions: the export list would be empty")
endif()
file(WRITE ${OUT}.tmp "${options}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
