# Names a frei0r module in MLT's list of modules that are not thread safe.
#
#   cmake -DLIST=FILE [-DSOURCE=FILE] [-DENTRY=vellicor] -P not_thread_safe.cmake
#
# MLT (7.12) reads <its data folder>/frei0r/not_thread_safe.txt, a line per module ("name",
# or "name=version" for the first version that is thread safe). A module it does not list
# gets an instance of its own on each of the threads of a parallel render (Shotcut's and
# Kdenlive's parallel processing, melt real_time=-N), and each instance paints its own
# painting from every Nth frame; a listed one gets one instance, its threads taking turns,
# and so one painting. LIST gets SOURCE (by default LIST itself, or nothing when there is
# none) with a line ENTRY added, unless a line names the module already.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LIST)
  message(FATAL_ERROR "not_thread_safe.cmake: LIST is not set")
endif()
if(NOT DEFINED ENTRY)
  set(ENTRY vellicor)
endif()
if(NOT DEFINED SOURCE)
  set(SOURCE "${LIST}")
endif()

set(text "")
if(EXISTS "${SOURCE}")
  file(READ "${SOURCE}" text)
endif()
if(text MATCHES "(^|\n)[ \t]*${ENTRY}[ \t]*(=[^\n]*)?(\n|$)")
  if(NOT SOURCE STREQUAL LIST)
    file(WRITE "${LIST}" "${text}")
  endif()
  message(STATUS "MLT's list of frei0r modules that are not thread safe names ${ENTRY}: ${LIST}")
  return()
endif()
if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()
file(WRITE "${LIST}" "${text}${ENTRY}\n")
message(STATUS "MLT's list of frei0r modules that are not thread safe, ${LIST}, names "
               "${ENTRY} now: a parallel render paints one painting, not one a thread. An "
               "upgrade of MLT brings its own list: install again after one")
