# Debian's hardening (dpkg-buildflags) and the OpenSSF compiler-hardening
# guide's, added to grade_options for builds outside Debian. The caller's
# flags win: each is added only where they say nothing of it, so a
# packager's -D_FORTIFY_SOURCE=2 or -fno-stack-clash-protection stands.
# Each flag that a compiler may lack is added where the compiler takes it,
# for C and C++ alike, so that the benchmark's floor is built as grade is.
# What this build adds is checked against a list of the check's own
# (checks/flags.cmake), from the facts that hardening-CONFIG.cmake records.
include(CheckCompilerFlag)
include(CheckCXXSourceCompiles)

# Build type None, as debhelper configures it, means that the caller's
# flags are all the flags: grade adds none of its own. Said here alone, for
# the flags and their check alike.
set(grade_adds_hardening $<NOT:$<CONFIG:None>>)
# _FORTIFY_SOURCE needs the optimiser, so only the optimised builds get it.
set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(caller_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS_${build_type}} ${CMAKE_CXX_FLAGS_${build_type}}")
set(caller_link_flags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}}")

function(grade_harden flag caller_says)
  if(caller_flags MATCHES "${caller_says}")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "GRADE_CXX_TAKES${flag}" cxx)
  string(MAKE_C_IDENTIFIER "GRADE_C_TAKES${flag}" c)
  # clang only warns of a flag for another processor, as unused.
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_REQUIRED_FLAGS} -Werror")
  check_compiler_flag(CXX ${flag} ${cxx})
  check_compiler_flag(C ${flag} ${c})
  if(${cxx})
    target_compile_options(grade_options INTERFACE
      $<$<AND:${grade_adds_hardening},$<COMPILE_LANGUAGE:CXX>>:${flag}>)
  endif()
  if(${c})
    target_compile_options(grade_options INTERFACE
      $<$<AND:${grade_adds_hardening},$<COMPILE_LANGUAGE:C>>:${flag}>)
  endif()
endfunction()
grade_harden(-fstack-protector-strong "stack-protector")
grade_harden(-fstack-clash-protection "stack-clash")
# Intel CET on x86, BTI and PAC on arm64: each compiler takes only its own.
grade_harden(-fcf-protection=full "cf-protection")
grade_harden(-mbranch-protection=standard "branch-protection")
# GCC 13 and clang 16 on.
grade_harden(-fstrict-flex-arrays=3 "strict-flex-arrays")
if(NOT caller_flags MATCHES "format-security")
  target_compile_options(grade_options INTERFACE $<${grade_adds_hardening}:-Werror=format-security>)
endif()
# Level 3 where the compiler and the C library reach it (GCC 12 and clang
# 9 with glibc 2.34 on), else 2; a compiler's own default is replaced.
if(NOT caller_flags MATCHES "_FORTIFY_SOURCE")
  block(PROPAGATE GRADE_FORTIFY_3)
    # In this order: CMake would put definitions before the -U.
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    check_cxx_source_compiles([[
#include <cstdio>
#if !defined __USE_FORTIFY_LEVEL || __USE_FORTIFY_LEVEL < 3
#error fortify level 3 not reached
#endif
int main() { return 0; }
]] GRADE_FORTIFY_3)
  endblock()
  set(fortify_level 2)
  if(GRADE_FORTIFY_3)
    set(fortify_level 3)
  endif()
  set(fortified $<AND:${grade_adds_hardening},${optimised}>)
  target_compile_options(grade_options INTERFACE
    $<${fortified}:-U_FORTIFY_SOURCE> $<${fortified}:-D_FORTIFY_SOURCE=${fortify_level}>)
endif()
# libstdc++'s checks of bounds and preconditions; libc++ ignores it.
if(NOT caller_flags MATCHES "_GLIBCXX_ASSERTIONS")
  target_compile_options(grade_options INTERFACE
    $<$<AND:${grade_adds_hardening},$<COMPILE_LANGUAGE:CXX>>:-D_GLIBCXX_ASSERTIONS>)
endif()
if(NOT caller_link_flags MATCHES "relro")
  target_link_options(grade_options INTERFACE $<${grade_adds_hardening}:-Wl,-z,relro>)
endif()
if(NOT caller_link_flags MATCHES "-z,(lazy|now)")
  target_link_options(grade_options INTERFACE $<${grade_adds_hardening}:-Wl,-z,now>)
endif()
if(NOT caller_link_flags MATCHES "execstack")
  check_linker_flag(CXX -Wl,-z,noexecstack GRADE_LINKS_NOEXECSTACK)
  if(GRADE_LINKS_NOEXECSTACK)
    target_link_options(grade_options INTERFACE $<${grade_adds_hardening}:-Wl,-z,noexecstack>)
  endif()
endif()

# For the check: whether this configuration adds hardening, the caller's
# flags, and the compiler, as configure found them.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/hardening-$<CONFIG>.cmake CONTENT "\
set(ADDS $<BOOL:${grade_adds_hardening}>)
set(CALLER [==[${caller_flags}]==])
set(COMPILER [==[${CMAKE_CXX_COMPILER}]==])
")
