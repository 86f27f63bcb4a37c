# Puts an effect into one of Kdenlive's effect categories.
#
#   cmake -DTARGET=FILE [-DEFFECT=frei0r.vellicor] [-DGROUP=Stylize] [-DSOURCE=FILE]
#         -P category.cmake
#
# Kdenlive 22.12 takes its categories from the first kdenliveeffectscategory.rc in its
# data folders (~/.local/share/kdenlive, then kdenlive/ in each of $XDG_DATA_DIRS) and
# puts every effect that file does not list under "Misc"; an effect description cannot
# name a category. So TARGET, a folder searched before Kdenlive's own, gets a copy of
# Kdenlive's list with the effect added to GROUP (a new group when there is none).
# SOURCE is Kdenlive's list: by default the first one found in $XDG_DATA_DIRS that is
# not TARGET itself. Nothing is written when there is none, or when TARGET is Kdenlive's
# own file (installing into /usr would rewrite it). The copy is taken at install time:
# install again after Kdenlive is upgraded.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED TARGET)
  message(FATAL_ERROR "category.cmake: TARGET is not set")
endif()
if(NOT DEFINED EFFECT)
  set(EFFECT frei0r.vellicor)
endif()
if(NOT DEFINED GROUP)
  set(GROUP Stylize)
endif()
# Where TARGET ends up once installed, for comparing with Kdenlive's own file.
set(final "${TARGET}")
if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
  cmake_path(RELATIVE_PATH final BASE_DIRECTORY "$ENV{DESTDIR}" OUTPUT_VARIABLE inside)
  if(NOT inside MATCHES "^\\.\\.")
    set(final "/${inside}")
  endif()
endif()
cmake_path(NORMAL_PATH final)

if(NOT DEFINED SOURCE)
  set(dirs "$ENV{XDG_DATA_DIRS}")
  if(dirs STREQUAL "")
    set(dirs "/usr/local/share:/usr/share")
  endif()
  string(REPLACE ":" ";" dirs "${dirs}")
  foreach(dir IN LISTS dirs)
    set(candidate "${dir}/kdenlive/kdenliveeffectscategory.rc")
    cmake_path(NORMAL_PATH candidate)
    if(EXISTS "${candidate}" AND NOT candidate STREQUAL final)
      set(SOURCE "${candidate}")
      break()
    endif()
  endforeach()
endif()
if(NOT DEFINED SOURCE OR NOT EXISTS "${SOURCE}")
  message(STATUS "Kdenlive's effect categories not found (no Kdenlive installed?): ${EFFECT} "
                 "would stay under Misc in Kdenlive; install again once Kdenlive is installed")
  return()
endif()
set(source_path "${SOURCE}")
cmake_path(NORMAL_PATH source_path)
if(source_path STREQUAL final)
  message(STATUS "Not rewriting Kdenlive's own ${SOURCE}: ${EFFECT} stays under Misc in Kdenlive")
  return()
endif()

file(READ "${SOURCE}" rc)
set(title "<text>${GROUP}</text>")
string(FIND "${rc}" "${title}" at)
if(at LESS 0)
  # No such group: a new one, before the end of the list.
  string(FIND "${rc}" "</data>" end REVERSE)
  if(end LESS 0)
    message(FATAL_ERROR "category.cmake: ${SOURCE} is not a Kdenlive category list")
  endif()
  string(SUBSTRING "${rc}" 0 ${end} head)
  string(SUBSTRING "${rc}" ${end} -1 tail)
  set(rc "${head}<group list=\"${EFFECT}\">\n${title}\n</group>\n\n${tail}")
else()
  # The list attribute of the group that holds the title.
  string(SUBSTRING "${rc}" 0 ${at} head)
  string(FIND "${head}" "list=\"" open REVERSE)
  if(open LESS 0)
    message(FATAL_ERROR "category.cmake: the ${GROUP} group of ${SOURCE} has no list")
  endif()
  math(EXPR first "${open} + 6")
  string(SUBSTRING "${rc}" ${first} -1 rest)
  string(FIND "${rest}" "\"" length)
  string(SUBSTRING "${rest}" 0 ${length} members)
  string(REPLACE "," ";" effects "${members}")
  if(NOT EFFECT IN_LIST effects)
    string(SUBSTRING "${rc}" 0 ${first} before)
    string(SUBSTRING "${rest}" ${length} -1 after)
    if(members STREQUAL "")
      set(rc "${before}${EFFECT}${after}")
    else()
      set(rc "${before}${members},${EFFECT}${after}")
    endif()
  endif()
endif()

file(WRITE "${TARGET}" "${rc}")
message(STATUS "Kdenlive's effect categories from ${SOURCE}, with ${EFFECT} under ${GROUP}: ${TARGET}")
