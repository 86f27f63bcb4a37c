# The filter's metadata for MLT (melt, Kdenlive, Shotcut), where the MLT installed when
# `cmake --install` runs reads it. Included by the install script, with
#   MLT_YML         filter_frei0r.vellicor.yml
#   MLT_DATA_DIR    the folder given as VELLICOR_MLT_DATA_DIR, or empty
#   MLT_CONFIGURED  MLT's data folder as its pkg-config file named it at configure time
#                   (empty without MLT's development files)
#   MLT_LIST_SCRIPT not_thread_safe.cmake
#   MLT_ENTRIES     where to record the line added to MLT's list, for the uninstall
#
# MLT reads a filter's metadata from frei0r/ in its data folder and nowhere else (MLT_DATA
# replaces that folder, hiding MLT's own files): an install to /usr or /usr/local puts it
# there, outside the prefix; any other prefix keeps it inside and says where to copy it.

# MLT's data folder: the first of these holding MLT's frei0r/ (its lists of frei0r
# modules are there), or empty.
set(mlt_candidates "${MLT_CONFIGURED}")
find_program(mlt_pkg_config NAMES pkg-config NO_CACHE)
if(mlt_pkg_config)
  execute_process(COMMAND "${mlt_pkg_config}" --variable=mltdatadir mlt-framework-7
                  OUTPUT_VARIABLE mlt_now OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  list(APPEND mlt_candidates "${mlt_now}")
endif()
list(APPEND mlt_candidates /usr/share/mlt-7 /usr/local/share/mlt-7)
set(mlt_found "")
foreach(dir IN LISTS mlt_candidates)
  if(dir AND IS_DIRECTORY "${dir}/frei0r")
    set(mlt_found "${dir}")
    break()
  endif()
endforeach()
list(REMOVE_DUPLICATES mlt_candidates)
list(REMOVE_ITEM mlt_candidates "")
list(JOIN mlt_candidates ", " mlt_looked)

set(mlt_dir "${MLT_DATA_DIR}")
set(mlt_own_dir "${mlt_dir}")  # MLT's own folder, when the metadata goes there
if(NOT mlt_dir)
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/*$")
    set(mlt_dir "${mlt_found}")
    set(mlt_own_dir "${mlt_found}")
    if(NOT mlt_dir)
      set(mlt_dir /usr/share/mlt-7)
      message(STATUS "MLT not found (no frei0r/ in ${mlt_looked}): its metadata goes to "
                     "${mlt_dir}/frei0r, where Debian's MLT reads it; install again once "
                     "MLT is installed")
    endif()
  else()
    set(mlt_dir "${CMAKE_INSTALL_PREFIX}/share/mlt-7")
    if(mlt_found)
      set(mlt_own "${mlt_found}")
    else()
      set(mlt_own "MLT's data folder")
    endif()
    message(STATUS "MLT reads filter metadata from ${mlt_own}/frei0r only: copy "
                   "${mlt_dir}/frei0r/filter_frei0r.vellicor.yml there for named parameters, "
                   "and add a line vellicor to its not_thread_safe.txt for parallel renders")
  endif()
endif()
file(INSTALL DESTINATION "${mlt_dir}/frei0r" TYPE FILE FILES "${MLT_YML}")

# One instance for all the threads of a parallel render (see not_thread_safe.cmake): the
# module's line in MLT's own list, which belongs to MLT, so it is no file of the manifest
# (`xargs rm < install_manifest.txt` must not take MLT's list away); the uninstall target
# takes the line out again. Under DESTDIR the list is a copy of this system's.
file(WRITE "${MLT_ENTRIES}" "")
if(mlt_own_dir)
  set(mlt_list "${mlt_own_dir}/frei0r/not_thread_safe.txt")
  set(mlt_list_source "$ENV{DESTDIR}${mlt_list}")
  if(NOT EXISTS "${mlt_list_source}")
    set(mlt_list_source "${mlt_list}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DLIST=$ENV{DESTDIR}${mlt_list}"
                          "-DSOURCE=${mlt_list_source}" -P "${MLT_LIST_SCRIPT}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(APPEND "${MLT_ENTRIES}" "${mlt_list}\tvellicor\n")
endif()
