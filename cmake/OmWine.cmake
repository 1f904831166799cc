# Wine for the Windows build: a prefix of the build's own (build/<preset>/wine-prefix),
# prepared once per build, and the script wine-run that runs a program of the build in it.
# wine-run is the build's cross-compiling emulator, so CTest and the discovery of the
# GoogleTest cases run the Windows test programs under Wine.
find_program(OM_WINE wine REQUIRED)
find_program(OM_WINESERVER wineserver REQUIRED)
set(OM_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# wineboot makes the prefix; waiting for the Wine server to end leaves it complete on disk.
add_custom_command(OUTPUT ${OM_WINE_PREFIX}/prepared.stamp
  COMMAND ${CMAKE_BINARY_DIR}/wine-run wineboot -i
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${OM_WINE_PREFIX} ${OM_WINESERVER} -w
  COMMAND ${CMAKE_COMMAND} -E touch ${OM_WINE_PREFIX}/prepared.stamp
  COMMENT "Preparing the Wine prefix ${OM_WINE_PREFIX}"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${OM_WINE_PREFIX}/prepared.stamp)
