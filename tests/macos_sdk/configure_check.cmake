# What CMake makes of the project on Apple, seen on a machine without the
# macOS SDK: it configures with darwin.toolchain.cmake into BINARY and checks
# that no GTK, WebKitGTK or X11 was looked for, that the Cocoa shell and the
# macOS lock are built instead of the Linux ones, that the application is
# universal and links nothing from outside the system, and the bundle's
# Info.plist.
#
#   cmake -DSOURCE=<repository> -DBINARY=<scratch folder> -P configure_check.cmake
if(NOT SOURCE OR NOT BINARY)
  message(FATAL_ERROR "SOURCE and BINARY are needed")
endif()
file(REMOVE_RECURSE ${BINARY})
# As the README has a Mac user configure: the options at their defaults, a
# universal build, which leaves out the tests and benchmarks (Homebrew's
# libraries for them have one architecture).
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/macos_sdk/darwin.toolchain.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring for Apple failed:\n${out}")
endif()

set(failures "")
string(FIND "${out}" "A universal build leaves out the tests and benchmarks" at)
if(at EQUAL -1)
  string(APPEND failures "\n  configure did not say that the universal build leaves out the tests")
endif()
function(expect_equal actual expected what)
  if(NOT "${actual}" STREQUAL "${expected}")
    set(failures "${failures}\n  ${what} is '${actual}', not '${expected}'" PARENT_SCOPE)
  endif()
endfunction()
function(expect_found position what)
  if(position EQUAL -1)
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

file(READ ${BINARY}/CMakeCache.txt cache)
# Nothing from outside the system is even looked for: no GLib, no Brotli, no libcurl.
foreach(module GTK X11 XSS XTST GLIB BROTLI CURL)
  string(FIND "${cache}" "${module}_FOUND" at)
  expect_equal(${at} -1 "where the cache has ${module}_FOUND")
endforeach()
string(REGEX MATCH "CMAKE_OSX_DEPLOYMENT_TARGET:STRING=([0-9.]+)" _ "${cache}")
expect_equal("${CMAKE_MATCH_1}" 10.13 "the deployment target")

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target help OUTPUT_VARIABLE targets)
foreach(target quorvelin quorvelin_shell_cocoa quorvelin_macos quorvelin_app_macos)
  string(FIND "${targets}" "... ${target}\n" at)
  expect_found(${at} "no target ${target}")
endforeach()
foreach(target quorvelin_shell_gtk quorvelin_linux_lock quorvelin_macos_standin)
  string(FIND "${targets}" "... ${target}\n" at)
  expect_equal(${at} -1 "where the targets list ${target}")
endforeach()

set(plist ${BINARY}/app/Quorvelin.app/Contents/Info.plist)
if(NOT EXISTS ${plist})
  string(APPEND failures "\n  no ${plist}")
else()
  file(READ ${plist} info)
  foreach(pair "CFBundleIdentifier=app.quorvelin.desktop" "CFBundleExecutable=Quorvelin"
               "CFBundleName=Quorvelin" "LSMinimumSystemVersion=10.13" "CFBundleIconFile=icon.icns"
               "CFBundlePackageType=APPL" "NSPrincipalClass=NSApplication")
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 key)
    list(GET kv 1 value)
    string(REGEX MATCH "<key>${key}</key>[ \t\n]*<string>([^<]*)</string>" _ "${info}")
    expect_equal("${CMAKE_MATCH_1}" "${value}" ${key})
  endforeach()
  file(STRINGS ${SOURCE}/CMakeLists.txt version_line REGEX "^project\\(quorvelin VERSION ")
  string(REGEX MATCH "VERSION ([0-9.]+)" _ "${version_line}")
  set(version ${CMAKE_MATCH_1})
  foreach(key CFBundleShortVersionString CFBundleVersion)
    string(REGEX MATCH "<key>${key}</key>[ \t\n]*<string>([^<]*)</string>" _ "${info}")
    expect_equal("${CMAKE_MATCH_1}" "${version}" ${key})
  endforeach()
  string(REGEX MATCH "<key>NSHighResolutionCapable</key>[ \t\n]*<true/>" hidpi "${info}")
  if(NOT hidpi)
    string(APPEND failures "\n  not high-resolution capable")
  endif()
endif()

# Both architectures, and on the link line only our own libraries and the
# system's frameworks: no library path or -l from anywhere else.
file(READ ${BINARY}/app/CMakeFiles/quorvelin.dir/link.txt link)
foreach(arch arm64 x86_64)
  string(FIND "${link}" "-arch ${arch}" at)
  expect_found(${at} "the application is not built for ${arch}")
endforeach()
separate_arguments(words UNIX_COMMAND "${link}")
foreach(word ${words})
  set(outside FALSE)
  if(word MATCHES "^-l")
    set(outside TRUE)
  elseif(word MATCHES "\\.(a|dylib|so|tbd)$" AND IS_ABSOLUTE "${word}")
    string(FIND "${word}" "${BINARY}/" at)
    if(NOT at EQUAL 0)
      set(outside TRUE)
    endif()
  endif()
  if(outside)
    string(APPEND failures "\n  the application links ${word}, from outside the system")
  endif()
endforeach()
string(FIND "${link}" "-framework CoreFoundation" at)
expect_found(${at} "CoreFoundation is not linked")

# The icon goes into Resources, and the bundle is signed ad hoc by a step of
# its own once it is whole (bundle_order_check.cmake looks at the order).
file(READ ${BINARY}/app/CMakeFiles/quorvelin.dir/build.make rules)
string(FIND "${rules}" "Quorvelin.app/Contents/Resources/icon.icns" at)
expect_found(${at} "icon.icns not copied into Resources")
string(FIND "${rules}" "--sign" at)
expect_equal(${at} -1 "where the executable's own rules sign")
file(READ ${BINARY}/app/CMakeFiles/quorvelin_signed.dir/build.make rules)
string(FIND "${rules}" "--force --sign - --timestamp=none" at)
expect_found(${at} "no ad hoc signature of Quorvelin.app")

# With an identity given, the bundle is signed with it instead; and a build
# for one architecture whose test libraries are missing (none is found for
# Darwin here) leaves the tests out and goes on.
set(signed ${BINARY}-signed)
file(REMOVE_RECURSE ${signed})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${signed}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/macos_sdk/darwin.toolchain.cmake
          -DCMAKE_OSX_ARCHITECTURES=arm64
          "-DQUORVELIN_SIGN_IDENTITY=Apple Development: Test Person (AB12CD34EF)"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  string(APPEND failures "\n  configuring with a signing identity failed:\n${out}")
else()
  file(READ ${signed}/app/CMakeFiles/quorvelin_signed.dir/build.make rules)
  string(FIND "${rules}" "--sign \"Apple Development: Test Person (AB12CD34EF)\" --timestamp=none" at)
  expect_found(${at} "the given identity does not sign Quorvelin.app")
  string(FIND "${rules}" "--sign - " at)
  expect_equal(${at} -1 "where the identity's build signs ad hoc")
  foreach(skipped "the tests are not built" "the benchmarks are not built")
    string(FIND "${out}" "${skipped}" at)
    expect_found(${at} "configure for one architecture did not say that ${skipped}")
  endforeach()
endif()
file(REMOVE_RECURSE ${signed})

if(failures)
  message(FATAL_ERROR "the Apple configuration is not as it should be:${failures}")
endif()
message(STATUS "the Apple configuration builds Quorvelin.app with the Cocoa shell and nothing of GTK or X11")
