// The HTTP/1.1 server under `omserver serve`: connections, limits, deadlines and the request
// log; what a request means is the handler's business. The messages are parsed by Beast
// (Boost); the connections run on Asio's event loop, so an idle or slow connection costs a
// few kilobytes and no thread.
//
// Every request thread runs the event loop and calls the handler itself, on a stack of
// stackBytes (the plug-ins keep their page state on the stack). A handler may block (a
// database, a slow plug-in): the other threads go on accepting, reading and answering.
//
// What a client gets:
//   - kept-alive connections with no request cap, closed after idleTimeout without a request
//     (pressureIdleTimeout once 3/4 of connectionLimit are open);
//   - a place for a new connection while the server is full of idle ones: at connectionLimit
//     the connections idle longest are closed to make room, and a client address that holds
//     connectionsPerAddress has its own idle-longest closed, or, when none of its connections
//     is idle, the new one answered 503 at once;
//   - pipelined requests answered in order, one after the other;
//   - a reply even after it has half-closed its side;
//   - HTTP/1.0 answered as HTTP/1.0 (kept alive only when it asks for it);
//   - 431 for a head past headLimit bytes or headerCountLimit fields, 413 for a body past
//     bodyLimit, 400 for what cannot be parsed, 505 for another HTTP version, 408 for a head
//     (or body) not complete within headTimeout (bodyTimeout) of its first byte, however
//     slowly it trickles in; 400 for a missing (HTTP/1.1), repeated or malformed Host, a
//     Transfer-Encoding that leaves the body's end unclear (chunked not last, or twice), or
//     any on HTTP/1.0; 501 for a transfer coding other than chunked; 503 with Retry-After
//     for a body when the bodies held in memory would pass bodyBudget, or the client's share
//     of it. Each refusal is a short page and ends the connection.
// Every answer is logged, refusals too: time, client (and the proxy it came through), method,
// path, status, the handler's summary and the time taken, control bytes escaped.
#ifndef OM_OMSERVER_HTTP_SERVER_H
#define OM_OMSERVER_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client_address.h"
#include "http/request_log.h"

namespace omserver::http {

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// One request as the handler sees it. The views stay valid during the handler's call only.
struct Request {
  std::string_view method;
  std::string_view target;  // as sent: the path and the query
  int version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<HeaderField> headers;
  std::string_view body;
  std::string_view peerAddress;  // "a.b.c.d" (or an IPv6 text): the socket's other end
  uint16_t peerPort = 0;
  // The client the request is from: the peer, or, when the peer is a trusted proxy, the
  // client it names in X-Forwarded-For ("a.b.c.d" or IPv6 text). The limits, the log and
  // the operator pages count by it.
  std::string_view clientAddress;
  // Served over HTTPS: a trusted proxy said so (X-Forwarded-Proto: https). This server
  // itself speaks plain HTTP only.
  bool secure = false;

  // The value of the first field of that name (any case); empty when there is none.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The target up to '?' or '#', and the query after '?'.
  std::string_view path() const;
  std::string_view query() const;
};

struct Response {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // in order; Set-Cookie may repeat
  std::string body;
  std::string summary;  // what the log line says of the answer besides its status; "-" when empty

  void clear();
};

using Handler = std::function<void(const Request&, Response&)>;

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 8080;  // 0: any free port
  size_t threads = 2;
  size_t stackBytes = 8u << 20;
  size_t headLimit = 16u << 10;
  size_t headerCountLimit = 100;
  size_t bodyLimit = 1u << 20;
  // At connectionLimit the idle-longest connections make room; when none is idle, new ones
  // wait in the backlog.
  size_t connectionLimit = 4096;
  size_t connectionsPerAddress = 256;
  // Request bodies held in memory by all connections together; one client address holds at
  // most a sixteenth of it (but always room for one body of bodyLimit).
  size_t bodyBudget = 64u << 20;
  // Peers whose X-Forwarded-For and X-Forwarded-Proto are believed.
  std::vector<AddressRange> trustedProxies;
  std::chrono::milliseconds headTimeout{10000};
  std::chrono::milliseconds bodyTimeout{30000};
  std::chrono::milliseconds idleTimeout{15000};
  std::chrono::milliseconds pressureIdleTimeout{1000};
  std::chrono::milliseconds writeTimeout{30000};
};

class Server {
 public:
  Server(ServerOptions options, Handler handler, RequestLog& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket and returns its port. Throws std::runtime_error, with the
  // address and the reason, when it cannot (another server on the port, among others).
  int bind();
  // Serves on options.threads threads until stop(); connections arriving between bind()
  // and run() wait in the backlog. Writes the log out before it returns.
  void run();
  // Stops accepting and closes the idle connections; a request under way (arriving, being
  // answered or being sent) gets its answer, with "Connection: close", and its connection
  // ends after it. Then run() returns. Safe from any thread, before or during run().
  void stop();

  // What the server holds now: its open connections (not those being closed to make room),
  // and the bytes of request bodies in memory, as the limits count them.
  size_t openConnections() const;
  size_t bodyBytesHeld() const;
  // What the server is doing, for its metrics: connections open now, and the requests it
  // refused itself (431, 413, 408, 400, 505 ...) since it started.
  struct Counts {
    size_t open = 0;
    uint64_t refused4xx = 0;
    uint64_t refused5xx = 0;
  };
  Counts counts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace omserver::http

#endif
