# What CMake makes of the project on Apple, seen on a machine without the
# macOS SDK: it configures with darwin.toolchain.cmake into BINARY and checks
# that no GTK, WebKitGTK or X11 was looked for, that the Cocoa shell and the
# macOS lock are built instead of the Linux ones, and the bundle's Info.plist.
#
#   cmake -DSOURCE=<repository> -DBINARY=<scratch folder> -P configure_check.cmake
if(NOT SOURCE OR NOT BINARY)
  message(FATAL_ERROR "SOURCE and BINARY are needed")
endif()
file(REMOVE_RECURSE ${BINARY})
# As the README has a Mac user configure: the options at their defaults, and
# the tests' and benchmarks' libraries not there (none is found for Darwin
# here), which must leave them out and not stop the build.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/macos_sdk/darwin.toolchain.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring for Apple failed:\n${out}")
endif()

set(failures "")
foreach(skipped "the tests are not built" "the benchmarks are not built")
  string(FIND "${out}" "${skipped}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  configure did not say that ${skipped}")
  endif()
endforeach()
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
foreach(module GTK X11 XSS XTST)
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

# The icon goes into Resources, and the bundle is signed ad hoc after the build.
file(READ ${BINARY}/app/CMakeFiles/quorvelin.dir/build.make rules)
string(FIND "${rules}" "Quorvelin.app/Contents/Resources/icon.icns" at)
expect_found(${at} "icon.icns not copied into Resources")
string(FIND "${rules}" "--force --sign - --timestamp=none" at)
expect_found(${at} "no ad hoc signature of Quorvelin.app")

# With an identity given, the bundle is signed with it instead.
set(signed ${BINARY}-signed)
file(REMOVE_RECURSE ${signed})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${signed}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/tests/macos_sdk/darwin.toolchain.cmake
          -DQUORVELIN_BUILD_TESTS=OFF -DQUORVELIN_BUILD_BENCH=OFF
          "-DQUORVELIN_SIGN_IDENTITY=Apple Development: Test Person (AB12CD34EF)"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  string(APPEND failures "\n  configuring with a signing identity failed:\n${out}")
else()
  file(READ ${signed}/app/CMakeFiles/quorvelin.dir/build.make rules)
  string(FIND "${rules}" "--sign \"Apple Development: Test Person (AB12CD34EF)\" --timestamp=none" at)
  expect_found(${at} "the given identity does not sign Quorvelin.app")
  string(FIND "${rules}" "--sign - " at)
  expect_equal(${at} -1 "where the identity's build signs ad hoc")
endif()
file(REMOVE_RECURSE ${signed})

if(failures)
  message(FATAL_ERROR "the Apple configuration is not as it should be:${failures}")
endif()
message(STATUS "the Apple configuration builds Quorvelin.app with the Cocoa shell and nothing of GTK or X11")
