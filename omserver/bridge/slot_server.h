// Serving the slot calls of one Body that runs in a bridge process: each SlotCall is decoded
// by its slot's row of a table indexed by the slot's word, the real HostApi slot is called
// on the calling thread, and its answer written. Sessions and connections travel as small
// ids; the buffers lent to bound columns stay valid until the request ends.
//
// Depends on the host contract (host_api.h) and the C++ standard library only.
#ifndef OM_BRIDGE_SLOT_SERVER_H
#define OM_BRIDGE_SLOT_SERVER_H

#include <stdint.h>

#include <memory>

#include "host_api.h"
#include "protocol.h"

namespace ombridge {

class LentHandles;

class SlotServer {
 public:
  explicit SlotServer(HostApi* api);
  ~SlotServer();
  SlotServer(const SlotServer&) = delete;
  SlotServer& operator=(const SlotServer&) = delete;

  // Serves one kSlotCall (call stands after the message kind): calls the host's slot and
  // writes the answer's body. False when the call is damaged or names a slot the host does
  // not offer; the host's slot is not called then.
  bool serve(Reader& call, Writer& answer);

  // Whether calls of this word are decoded (the word of a slot of the record).
  static bool decodes(uint32_t word);

 private:
  HostApi* api_;
  std::unique_ptr<LentHandles> lent_;
};

}  // namespace ombridge

#endif  // OM_BRIDGE_SLOT_SERVER_H
