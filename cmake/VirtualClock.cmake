# hygrolet_on_virtual_clock(TARGET [SIMULATOR_SOURCES...])
# Adds to TARGET its own copy of the measurement routine, and of any simulator
# sources given, built on the virtual clock of harness/: their sleeps take no
# time and their clock reads see virtual time. Call it from the directory that
# creates TARGET (source properties belong to a directory).
function(hygrolet_on_virtual_clock target)
  set(on_clock ${PROJECT_SOURCE_DIR}/src/dht_read.cpp ${ARGN})
  target_sources(${target} PRIVATE ${on_clock} ${PROJECT_SOURCE_DIR}/harness/virtual_clock.cpp)
  set_source_files_properties(${on_clock} PROPERTIES
    COMPILE_DEFINITIONS "usleep=virtual_usleep;clock_gettime=virtual_clock_gettime")
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/gpio ${PROJECT_SOURCE_DIR}/harness
    ${PROJECT_SOURCE_DIR}/sim)
endfunction()
