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
#
# The Windows build also makes every DLL ready to hand over: the plug-ins that
# framework/plugin_versions.h names get a version resource (cmake/plugin_version.rc), the
# image carries no link time, and once linked the DLL is split into the stripped DLL and
# NAME.dll.debug beside it (cmake/split_debug.sh). GetPluginInfo's build date is the time
# of the commit being built in both builds (om_use_source_date).
include(${CMAKE_CURRENT_LIST_DIR}/OmVersions.cmake)

# The time of the commit being built, kept in a file that changes only with it: the
# compiler's SOURCE_DATE_EPOCH, so __DATE__ and __TIME__ of GetPluginInfo say when the
# sources were committed rather than when they were compiled, the same in every build.
set(OM_SOURCE_DATE_FILE ${CMAKE_BINARY_DIR}/source-date-epoch)
add_custom_target(om_source_date
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${OM_SOURCE_DATE_FILE}
          -P ${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake
  BYPRODUCTS ${OM_SOURCE_DATE_FILE}
  COMMENT "Reading the time of the commit being built"
  VERBATIM)

# Compiles TARGET (and the object libraries it is made of) with SOURCE_DATE_EPOCH from
# OM_SOURCE_DATE_FILE; the sources that define GetPluginInfo compile again when it changes.
function(om_use_source_date target)
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
    sh ${PROJECT_SOURCE_DIR}/cmake/with_source_date.sh ${OM_SOURCE_DATE_FILE})
  add_dependencies(${target} om_source_date)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<TARGET_OBJECTS:(.+)>$")
      om_use_source_date(${CMAKE_MATCH_1})
    elseif(source MATCHES "\\.cpp$")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
      file(STRINGS ${path} defines REGEX "^OM_DEFINE_GET_PLUGIN_INFO")
      if(defines)
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${OM_SOURCE_DATE_FILE})
      endif()
    endif()
  endforeach()
endfunction()

# The object windres makes of the version resource of the released plug-in NAME.
function(om_version_resource name out)
  find_program(OM_WINDRES NAMES ${CMAKE_RC_COMPILER} REQUIRED)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${OM_WINDRES} -I${PROJECT_SOURCE_DIR}/framework -DOM_PLUGIN=${name} -O coff
            -i ${PROJECT_SOURCE_DIR}/cmake/plugin_version.rc -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin_version.rc ${OM_VERSIONS_HEADER}
    COMMENT "Version resource of ${name}.dll"
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

function(om_add_plugin name)
  cmake_parse_arguments(PLUGIN "VEXA;VEXA_TRACKER;TEST" "" "SOURCES" ${ARGN})
  if(PLUGIN_TEST)
    set(output_dir ${OM_TEST_PLUGIN_DIR})
  else()
    set(output_dir ${OM_PLUGIN_DIR})
  endif()
  if(WIN32)
    set(resource "")
    if(name IN_LIST OM_RELEASE_PLUGINS)
      om_version_resource(${name} resource)
    endif()
    add_library(${name} MODULE ${PLUGIN_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.def ${resource})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll" LIBRARY_OUTPUT_DIRECTORY ${output_dir})
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined
      -Wl,--no-insert-timestamp)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/split_debug.sh)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/split_debug.sh ${CMAKE_OBJCOPY} $<TARGET_FILE:${name}>
      VERBATIM)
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
  om_use_source_date(${name})
  set_property(GLOBAL APPEND PROPERTY OM_PLUGINS ${name})
endfunction()
