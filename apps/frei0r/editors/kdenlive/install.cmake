# Kdenlive, looked up when `cmake --install` runs: whether it reads the effect description
# where the install put it, and its category list with the effect under Stylize (see
# category.cmake). Included by the install script, with
#   KDENLIVE_CATEGORY_SCRIPT  category.cmake
#
# Kdenlive 22.12 reads kdenlive/effects/ in each of its data folders: $XDG_DATA_HOME
# (~/.local/share), then each of $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset).

set(home_data "$ENV{XDG_DATA_HOME}")
if(home_data STREQUAL "" AND NOT "$ENV{HOME}" STREQUAL "")
  set(home_data "$ENV{HOME}/.local/share")
endif()
set(data_dirs "$ENV{XDG_DATA_DIRS}")
if(data_dirs STREQUAL "")
  set(data_dirs "/usr/local/share:/usr/share")
endif()
string(REPLACE ":" ";" data_dirs "${data_dirs}")
if(home_data)
  list(PREPEND data_dirs "${home_data}")
endif()

# Compared as normal paths without a trailing slash.
function(vellicor_plain_path in out)
  cmake_path(NORMAL_PATH in)
  string(REGEX REPLACE "(.)/$" "\\1" in "${in}")
  set(${out} "${in}" PARENT_SCOPE)
endfunction()

vellicor_plain_path("${CMAKE_INSTALL_PREFIX}/share" share)
set(read_here FALSE)
foreach(dir IN LISTS data_dirs)
  vellicor_plain_path("${dir}" dir)
  if(dir STREQUAL share)
    set(read_here TRUE)
  endif()
endforeach()
if(NOT read_here)
  list(JOIN data_dirs ", " looked)
  message(STATUS "Kdenlive reads effect descriptions from kdenlive/effects/ in ${looked} "
                 "only: copy ${share}/kdenlive/effects/frei0r_vellicor.xml to "
                 "~/.local/share/kdenlive/effects/, or add ${share} to XDG_DATA_DIRS")
endif()

set(category "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/kdenlive/kdenliveeffectscategory.rc")
execute_process(COMMAND "${CMAKE_COMMAND}" -DTARGET=${category}
                        -P "${KDENLIVE_CATEGORY_SCRIPT}" COMMAND_ERROR_IS_FATAL ANY)
if(EXISTS "${category}")
  # The manifest lists files as installed, without DESTDIR.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES
       "${CMAKE_INSTALL_PREFIX}/share/kdenlive/kdenliveeffectscategory.rc")
endif()
