// The versions of the five plug-ins, in one place. GetPluginInfo reports them
// (OM_VERSION_FORMAT), every Windows DLL carries them in its version resource
// (cmake/plugin_version.rc), and the release package is named after OM_RELEASE_VERSION
// (cmake/OmRelease.cmake reads this file). windres reads it as well, so it holds macros
// only, one plug-in a line.
#ifndef OM_FRAMEWORK_PLUGIN_VERSIONS_H
#define OM_FRAMEWORK_PLUGIN_VERSIONS_H

// The release of the five DLLs as the operators receive them together: the package's
// version and every DLL's product version. Raise it for every package that is handed over.
#define OM_RELEASE_VERSION 1, 0, 0

// The build letter that fills the version format of every plug-in.
#define OM_BUILD_LETTER "r"

// Each plug-in's own version (major, minor, patch) and what it is (the DLL's description).
#define OM_VERSION_OMAccount 0, 0, 2
#define OM_VERSION_OMCharacter 0, 0, 2
#define OM_VERSION_OMJoin 0, 0, 1
#define OM_VERSION_OMHost 0, 0, 1
#define OM_VERSION_OMPrepare 0, 0, 1
#define OM_ABOUT_OMAccount "Orbitmere account pages"
#define OM_ABOUT_OMCharacter "Orbitmere player pages"
#define OM_ABOUT_OMJoin "Orbitmere game server joining and waiting lines"
#define OM_ABOUT_OMHost "Orbitmere hand-off of a visitor who hosts a game"
#define OM_ABOUT_OMPrepare "Orbitmere launch preparation"

#define OM_TEXT_(x) #x
#define OM_TEXT(x) OM_TEXT_(x)
#define OM_JOIN_(a, b) a##b
#define OM_JOIN(a, b) OM_JOIN_(a, b)
#define OM_DOTTED_(major, minor, patch) OM_TEXT(major) "." OM_TEXT(minor) "." OM_TEXT(patch)
// "0.0.2" of a version list such as OM_VERSION_OMAccount.
#define OM_DOTTED(version) OM_DOTTED_(version)

// The version format GetPluginInfo of the plug-in NAME fills with the build letter:
// "0.0.2%s(.NET)" for OMAccount.
#define OM_VERSION_FORMAT(name) OM_DOTTED(OM_JOIN(OM_VERSION_, name)) "%s(.NET)"
// The text GetPluginInfo of NAME reports, "0.0.2r(.NET)": the DLL's FileVersion.
#define OM_VERSION_TEXT(name) OM_DOTTED(OM_JOIN(OM_VERSION_, name)) OM_BUILD_LETTER "(.NET)"

#endif  // OM_FRAMEWORK_PLUGIN_VERSIONS_H
