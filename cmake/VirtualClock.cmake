# hygrolet_on_virtual_clock(TARGET)
# Adds to TARGET its own copy of the measurement routine, built on the virtual
# clock of virtual_clock/: its sleeps take no time and its clock reads see
# virtual time, which the target's own GPIO calls advance. Call it from the
# directory that creates TARGET (source properties belong to a directory).
function(hygrolet_on_virtual_clock target)
  target_sources(${target} PRIVATE ${HYGROLET_ROUTINE_SOURCES}
                 ${PROJECT_SOURCE_DIR}/virtual_clock/virtual_clock.cpp)
  target_link_libraries(${target} PRIVATE hygrolet_chip_kernel)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/dht_clock.cpp PROPERTIES
    COMPILE_DEFINITIONS "usleep=virtual_usleep;clock_gettime=virtual_clock_gettime")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
endfunction()
