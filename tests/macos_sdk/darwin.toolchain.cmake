# Configures the Mac build on a machine without the macOS SDK, for the check
# of what CMake makes of it on Apple (configure_check.cmake). Nothing is built
# with it: clang is only asked to compile empty test files for a macOS target.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 17.0)
set(CMAKE_OSX_SYSROOT "/")
find_program(clang_c NAMES clang clang-14 REQUIRED)
find_program(clang_cxx NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_C_COMPILER ${clang_c})
set(CMAKE_CXX_COMPILER ${clang_cxx})
set(CMAKE_OBJCXX_COMPILER ${clang_cxx})
foreach(lang C CXX OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET x86_64-apple-macosx10.13)
endforeach()
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The Apple tools the build would run; here they only have to exist.
set(CMAKE_INSTALL_NAME_TOOL /bin/true)
set(CODESIGN /bin/true CACHE FILEPATH "")
# On macOS, POSIX threads are part of the C library (libSystem). The check
# that would find it compiles with this machine's C headers, which do not
# parse for a macOS target, so its answer is given.
set(CMAKE_HAVE_LIBC_PTHREAD 1 CACHE INTERNAL "POSIX threads are in the C library")
