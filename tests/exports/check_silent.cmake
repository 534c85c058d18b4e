# Fails if any of the static libraries in LIBRARIES (a ;-list) calls a
# function that writes to the standard streams: the routine returns its
# errors as data and never prints. Run with cmake -P.
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${NM} --undefined-only ${library} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}")
  endif()
  string(REGEX MATCHALL
         " (printf|fprintf|vprintf|vfprintf|dprintf|puts|fputs|putchar|fputc|putc|perror|fwrite|__printf_chk|__fprintf_chk|__vfprintf_chk|__dprintf_chk|_ZSt4cout|_ZSt4cerr|_ZSt4clog|stdout|stderr)(@[^\n]*)?\n"
         writes "${listing}")
  if(writes)
    message(FATAL_ERROR "${library} calls ${writes}")
  endif()
  message(STATUS "silent: ${library}")
endforeach()
