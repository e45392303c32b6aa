# Checks that the DLL exports exactly the names of its .def file, and that it carries no
# JSON parser. Run with -DOBJDUMP=<objdump> -DDLL=<dll> -DDEF=<def file>.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
message(STATUS "exported by ${DLL}:\n${table}")
# Brackets would group list elements in CMake, so the rows lose them first:
# "[   0] vyn_webview_call_js" becomes "    0  vyn_webview_call_js".
string(REPLACE "[" " " rows "${table}")
string(REPLACE "]" " " rows "${rows}")
string(REGEX MATCHALL "[0-9]+ +[^ \t\n]+" exported "${rows}")
list(TRANSFORM exported REPLACE "^[0-9]+ +" "")

file(STRINGS ${DEF} lines REGEX "^ +vyn_webview_")
list(TRANSFORM lines STRIP)
list(SORT lines)
list(SORT exported)
list(LENGTH exported count)
if(NOT exported STREQUAL lines)
  message(FATAL_ERROR "the DLL exports ${count} names:\n${exported}\nexpected:\n${lines}")
endif()

# The symbol table of the unstripped DLL names every function linked in.
execute_process(COMMAND ${OBJDUMP} -t ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT symbols MATCHES "runVynWebview")
  message(FATAL_ERROR "no symbol table in ${DLL}: cannot tell whether it carries a parser")
endif()
if(symbols MATCHES "parse_next|JSON4Load")
  message(FATAL_ERROR "${DLL} carries the JSON parser")
endif()
message(STATUS "${count} exports as listed in ${DEF}; no JSON parser")
