// The rows of om_bench on a generated site (omserver init-db --demo --accounts N): every
// plug-in's work request for one account over and over and for a random account each time.
#ifndef OM_BENCH_MANY_ACCOUNTS_H
#define OM_BENCH_MANY_ACCOUNTS_H

#include <string>

namespace omserver {
class Host;
class Plugin;
}  // namespace omserver

namespace ombench {

// The plug-in of the build's directory (OM_PLUGIN_DIR) or the path given, loaded once per
// program; exits when it cannot be loaded.
omserver::Plugin& LoadedPlugin(const std::string& path);
std::string SharedObjectPath(const std::string& name);

// Gives the host the game server the join rows ask for (rid 100, the service's own), unless
// it has one with that rid already.
void AddJoinServer(omserver::Host& host);

// Registers site/PLUGIN/REQUEST/one and .../random for every work request. The site is the
// one OM_BENCH_SITE names (its data directory; its store OM_STORE's when set), else a small
// site generated in a scratch directory (on OM_STORE's store when set: an empty one).
// With smoke, one iteration each.
void RegisterManyAccounts(bool smoke);

}  // namespace ombench

#endif
