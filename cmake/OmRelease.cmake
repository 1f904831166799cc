# The release package of the Windows build: build/win32/release/OM_RELEASE_NAME.zip
# (orbitmere-plugins-VERSION-win32.zip) holding the released DLLs as they are stripped, their
# debug files, SHA256SUMS and README.txt, beside the folder it is made of, which the DLL
# runs of the tests load. Two builds of one commit give the same bytes: no time in a PE
# header (OmPlugin.cmake), build date from the commit, and a zip of fixed order, times and
# modes (cmake/release_package.sh). The debug information and __FILE__ name the source tree
# /orbitmere and the build directory /orbitmere/build wherever they are (a debugger is told
# where the sources are with gdb's "set substitute-path /orbitmere DIR"); the build map
# comes last, so it wins for a build directory inside the source tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/orbitmere
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/orbitmere/build)

set(OM_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)

# Defines the target om_release_package (part of the build) once the plug-ins are defined.
function(om_add_release_package)
  set(zip ${OM_RELEASE_DIR}/${OM_RELEASE_NAME}.zip)
  set(dlls "")
  set(OM_RELEASE_TABLE "")
  foreach(name IN LISTS OM_RELEASE_PLUGINS)
    if(NOT TARGET ${name})
      message(FATAL_ERROR "framework/plugin_versions.h names ${name}, which is no plug-in of the build")
    endif()
    list(APPEND dlls $<TARGET_FILE:${name}>)
    set(cell "${name}.dll                 ")
    string(SUBSTRING "${cell}" 0 18 cell)
    set(OM_RELEASE_TABLE "${OM_RELEASE_TABLE}  ${cell}${OM_VERSION_TEXT_${name}}  ${OM_ABOUT_${name}}\n")
  endforeach()
  string(REGEX REPLACE "\n$" "" OM_RELEASE_TABLE "${OM_RELEASE_TABLE}")
  # README.txt is for Windows: every line ends with CR LF, the table's lines too.
  file(READ ${PROJECT_SOURCE_DIR}/cmake/release_readme.txt.in readme)
  string(CONFIGURE "${readme}" readme @ONLY)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  set(written "")
  if(EXISTS ${OM_RELEASE_DIR}/README.txt)
    file(READ ${OM_RELEASE_DIR}/README.txt written)
  endif()
  if(NOT written STREQUAL readme)
    file(WRITE ${OM_RELEASE_DIR}/README.txt "${readme}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/release_readme.txt.in)
  add_custom_command(OUTPUT ${zip}
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/release_package.sh ${OM_RELEASE_DIR} ${OM_RELEASE_NAME}
            ${OM_SOURCE_DATE_FILE} ${OM_RELEASE_DIR}/README.txt ${dlls}
    DEPENDS ${OM_RELEASE_PLUGINS} ${OM_RELEASE_DIR}/README.txt ${OM_SOURCE_DATE_FILE}
            ${PROJECT_SOURCE_DIR}/cmake/release_package.sh
    COMMENT "Packing ${OM_RELEASE_NAME}.zip"
    VERBATIM)
  add_custom_target(om_release_package ALL DEPENDS ${zip})
  add_dependencies(om_release_package om_source_date)
endfunction()
