# Writes a header that refuses what only glibc has in files built on Apple:
# the names this machine's glibc headers declare only when _GNU_SOURCE is
# defined, and those of the headers only Linux has (epoll, inotify...), found
# by asking clang for the declarations of the headers once with _GNU_SOURCE
# and the Linux headers, and once with glibc's default (_DEFAULT_SOURCE,
# which holds POSIX and the BSD names a Mac has too) and the portable headers
# only. What the Mac's C library has as well, though glibc keeps it for
# _GNU_SOURCE, is let through (MAC_HAS).
#
#   cmake -DCLANG=<clang> -DTARGET=<glibc triple, x86_64-linux-gnu say> -DINCLUDES=<dirs;...> -DOUTPUT=<header> -P glibc_gnu_only.cmake
cmake_policy(SET CMP0057 NEW)
if(NOT CLANG OR NOT OUTPUT OR NOT INCLUDES)
  message(FATAL_ERROR "CLANG, INCLUDES and OUTPUT are needed")
endif()
# The C library's headers the program's files may open.
set(headers stdio.h stdlib.h string.h strings.h unistd.h fcntl.h errno.h time.h math.h ctype.h wchar.h
    locale.h signal.h pthread.h sched.h dlfcn.h dirent.h poll.h spawn.h termios.h netdb.h
    sys/types.h sys/stat.h sys/time.h sys/wait.h sys/mman.h sys/socket.h sys/uio.h sys/resource.h
    sys/select.h sys/ioctl.h sys/file.h sys/utsname.h)
# Headers a Mac does not have at all.
set(linux_headers sys/epoll.h sys/inotify.h sys/eventfd.h sys/signalfd.h sys/timerfd.h sys/prctl.h
    sys/auxv.h sys/sysinfo.h sys/sendfile.h sys/vfs.h sys/personality.h)
# In the Mac's C library too, from its manual pages: asprintf(3), memmem(3),
# strcasestr(3), environ(7), the _l functions of xlocale(3) that libc++ calls, and
# pthread_setname_np(3), whose other signature apple_libc.h declares.
set(MAC_HAS environ asprintf vasprintf memmem strcasestr strtod_l strtof_l strtold_l strtol_l strtoul_l
    strtoll_l strtoull_l pthread_setname_np pthread_getname_np)

set(source "")
foreach(header ${headers})
  string(APPEND source "#include <${header}>\n")
endforeach()
set(linux_source "${source}")
foreach(header ${linux_headers})
  string(APPEND linux_source "#include <${header}>\n")
endforeach()
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
set(include_flags "")
foreach(dir ${INCLUDES})
  list(APPEND include_flags -isystem ${dir})
endforeach()

# The names of the top-level functions and variables that clang sees.
function(declared_names out text)
  file(WRITE ${OUTPUT}.c "${text}")
  execute_process(
    COMMAND ${CLANG} -x c -std=gnu11 --target=${TARGET} -nostdinc ${include_flags} ${ARGN}
            -fsyntax-only -Xclang -ast-dump -fno-color-diagnostics ${OUTPUT}.c
    RESULT_VARIABLE status OUTPUT_FILE ${OUTPUT}.ast ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang could not read the C library's headers:\n${errors}")
  endif()
  file(STRINGS ${OUTPUT}.ast lines REGEX "^[|`]-(Function|Var)Decl ")
  set(names "")
  foreach(line ${lines})
    if(line MATCHES "^[|`]-(Function|Var)Decl 0x[0-9a-f]+ (prev 0x[0-9a-f]+ )?<[^>]*> [^ ]+ (used |referenced |implicit |invalid )*([A-Za-z_][A-Za-z0-9_]*) '")
      set(name ${CMAKE_MATCH_4})
      if(NOT name MATCHES "^_")
        list(APPEND names ${name})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

declared_names(gnu "${linux_source}" -D_GNU_SOURCE)
declared_names(default "${source}" -D_DEFAULT_SOURCE)
list(LENGTH default default_count)
if(default_count LESS 300)
  message(FATAL_ERROR "only ${default_count} names found in the C library's headers: the declarations were not read")
endif()
set(refused "")
foreach(name ${gnu})
  if(NOT name IN_LIST default AND NOT name IN_LIST MAC_HAS)
    list(APPEND refused ${name})
  endif()
endforeach()
list(SORT refused)
list(LENGTH refused count)
if(count LESS 50)
  message(FATAL_ERROR "only ${count} GNU extensions found: _GNU_SOURCE made no difference")
endif()

# Each is renamed past its declaration: a use of glibc's then names nothing
# ("use of undeclared identifier 'glibc_only_strchrnul'"), while a word that
# is only spelt the same (a variable called clone) is renamed throughout and
# compiles.
set(text "// Written by glibc_gnu_only.cmake: the ${count} names that glibc declares only for\n")
string(APPEND text "// _GNU_SOURCE or in headers only Linux has, which the Mac's C library does not\n")
string(APPEND text "// have. Declared first, so that only a use in the program's files is refused.\n")
string(APPEND text "#pragma once\n${linux_source}\n")
foreach(name ${refused})
  string(APPEND text "#define ${name} glibc_only_${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
file(REMOVE ${OUTPUT}.c ${OUTPUT}.ast)
