# Quorvelin.app is signed once everything is in it: a file put into the bundle
# after the signature breaks its seal (`codesign --verify --strict` reports a
# file added), and a signature made alongside a copy is a race in a parallel
# build. The project is configured for Darwin with Ninja, whose one graph
# holds every step of the build: each step that signs must have every file
# the build puts into the bundle among its inputs, as far back as they go,
# and the default build must sign.
#
#   cmake -DSOURCE=<repository> -DBINARY=<scratch folder> -P bundle_order_check.cmake
cmake_policy(SET CMP0057 NEW)
if(NOT SOURCE OR NOT BINARY)
  message(FATAL_ERROR "SOURCE and BINARY are needed")
endif()
find_program(ninja NAMES ninja ninja-build REQUIRED)
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -G Ninja -DCMAKE_MAKE_PROGRAM=${ninja} -S ${SOURCE} -B ${BINARY}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/macos_sdk/darwin.toolchain.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring for Apple failed:\n${out}")
endif()

function(ninja_lines out)
  execute_process(COMMAND ${ninja} -C ${BINARY} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ninja ${ARGN} failed: ${err}")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Every file the build makes, with the rule that makes it.
ninja_lines(targets -t targets all)
set(contents "")
set(signing "")
foreach(line ${targets})
  if(NOT line MATCHES "^(.+): ([A-Za-z0-9_]+)$")
    continue()
  endif()
  set(output "${CMAKE_MATCH_1}")
  set(rule "${CMAKE_MATCH_2}")
  if(rule STREQUAL "phony" OR output MATCHES "\\.o$")
    continue()
  endif()
  if(output MATCHES "/Quorvelin\\.app/")
    list(APPEND contents "${output}")
  endif()
  # The step's own command: a link's includes what runs after it.
  ninja_lines(command -t commands -s "${output}")
  if(command MATCHES "--sign ")
    list(APPEND signing "${output}")
  endif()
endforeach()

set(failures "")
list(LENGTH contents count)
if(count LESS 2)
  string(APPEND failures "\n  the build puts ${count} files into Quorvelin.app: not the executable and its icon")
endif()
if(NOT signing)
  string(APPEND failures "\n  no step of the build signs Quorvelin.app")
endif()
ninja_lines(default -t commands all)
string(FIND "${default}" "--sign " at)
if(at EQUAL -1)
  string(APPEND failures "\n  the default build does not sign Quorvelin.app")
endif()
foreach(step ${signing})
  ninja_lines(inputs -t inputs "${step}")
  foreach(content ${contents})
    if(NOT content STREQUAL step AND NOT "${content}" IN_LIST inputs)
      string(APPEND failures "\n  ${step} signs the bundle without waiting for ${content}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${BINARY})
if(failures)
  message(FATAL_ERROR "Quorvelin.app can be signed before it is whole:${failures}")
endif()
message(STATUS "Quorvelin.app is signed after its ${count} files are in place")
