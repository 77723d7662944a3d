#pragma once
// The route table of the tessera router, registered as the last step of load.

namespace korvu::tessera {

struct Tessera;

// Registers the seven routes on `t.tessera`, in their fixed order. The handlers
// keep a reference to `t`.
void register_routes(Tessera& t);

}  // namespace korvu::tessera
