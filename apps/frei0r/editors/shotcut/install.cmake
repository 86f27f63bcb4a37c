# Puts the panel (meta.qml, ui.qml) into filters/vellicor/ of the qml folder of the Shotcut
# that is installed when `cmake --install` runs, which may have come after the build.
# Included by the install script, with
#   SHOTCUT_PANEL    the folder holding meta.qml and ui.qml
#   SHOTCUT_QML_DIR  Shotcut's qml folder as configured; empty: look for the Shotcut now
#
# Shotcut 22.12 lists the filters under <the folder of its program>/../share/shotcut/qml/
# filters and reads no other folder (its tarball has a launcher beside share/ as well).
# The Shotcut looked for is the one on PATH, else one in the prefix, else one in the
# places its packages and its tarball go; a folder counts only with a filters/ in it.

set(shotcut_places
    "${CMAKE_INSTALL_PREFIX}/bin" /usr/bin /usr/local/bin /opt/shotcut /opt/shotcut/bin
    /opt/Shotcut/Shotcut.app "$ENV{HOME}/Shotcut/Shotcut.app")
list(REMOVE_DUPLICATES shotcut_places)

# The qml folder beside `program`, or empty when it has no filters/.
function(vellicor_qml_beside program out)
  set(${out} "" PARENT_SCOPE)
  file(REAL_PATH "${program}" real)
  cmake_path(GET real PARENT_PATH bin)
  cmake_path(GET bin PARENT_PATH root)
  foreach(base IN ITEMS "${root}" "${bin}")
    if(IS_DIRECTORY "${base}/share/shotcut/qml/filters")
      set(${out} "${base}/share/shotcut/qml" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(qml "${SHOTCUT_QML_DIR}")
if(qml)
  if(NOT IS_ABSOLUTE "${qml}")
    set(qml "${CMAKE_INSTALL_PREFIX}/${qml}")
  endif()
  if(NOT IS_DIRECTORY "${qml}/filters")
    message(STATUS "Shotcut's qml folder as configured, ${qml}, has no filters/ yet: "
                   "the panel goes there all the same")
  endif()
else()
  set(programs)
  find_program(on_path NAMES shotcut NO_CACHE)
  if(on_path)
    list(APPEND programs "${on_path}")
  endif()
  foreach(place IN LISTS shotcut_places)
    if(EXISTS "${place}/shotcut" AND NOT IS_DIRECTORY "${place}/shotcut")
      list(APPEND programs "${place}/shotcut")
    endif()
  endforeach()
  foreach(program IN LISTS programs)
    vellicor_qml_beside("${program}" qml)
    if(qml)
      message(STATUS "Shotcut found: ${program} reads its filters from ${qml}/filters")
      break()
    endif()
  endforeach()
  if(NOT qml)
    set(qml "${CMAKE_INSTALL_PREFIX}/share/shotcut/qml")
    list(JOIN shotcut_places ", " looked)
    message(STATUS "Shotcut not found (no shotcut on PATH or in ${looked} with its "
                   "share/shotcut/qml/filters): its panel goes to ${qml}/filters/vellicor, "
                   "which only a Shotcut installed in ${CMAKE_INSTALL_PREFIX} reads. Install "
                   "again once Shotcut is installed, or name its qml folder with "
                   "-DVELLICOR_SHOTCUT_QML_DIR=.../share/shotcut/qml")
  endif()
endif()

file(INSTALL DESTINATION "${qml}/filters/vellicor" TYPE FILE
     FILES "${SHOTCUT_PANEL}/meta.qml" "${SHOTCUT_PANEL}/ui.qml")
