# The links of the Mac build, resolved as ld64 resolves them: the objects that
# apple_files_check.cmake compiled for x86_64 are archived and linked as
# CMake's own rules for Darwin have them (archive members pulled on demand),
# by lld's Mach-O linker against a stub of the system. The stub holds every
# name the objects leave undefined except the program's own (those in its
# namespaces, listed from its sources), so that one of the program's names
# defined nowhere on Apple, or defined twice, fails the link as it would on a
# Mac. The frameworks' and libraries' own names are taken on trust: their
# declarations are checked, not their presence in a given system.
find_program(QUORVELIN_LD64 NAMES ld64.lld ld64.lld-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(QUORVELIN_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
find_program(QUORVELIN_CXXFILT NAMES llvm-cxxfilt llvm-cxxfilt-14 REQUIRED)

# The program's namespaces, from its own sources.
function(quorvelin_project_namespaces out)
  set(found "")
  foreach(folder app macos shell diag input linux tools bench tests/unit tests/support)
    file(GLOB_RECURSE sources ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp ${SOURCE}/${folder}/*.mm)
    foreach(source ${sources})
      file(STRINGS ${source} lines REGEX "^namespace [A-Za-z_][A-Za-z0-9_]* {")
      foreach(line ${lines})
        string(REGEX MATCH "^namespace ([A-Za-z_][A-Za-z0-9_]*)" _ "${line}")
        list(APPEND found ${CMAKE_MATCH_1})
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A stub of the system for the links: every name the objects leave undefined
# that is not the program's.
function(quorvelin_system_stub objects stub)
  quorvelin_project_namespaces(namespaces)
  string(REPLACE ";" "|" alternatives "${namespaces}")
  set(ours "	((vtable|typeinfo|typeinfo name|VTT|guard variable|construction vtable) for |(non-)?virtual thunk to )*(const )?(${alternatives})::")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "OURS=${ours}" sh -c "\"$0\" -u -j \"$@\" | grep -v ':$' | grep . | sort -u > \"${stub}.names\" &&
                   \"${QUORVELIN_CXXFILT}\" -_ < \"${stub}.names\" | paste \"${stub}.names\" - |
                   grep -Ev \"$OURS\" | cut -f1 > \"${stub}.system\""
            ${QUORVELIN_NM} ${objects}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the objects' undefined names could not be listed: ${errors}")
  endif()
  file(STRINGS ${stub}.system names)
  set(text "--- !tapi-tbd\ntbd-version: 4\ntargets: [ x86_64-macos ]\ninstall-name: /usr/lib/libSystem.B.dylib\n")
  string(APPEND text "exports:\n  - targets: [ x86_64-macos ]\n    symbols:\n      - 'dyld_stub_binder'\n")
  foreach(name ${names})
    string(APPEND text "      - '${name}'\n")
  endforeach()
  string(APPEND text "...\n")
  file(WRITE ${stub} "${text}")
endfunction()

# One link by lld as ld64 would make it: `status` 0 when it links, the
# linker's complaints in `text`.
function(quorvelin_link output inputs stub status_var text_var)
  execute_process(
    COMMAND ${QUORVELIN_LD64} -arch x86_64 -platform_version macos 10.13 10.13 -demangle -o ${output} ${inputs} ${stub}
    RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${status_var} ${status} PARENT_SCOPE)
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# The objects and archives of one of CMake's link lines (link.txt), as paths;
# what comes from outside the build (GoogleTest from this machine, the
# frameworks) is left to the stub.
function(quorvelin_link_inputs rules out_inputs out_output out_outside)
  file(STRINGS ${rules} lines)
  list(GET lines 0 line)
  get_filename_component(dir ${rules} DIRECTORY)  # <dir>/CMakeFiles/<target>.dir
  get_filename_component(dir ${dir} DIRECTORY)
  get_filename_component(dir ${dir} DIRECTORY)
  separate_arguments(words UNIX_COMMAND "${line}")
  set(inputs "")
  set(output "")
  set(outside FALSE)
  set(take FALSE)
  foreach(word ${words})
    if(take)
      set(output ${dir}/${word})
      set(take FALSE)
    elseif(word STREQUAL "-o")
      set(take TRUE)
    elseif(word MATCHES "\\.(o|a)$")
      if(NOT IS_ABSOLUTE ${word})
        set(word ${dir}/${word})
      endif()
      string(FIND "${word}" "${BINARY}/" inside)
      if(inside EQUAL 0)
        list(APPEND inputs ${word})
      else()
        set(outside TRUE)
      endif()
    endif()
  endforeach()
  set(${out_inputs} ${inputs} PARENT_SCOPE)
  set(${out_output} ${output} PARENT_SCOPE)
  set(${out_outside} ${outside} PARENT_SCOPE)
endfunction()

# Archives every static library as its rules do, then links each executable.
# LINK_FAULTS: "file|message" pairs, each a program of one file linked with
# the application's archives, which must fail the link with the message and
# link once corrected (compiled with QUORVELIN_FAULT_FIXED).
function(quorvelin_apple_links objects)
  file(GLOB_RECURSE link_rules ${BINARY}/*/link.txt)
  set(executables "")
  foreach(rules ${link_rules})
    file(STRINGS ${rules} lines)
    list(GET lines 0 first)
    get_filename_component(dir ${rules} DIRECTORY)
    get_filename_component(dir ${dir} DIRECTORY)
    get_filename_component(dir ${dir} DIRECTORY)
    if(first MATCHES "(^|/)llvm-ar(-[0-9]+)? " OR first MATCHES "(^|/)ar ")
      foreach(line ${lines})
        separate_arguments(words UNIX_COMMAND "${line}")
        execute_process(COMMAND ${words} WORKING_DIRECTORY ${dir} RESULT_VARIABLE status ERROR_VARIABLE errors)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR "archiving by ${rules} failed: ${errors}")
        endif()
      endforeach()
    elseif(first MATCHES " -o ")
      list(APPEND executables ${rules})
    endif()
  endforeach()

  set(stub ${BINARY}/system.tbd)
  quorvelin_system_stub("${objects}" ${stub})
  file(READ ${stub} text)
  string(REPLACE "      - 'dyld_stub_binder'\n" "      - 'dyld_stub_binder'\n      - '_main'\n" text "${text}")
  file(WRITE ${stub}.with_main "${text}")
  set(failures "")
  set(linked 0)
  set(app_archives "")
  foreach(rules ${executables})
    quorvelin_link_inputs(${rules} inputs output outside)
    # GoogleTest's main comes from this machine's library, left out here.
    set(link_stub ${stub})
    if(outside)
      set(link_stub ${stub}.with_main)
    endif()
    quorvelin_link(${output} "${inputs}" ${link_stub} status complaint)
    if(NOT status EQUAL 0)
      string(APPEND failures "\n--- ${output}\n${complaint}")
    endif()
    math(EXPR linked "${linked} + 1")
    if(output MATCHES "/Quorvelin\\.app/Contents/MacOS/Quorvelin$")
      foreach(input ${inputs})
        if(input MATCHES "\\.a$")
          list(APPEND app_archives ${input})
        endif()
      endforeach()
    endif()
  endforeach()
  if(NOT app_archives)
    string(APPEND failures "\nthe application's link was not found")
  endif()

  foreach(link_fault ${LINK_FAULTS})
    string(REPLACE "|" ";" fields "${link_fault}")
    list(GET fields 0 file)
    list(GET fields 1 message)
    get_filename_component(stem ${file} NAME_WE)
    foreach(variant fault corrected)
      set(object ${BINARY}/faults/${stem}_${variant}.o)
      set(defines "")
      if(variant STREQUAL "corrected")
        set(defines -DQUORVELIN_FAULT_FIXED)
      endif()
      file(MAKE_DIRECTORY ${BINARY}/faults)
      execute_process(COMMAND ${clang} ${common} ${apple_cxx_x86_64} ${defines} -c -o ${object} ${file}
                      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
      if(NOT status EQUAL 0)
        string(APPEND failures "\n--- the link fault ${stem} (${variant}) does not compile:\n${out}")
        continue()
      endif()
      quorvelin_system_stub("${objects};${object}" ${BINARY}/faults/${stem}_${variant}.tbd)
      quorvelin_link(${BINARY}/faults/${stem}_${variant} "${object};${app_archives}"
                     ${BINARY}/faults/${stem}_${variant}.tbd status complaint)
      if(variant STREQUAL "fault")
        string(FIND "${complaint}" "${message}" at)
        if(status EQUAL 0 OR at EQUAL -1)
          string(APPEND failures "\n--- the link fault ${stem} did not fail with \"${message}\":\n${complaint}")
        endif()
      elseif(NOT status EQUAL 0)
        string(APPEND failures "\n--- the link fault ${stem}, corrected, does not link:\n${complaint}")
      endif()
    endforeach()
  endforeach()

  if(linked LESS 2)
    string(APPEND failures "\nonly ${linked} executables linked: the link lines are not what CMake makes for Apple")
  endif()
  if(failures)
    message(FATAL_ERROR "links of the Mac build that ld64 would refuse:${failures}")
  endif()
  list(LENGTH LINK_FAULTS faults)
  message(STATUS "${linked} executables of the Mac build linked for x86_64; ${faults} link faults refused")
endfunction()
