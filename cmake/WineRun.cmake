# vellicor_configure_wine_run(OUTPUT ROUTE WINE QEMU)
# Writes cmake/wine-run.in as the executable OUTPUT: Wine's prefix for the route beside it
# (OUTPUT's folder/wine-ROUTE), WINE the program it runs and QEMU qemu-i386-static for the
# emulated route (empty: i386 programs already go where they should, as in the test of
# the script itself).
function(vellicor_configure_wine_run output route wine qemu)
  get_filename_component(VELLICOR_WINE_RUN_DIR ${output} DIRECTORY)
  set(VELLICOR_WINE_ROUTE ${route})
  set(VELLICOR_WINE ${wine})
  set(VELLICOR_QEMU_I386 "${qemu}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-run.in ${output} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
endfunction()
