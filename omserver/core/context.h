// The per-request side of the host: the HostApi record handed to Body and the C++ state
// behind it. Every slot function finds its request through the record it is given.
#ifndef OM_OMSERVER_CORE_CONTEXT_H
#define OM_OMSERVER_CORE_CONTEXT_H

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/request.h"
#include "host_api.h"
#include "store/database.h"
#include "store/store.h"

namespace omserver {

class Host;
struct RequestState;

// What one group of slots keeps for the length of a request (open sessions, lent database
// handles, the services' request number). It lives until the request ends, so a handle a
// plug-in keeps after closing it still points at memory the host owns.
struct RequestPart {
  virtual ~RequestPart() = default;
  // The host's closing work after Body has returned: sessions left open are kept, database
  // handles left open are released; each notes what it found.
  virtual void finish(RequestState&) {}
};

// The groups that keep a part, in the order their closing work runs.
enum class PartOf : size_t { Sessions, Databases, Services, Count };

struct RequestState {
  RequestState(Host& host, const RequestSpec& incoming, RequestResult& result);
  ~RequestState();

  Host& host;
  const RequestSpec& incoming;
  RequestResult& result;

  // The group's part, made on first use.
  template <typename Part>
  Part& part(PartOf which) {
    auto& slot = parts_[static_cast<size_t>(which)];
    if (!slot) slot = std::make_unique<Part>();
    return static_cast<Part&>(*slot);
  }
  // A write of the host's state this request leaves for its end: once Body has returned and
  // each group has done its closing work, all of them run in one transaction, before the
  // reply leaves the host, so a request costs one commit however many outputs it keeps.
  // That commit is fast only when every write asked for it (sessions alone).
  void deferWrite(std::function<void(Database&)> write, Durability durability = Durability::Full);
  // Runs every group's closing work once Body has returned, then the deferred writes; once.
  void finishParts();

  // Notes a plug-in's misuse or a host-side failure; it is reported with the request.
  void log(const std::string& line);

  // Runs work that only reads the host's state while Body runs (the sessions a plug-in
  // opens) and returns its answer. Every such read of one request shares one read
  // transaction on one connection, so a request that opens a dozen sessions starts one
  // transaction, not a dozen. It sees the state as it was at the request's first read (the
  // request's own writes all wait for its end); the transaction ends before they run.
  bool readShared(const std::function<bool(Database&)>& work);

 private:
  Database& sharedReader();
  void endSharedRead() noexcept;

  std::optional<Store::Lease> reader_;
  std::optional<Transaction> readTransaction_;
  std::array<std::unique_ptr<RequestPart>, static_cast<size_t>(PartOf::Count)> parts_;
  std::vector<std::function<void(Database&)>> deferred_;
  Durability deferredDurability_ = Durability::Fast;  // Full once one deferred write needs it
  bool finished_ = false;
};

struct RequestContext {
  HostApi api;  // first, so a slot can go from the record to its request
  RequestState* state;
};
static_assert(std::is_standard_layout_v<RequestContext>);

inline RequestState& StateOf(HostApi* api) { return *reinterpret_cast<RequestContext*>(api)->state; }

}  // namespace omserver

#endif
