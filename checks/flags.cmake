# Reads a source's compile command from the build's compile_commands.json
# and checks that each hardening flag is in force: the last argument of its
# family (-fX and -fno-X, -fX=V; -DX and -UX) must be the flag itself, as
# the compiler takes the last. For what the binary cannot show: stack-clash
# probes appear only in large frames, _GLIBCXX_ASSERTIONS and the fortify
# level leave no mark, and the CET notes need a C library built for them.
# Every flag not in force is named. BREAK, for the check's own tests, is an
# argument put after the command, as a caller's flag that wins would be.
# OBJECT is a regular expression for the object file that the command writes.
# usage: cmake -DCOMMANDS=FILE -DOBJECT=REGEX -DFLAGS=F1;F2... [-DBREAK=ARG] -P flags.cmake
file(READ "${COMMANDS}" json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
set(command "")
foreach(i RANGE ${last})
  string(JSON this GET "${json}" ${i} command)
  if(this MATCHES "-o ${OBJECT}( |$)")
    set(command "${this}")
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "flags.cmake: no compile command in ${COMMANDS} writes an object like ${OBJECT}")
endif()
separate_arguments(args UNIX_COMMAND "${command}")
list(APPEND args ${BREAK})

set(missing "")
foreach(flag IN LISTS FLAGS)
  if(flag MATCHES "^-fstack-protector")
    # One family of several names: -fstack-protector-all, -strong, ...
    set(family "^-f(no-)?stack-protector(-[a-z]+)?$")
  elseif(flag MATCHES "^-D([^=]+)")
    set(family "^-[DU]${CMAKE_MATCH_1}(=.*)?$")
  elseif(flag MATCHES "^-([fm])(no-)?([^=]+)")
    set(family "^-${CMAKE_MATCH_1}(no-)?${CMAKE_MATCH_3}(=.*)?$")
  else()
    message(FATAL_ERROR "flags.cmake: no family known for ${flag}")
  endif()
  set(in_force "")
  foreach(arg IN LISTS args)
    if(arg MATCHES "${family}")
      set(in_force "${arg}")
    endif()
  endforeach()
  if(in_force STREQUAL "")
    set(in_force none)
  endif()
  if(NOT in_force STREQUAL flag)
    list(APPEND missing "${flag} (in force: ${in_force})")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  # NOTICE, as FATAL_ERROR would wrap the line.
  message(NOTICE "flags.cmake: not compiled with ${missing}")
  message(FATAL_ERROR "flags.cmake: hardening not in force")
endif()
list(JOIN FLAGS " " flags)
message(STATUS "compiled with ${flags}")
