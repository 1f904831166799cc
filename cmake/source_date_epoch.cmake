# cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE -P source_date_epoch.cmake
#
# Writes the time of the commit being built (seconds since 1970, UTC) to FILE, and touches
# FILE only when that time changed, so a build of the same commit compiles nothing again.
# SOURCE_DATE_EPOCH in the environment wins (the usual way to give a build its date); a
# tree that is no checkout keeps the time it was first built at.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
    RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR epoch STREQUAL "")
    if(EXISTS ${OUTPUT})
      return()
    endif()
    message(STATUS "${SOURCE_DIR} is no git checkout: GetPluginInfo reports the time of this build")
    string(TIMESTAMP epoch "%s" UTC)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not \"${epoch}\"")
endif()
file(WRITE ${OUTPUT}.new "${epoch}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
