#pragma once
// Whether the caller of a request still holds its connection, asked of the
// connection's socket without waiting and without reading anything away.
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace korvu::host {

// True when the peer of the connected socket `fd` has closed it (end of
// stream, a reset, a broken pipe). Bytes waiting to be read (the next,
// pipelined request) or none yet mean it is still there.
bool peer_closed(int fd);

// A Request::caller_gone_probe over `socket`. The server holds what
// `socket` points into for the whole exchange and lets it go when the answer
// is written: after that the caller counts as gone. Call it on the
// connection's strand, where the socket is used and closed.
std::function<bool()> caller_gone_probe(std::weak_ptr<boost::asio::ip::tcp::socket> socket);

}  // namespace korvu::host
