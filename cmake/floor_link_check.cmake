# The linker of a floor's link check (CMakeLists.txt, nublo_floor): runs the
# link command that follows "--" and, when it fails, says which floor calls
# a floor it may not use. The linker's own lines above name each call.
#
#   cmake -DFLOOR=console "-DUSES=base, system" -P floor_link_check.cmake -- LINK...

set(command)
set(in_command OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(in_command)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(in_command ON)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "floor_link_check.cmake: no link command after --")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR
          "src/${FLOOR}/ calls what only a floor it may not use defines (the undefined "
          "references above): src/${FLOOR}/ may call its own code and that of ${USES} "
          "alone (ARCHITECTURE.md, Floors). What it calls belongs on its floor or lower.")
endif()
