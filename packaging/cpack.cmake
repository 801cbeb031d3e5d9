# Read by cpack when it builds the package. Two builds of one commit must give
# the same bytes, so every time stamp in the package is SOURCE_DATE_EPOCH, the
# convention that dpkg and cpack follow: the caller's if set, else the last
# commit's time, else, outside a git checkout, the date of the newest
# changelog entry (which is where dpkg-buildpackage takes it from).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CMAKE_CURRENT_LIST_DIR}/.. log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR epoch STREQUAL "")
    file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog signoff REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" released "${signoff}")
    execute_process(COMMAND date -d "${released}" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  endif()
  if(NOT failed AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
