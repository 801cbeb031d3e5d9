# Checks that a source's compile command, from the build's
# compile_commands.json, holds the hardening that this check expects, for
# what the binary cannot show: stack-clash probes appear only in large
# frames, _GLIBCXX_ASSERTIONS and the fortify level leave no mark, and the
# CET notes need a C library built for them. The expectation is the
# check's own, never read from the code that adds the flags:
#  - Debian's set, where dpkg-buildflags is given: what hardening=+all adds
#    to the compile flags of this release and architecture (DEB_HOST_ARCH
#    from the environment, as dpkg-buildflags takes it);
#  - where the build adds hardening of its own, the OpenSSF compiler-
#    hardening guide's, listed below, each where the compiler takes it;
#    over Debian's where both name one flag;
#  - but a flag of which the caller's own flags say anything is theirs.
# The build's facts (FACTS, hardening-CONFIG.cmake) say whether it adds
# hardening, what the caller's flags were, and the compiler. A flag is in
# force if the last argument of its family (-fX and -fno-X, -fX=V; -DX and
# -UX) is the flag itself, as the compiler takes the last. Every flag not
# in force is named. With SELF_TEST, each expected flag is then dropped
# from the command, and then overridden by a weaker one put after it, as a
# caller's flag that wins would be: each of these must be named.
# OBJECT is a regular expression for the object file that the command
# writes: grade's own, unless named.
# usage: cmake -DCOMMANDS=FILE [-DOBJECT=REGEX] -DFACTS=FILE [-DDPKG_BUILDFLAGS=PATH]
#          [-DSELF_TEST=ON] -P flags.cmake
cmake_minimum_required(VERSION 3.25)
include("${FACTS}")
if(NOT DEFINED OBJECT)
  set(OBJECT "CMakeFiles/grade_object\\.dir/main\\.cpp\\.o")
endif()

# The guide's flags for C++, each with where it applies; a flag applies
# only where the compiler takes it, too.
#   -fstack-protector-strong       everywhere
#   -fstack-clash-protection       GCC 8, clang 11, on the processors they name
#   -fcf-protection=full           x86 (Intel CET)
#   -mbranch-protection=standard   arm64 (BTI and PAC)
#   -fstrict-flex-arrays=3         GCC 13, clang 16
#   -Werror=format-security        everywhere
#   -D_FORTIFY_SOURCE=3            where the C library reaches level 3, else 2;
#                                  only when optimising
#   -D_GLIBCXX_ASSERTIONS          C++
set(guide -fstack-protector-strong -fstack-clash-protection -fcf-protection=full
  -mbranch-protection=standard -fstrict-flex-arrays=3 -Werror=format-security)

function(fail)
  # NOTICE, as FATAL_ERROR would wrap the line.
  message(NOTICE "flags.cmake: ${ARGN}")
  message(FATAL_ERROR "flags.cmake: failed, as the line above says")
endfunction()

# family FLAG VAR: the regular expression for the arguments that set what
# FLAG sets.
function(family flag var)
  if(flag MATCHES "^-fstack-protector")
    # One family of several names: -fstack-protector-all, -strong, ...
    set(re "^-f(no-)?stack-protector(-[a-z]+)?$")
  elseif(flag MATCHES "^-D([^=]+)")
    set(re "^-[DU]${CMAKE_MATCH_1}(=.*)?$")
  elseif(flag MATCHES "^-W(error=)?([^=]+)$")
    set(re "^-W(no-)?(error=)?${CMAKE_MATCH_2}(=.*)?$")
  elseif(flag MATCHES "^-([fm])(no-)?([^=]+)")
    set(re "^-${CMAKE_MATCH_1}(no-)?${CMAKE_MATCH_3}(=.*)?$")
  else()
    fail("no family known for ${flag}")
  endif()
  set(${var} "${re}" PARENT_SCOPE)
endfunction()

# last FAMILY VAR ARG...: the last of ARGs in FAMILY, or none.
function(last re var)
  set(found none)
  foreach(arg IN LISTS ARGN)
    if(arg MATCHES "${re}")
      set(found "${arg}")
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

# The command.
file(READ "${COMMANDS}" json)
string(JSON count LENGTH "${json}")
math(EXPR end "${count} - 1")
set(command "")
foreach(i RANGE ${end})
  string(JSON this GET "${json}" ${i} command)
  if(this MATCHES "-o ${OBJECT}( |$)")
    set(command "${this}")
    break()
  endif()
endforeach()
if(command STREQUAL "")
  fail("no compile command in ${COMMANDS} writes an object like ${OBJECT}")
endif()
separate_arguments(args UNIX_COMMAND "${command}")

# takes VAR ARG...: whether the compiler compiles a program with ARGs, and
# no warning.
get_filename_component(probe_dir "${COMMANDS}" DIRECTORY)
set(probe_dir "${probe_dir}/CMakeFiles/flags-probe")
file(MAKE_DIRECTORY "${probe_dir}")
file(WRITE "${probe_dir}/probe.cpp" [[
#include <cstdio>
#if defined WANT_FORTIFY && (!defined __USE_FORTIFY_LEVEL || __USE_FORTIFY_LEVEL < WANT_FORTIFY)
#error fortify level not reached
#endif
int main() { std::puts("probe"); }
]])
function(takes var)
  execute_process(COMMAND "${COMPILER}" -Werror ${ARGN} -c "${probe_dir}/probe.cpp" -o "${probe_dir}/probe.o"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

# The expectation, Debian's first.
set(expected "")
if(DPKG_BUILDFLAGS)
  set(with "")
  set(without "")
  foreach(option +all -all)
    set(got "")
    foreach(kind CPPFLAGS CXXFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${option}
          "${DPKG_BUILDFLAGS}" --get ${kind}
        OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        fail("${DPKG_BUILDFLAGS} --get ${kind} failed")
      endif()
      separate_arguments(out UNIX_COMMAND "${out}")
      list(APPEND got ${out})
    endforeach()
    if(option STREQUAL "+all")
      set(with ${got})
    else()
      set(without ${got})
    endif()
  endforeach()
  foreach(flag IN LISTS with)
    if(NOT flag IN_LIST without)
      list(APPEND expected "${flag}")
    endif()
  endforeach()
  if(NOT expected)
    fail("${DPKG_BUILDFLAGS} adds no hardening flag with hardening=+all")
  endif()
endif()

# expect FLAG: FLAG in place of any of its family that is expected.
macro(expect flag)
  family("${flag}" re)
  list(FILTER expected EXCLUDE REGEX "${re}")
  list(APPEND expected "${flag}")
endmacro()
if(ADDS)
  foreach(flag IN LISTS guide)
    takes(taken ${flag})
    if(taken)
      expect(${flag})
    endif()
  endforeach()
  takes(level_3 -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -DWANT_FORTIFY=3)
  if(level_3)
    expect(-D_FORTIFY_SOURCE=3)
  else()
    expect(-D_FORTIFY_SOURCE=2)
  endif()
  expect(-D_GLIBCXX_ASSERTIONS)
endif()

# The caller's say; the fortify level only where the command optimises.
separate_arguments(caller UNIX_COMMAND "${CALLER}")
last("^-O" optimise ${args})
set(kept "")
foreach(flag IN LISTS expected)
  family("${flag}" re)
  last("${re}" said ${caller})
  if(NOT said STREQUAL "none")
    set(flag "${said}")
  endif()
  if(flag MATCHES "^-D_FORTIFY_SOURCE" AND optimise MATCHES "^(none|-O0)$")
    continue()
  endif()
  list(APPEND kept "${flag}")
endforeach()
set(expected ${kept})
if(NOT expected)
  fail("nothing to expect: the build adds no hardening of its own, and no dpkg-buildflags was given")
endif()

# missing VAR ARG...: each expected flag that ARGs do not hold in force.
function(missing var)
  set(found "")
  foreach(flag IN LISTS expected)
    family("${flag}" re)
    last("${re}" in_force ${ARGN})
    # -Wformat holds at any level but 0.
    if(flag STREQUAL "-Wformat" AND in_force MATCHES "^-Wformat(=[1-9][0-9]*)?$")
      continue()
    endif()
    if(NOT in_force STREQUAL flag)
      list(APPEND found "${flag} (in force: ${in_force})")
    endif()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

missing(lacking ${args})
if(lacking)
  list(JOIN lacking ", " lacking)
  fail("not compiled with ${lacking}")
endif()

if(SELF_TEST)
  # weaker FLAG VAR: a flag that undoes FLAG, or lowers its level.
  function(weaker flag var)
    if(flag MATCHES "^-fstack-protector")
      set(w -fno-stack-protector)
    elseif(flag MATCHES "^-D([^=]+)=([1-9][0-9]*)$")
      math(EXPR lower "${CMAKE_MATCH_2} - 1")
      set(w "-D${CMAKE_MATCH_1}=${lower}")
    elseif(flag MATCHES "^-D([^=]+)")
      set(w "-U${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^-Werror=(.*)")
      set(w "-Wno-error=${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^-W(.*)")
      set(w "-Wno-${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^(-[fm][^=]+)=([1-9][0-9]*)$")
      math(EXPR lower "${CMAKE_MATCH_2} - 1")
      set(w "${CMAKE_MATCH_1}=${lower}")
    elseif(flag MATCHES "^(-[fm][^=]+)=")
      set(w "${CMAKE_MATCH_1}=none")
    elseif(flag MATCHES "^-([fm])(.*)")
      set(w "-${CMAKE_MATCH_1}no-${CMAKE_MATCH_2}")
    endif()
    set(${var} "${w}" PARENT_SCOPE)
  endfunction()
  set(escaped "")
  foreach(flag IN LISTS expected)
    set(dropped ${args})
    list(REMOVE_ITEM dropped "${flag}")
    weaker("${flag}" w)
    # A drop weakens nothing where another flag of its family stays, as
    # -Wformat=2 holds the caller's -Wformat; and -Wformat=2 holds -Wformat
    # without naming it, so there is nothing to drop.
    family("${flag}" re)
    last("${re}" still ${dropped})
    set(mutants overridden)
    if(flag IN_LIST args AND still STREQUAL "none")
      set(mutants dropped overridden)
    endif()
    foreach(mutant IN LISTS mutants)
      set(mutated ${dropped})
      if(mutant STREQUAL "overridden")
        set(mutated ${args} "${w}")
      endif()
      missing(lacking ${mutated})
      set(named OFF)
      foreach(line IN LISTS lacking)
        if(line MATCHES "^([^ ]+) " AND CMAKE_MATCH_1 STREQUAL flag)
          set(named ON)
        endif()
      endforeach()
      if(NOT named)
        list(APPEND escaped "${flag} ${mutant}")
      endif()
    endforeach()
  endforeach()
  if(escaped)
    list(JOIN escaped ", " escaped)
    fail("the check missed: ${escaped}")
  endif()
  list(JOIN expected " " flags)
  message(STATUS "finds each of ${flags} dropped, and overridden by a weaker flag")
  return()
endif()
list(JOIN expected " " flags)
message(STATUS "compiled with ${flags}")
