# Fails unless the shared object OBJECT defines exactly the dynamic symbols
# listed in EXPECTED (a ;-list). Run with cmake -P.
execute_process(COMMAND ${NM} -D --defined-only ${OBJECT}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECT}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(defined)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND defined ${name})
endforeach()
list(SORT defined)
list(SORT EXPECTED)
if(NOT defined STREQUAL EXPECTED)
  message(FATAL_ERROR "${OBJECT} exports '${defined}', expected '${EXPECTED}'")
endif()
message(STATUS "exports: ${defined}")
