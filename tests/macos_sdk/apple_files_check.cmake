# Every file that CMake builds on Apple, tests and benchmarks included, as
# CMake itself lists them: the project is configured for Darwin with the tests
# and benchmarks on (their libraries taken from this machine, only so that
# their targets exist), and each file of the compile commands is checked like
# the hand-named ones, so that a new file cannot be missed.
#
#   cmake -DSOURCE=<repository> -DBINARY=<scratch> -DFLAGS=<flags file> -P apple_files_check.cmake
cmake_policy(SET CMP0057 NEW)
if(NOT SOURCE OR NOT BINARY OR NOT FLAGS)
  message(FATAL_ERROR "SOURCE, BINARY and FLAGS are needed")
endif()
include(${FLAGS})  # clang, architectures, objcxx_<arch>, apple_cxx_<arch>: what the check's CMakeLists knew

file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/macos_sdk/darwin.toolchain.cmake
          -DQUORVELIN_UNITY_BUILD=OFF -DCMAKE_OSX_ARCHITECTURES=x86_64 -DGTest_DIR=${gtest_dir} -Dbenchmark_DIR=${benchmark_dir}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring for Apple failed:\n${out}")
endif()

file(READ ${BINARY}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(files "")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  # Generated at build time (the page table): nothing of ours to read yet.
  string(FIND "${file}" "${BINARY}/" generated)
  if(NOT generated EQUAL 0 AND NOT "${file}" IN_LIST files)
    list(APPEND files "${file}")
    if(command MATCHES "-fno-objc-arc")
      set(arc_${i} -fno-objc-arc)
    else()
      set(arc_${i} -fobjc-arc)
    endif()
    set(index_${file} ${i})
    separate_arguments(words UNIX_COMMAND "${command}")
    # The file's own definitions (a test's data folder, say), and the system
    # it is built for where its target raises it (the tests that use
    # std::filesystem are built for 10.15).
    set(defines_${i} "")
    set(minimum_${i} "")
    foreach(word ${words})
      if(word MATCHES "^-D")
        list(APPEND defines_${i} "${word}")
      elseif(word MATCHES "^-mmacosx-version-min=(.+)$")
        set(minimum_${i} ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
endforeach()

set(failures "")
set(checked 0)
foreach(file ${files})
  set(i ${index_${file}})
  foreach(arch ${architectures})
    if(file MATCHES "\\.mm$")
      set(flags ${objcxx_${arch}} ${arc_${i}})
    else()
      set(flags ${apple_cxx_${arch}})
    endif()
    if(minimum_${i})
      set(raised "")
      foreach(flag ${flags})
        if(flag MATCHES "^--target=(.+-apple-macosx)([0-9.]+)$" AND minimum_${i} VERSION_GREATER CMAKE_MATCH_2)
          set(flag --target=${CMAKE_MATCH_1}${minimum_${i}})
        endif()
        list(APPEND raised "${flag}")
      endforeach()
      set(flags ${raised})
    endif()
    execute_process(COMMAND ${clang} ${common} ${flags} ${defines_${i}} ${file}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      string(APPEND failures "\n--- ${file} (${arch})\n${out}")
    endif()
  endforeach()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked LESS 30)
  string(APPEND failures "\nonly ${checked} files listed: the compile commands are not what CMake builds on Apple")
endif()
if(failures)
  message(FATAL_ERROR "files built on Apple that a Mac would refuse:${failures}")
endif()
message(STATUS "${checked} files built on Apple checked for ${architectures}")
