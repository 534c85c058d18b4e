# The choices of what answers the routine's GPIO calls and clock. Sets
# HYGROLET_GPIO_LAYER and HYGROLET_CLOCK_USED; the top level then links the
# chosen implementations through the interface target hygrolet_platform.
#
# HYGROLET_GPIO:
#   auto      libbcm2835 if the system's links into a shared object, else builtin
#   bcm2835   libbcm2835: the system's, or BCM2835_LIBRARY and BCM2835_INCLUDE_DIR
#             (a shared library, or a static archive built with -fPIC)
#   builtin   the module's own register layer (gpio/builtin/)
#   hygsim    the simulated board and sensor (hygsim/), for tests and demonstrations only
#
# HYGROLET_CLOCK, which clock and sleep the measurement routine calls:
#   system    the system's (clock/system/)
#   hygsim    the simulated board's (the default with HYGROLET_GPIO=hygsim), which
#             must then be linked: as the layer, or as BCM2835_LIBRARY behind
#             libbcm2835's header

set(HYGROLET_GPIO "auto" CACHE STRING "GPIO layer: auto, bcm2835, builtin or hygsim")
set_property(CACHE HYGROLET_GPIO PROPERTY STRINGS auto bcm2835 builtin hygsim)
set(HYGROLET_CLOCK "" CACHE STRING "Clock of the measurement routine: system or hygsim (default: hygsim with the hygsim layer)")

function(hygrolet_find_bcm2835)
  find_path(BCM2835_INCLUDE_DIR bcm2835.h)
  find_library(BCM2835_LIBRARY bcm2835)
endfunction()

# Whether libbcm2835 can be linked into a Python extension: the distribution's
# static archive is built without -fPIC and cannot.
function(hygrolet_bcm2835_links_shared result)
  include(CheckCSourceCompiles)
  set(CMAKE_REQUIRED_INCLUDES ${BCM2835_INCLUDE_DIR})
  set(CMAKE_REQUIRED_LIBRARIES ${BCM2835_LIBRARY})
  set(CMAKE_REQUIRED_FLAGS -fPIC)
  set(CMAKE_REQUIRED_LINK_OPTIONS -shared)
  set(CMAKE_REQUIRED_QUIET ON)
  unset(HYGROLET_BCM2835_LINKS_SHARED CACHE)
  check_c_source_compiles([[
    #include <bcm2835.h>
    int probe(void) {
        bcm2835_gpio_fsel(4, 1);
        bcm2835_gpio_write(4, 1);
        return bcm2835_init() + bcm2835_gpio_lev(4) + (bcm2835_regbase(BCM2835_REGBASE_GPIO) != 0);
    }]] HYGROLET_BCM2835_LINKS_SHARED)
  set(${result} ${HYGROLET_BCM2835_LINKS_SHARED} PARENT_SCOPE)
endfunction()

set(gpio_layer ${HYGROLET_GPIO})
if(gpio_layer STREQUAL "auto")
  hygrolet_find_bcm2835()
  if(NOT BCM2835_INCLUDE_DIR OR NOT BCM2835_LIBRARY)
    set(gpio_layer builtin)
    set(gpio_reason "no libbcm2835 found")
  else()
    hygrolet_bcm2835_links_shared(links)
    if(links)
      set(gpio_layer bcm2835)
      set(gpio_reason "${BCM2835_LIBRARY} links into a shared object")
    else()
      set(gpio_layer builtin)
      set(gpio_reason "${BCM2835_LIBRARY} cannot be linked into a shared object (not built with -fPIC)")
    endif()
  endif()
else()
  set(gpio_reason "HYGROLET_GPIO=${HYGROLET_GPIO}")
endif()

if(gpio_layer STREQUAL "hygsim")
  message(STATUS "GPIO layer: simulated board (${gpio_reason}); not for installing")
elseif(gpio_layer STREQUAL "bcm2835")
  hygrolet_find_bcm2835()
  if(NOT BCM2835_INCLUDE_DIR OR NOT BCM2835_LIBRARY)
    message(FATAL_ERROR "HYGROLET_GPIO=bcm2835: libbcm2835 not found; "
                        "set BCM2835_LIBRARY and BCM2835_INCLUDE_DIR")
  endif()
  message(STATUS "GPIO layer: libbcm2835 ${BCM2835_LIBRARY} (${gpio_reason})")
elseif(gpio_layer STREQUAL "builtin")
  message(STATUS "GPIO layer: built-in register layer (${gpio_reason})")
else()
  message(FATAL_ERROR "HYGROLET_GPIO must be auto, bcm2835, builtin or hygsim, not '${HYGROLET_GPIO}'")
endif()
set(HYGROLET_GPIO_LAYER ${gpio_layer})

set(HYGROLET_CLOCK_USED ${HYGROLET_CLOCK})
if(NOT HYGROLET_CLOCK_USED)
  if(gpio_layer STREQUAL "hygsim")
    set(HYGROLET_CLOCK_USED hygsim)
  else()
    set(HYGROLET_CLOCK_USED system)
  endif()
endif()
if(NOT HYGROLET_CLOCK_USED MATCHES "^(system|hygsim)$")
  message(FATAL_ERROR "HYGROLET_CLOCK must be system or hygsim, not '${HYGROLET_CLOCK}'")
endif()
if(HYGROLET_CLOCK_USED STREQUAL "system" AND gpio_layer STREQUAL "hygsim")
  message(FATAL_ERROR "HYGROLET_GPIO=hygsim: the simulated board answers the clock (HYGROLET_CLOCK=hygsim)")
endif()
if(HYGROLET_CLOCK_USED STREQUAL "hygsim" AND gpio_layer STREQUAL "builtin")
  message(FATAL_ERROR "HYGROLET_CLOCK=hygsim needs the simulated board linked: HYGROLET_GPIO=hygsim, "
                      "or bcm2835 with the board as BCM2835_LIBRARY")
endif()
message(STATUS "Routine's clock: ${HYGROLET_CLOCK_USED}")
