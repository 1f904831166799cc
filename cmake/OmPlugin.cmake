# om_add_plugin(NAME SOURCES... [VEXA] [VEXA_TRACKER] [TEST])
#
# Builds one page plug-in. On Linux: NAME.so, a shared object that exports exactly Body and
# GetPluginInfo and needs nothing but the C library at run time. In the Windows build:
# NAME.dll, a 32-bit DLL whose module-definition file exports exactly Body (ordinal 1) and
# GetPluginInfo (ordinal 2) and that imports only KERNEL32.dll and msvcrt.dll. Both link
# the C++ runtime and libgcc statically.
#
# VEXA links the support library Vexa with its global objects (the memory manager
# "VexaMemManagerGlobal" and a metric manager), made when the plug-in is loaded and torn
# down when it is unloaded. VEXA_TRACKER implies VEXA and adds the block tracker "Global".
# TEST builds a plug-in for the tests only, into OM_TEST_PLUGIN_DIR instead of OM_PLUGIN_DIR.
function(om_add_plugin name)
  cmake_parse_arguments(PLUGIN "VEXA;VEXA_TRACKER;TEST" "" "SOURCES" ${ARGN})
  if(PLUGIN_TEST)
    set(output_dir ${OM_TEST_PLUGIN_DIR})
  else()
    set(output_dir ${OM_PLUGIN_DIR})
  endif()
  if(WIN32)
    add_library(${name} MODULE ${PLUGIN_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.def)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll" LIBRARY_OUTPUT_DIRECTORY ${output_dir})
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
  else()
    add_library(${name} MODULE ${PLUGIN_SOURCES})
    set_target_properties(${name} PROPERTIES
      PREFIX ""
      SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${output_dir}
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    target_link_options(${name} PRIVATE
      -static-libstdc++ -static-libgcc
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map
      -Wl,--as-needed)
    if(NOT OM_SANITIZE)
      # A plug-in must resolve every symbol itself or from the C library.
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PRIVATE om_framework)
  if(PLUGIN_VEXA OR PLUGIN_VEXA_TRACKER)
    target_link_libraries(${name} PRIVATE vexa vexa_globals_core)
  endif()
  if(PLUGIN_VEXA_TRACKER)
    target_link_libraries(${name} PRIVATE vexa_globals_tracker)
  endif()
  if(PLUGIN_TEST AND NOT WIN32)
    # A build directory from before test plug-ins had their own may still hold a copy.
    file(REMOVE ${OM_PLUGIN_DIR}/${name}.so)
  endif()
  set_property(GLOBAL APPEND PROPERTY OM_PLUGINS ${name})
endfunction()
