#include "http/server.h"
#include "http/http_text.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "core/random.h"

#include <boost/asio.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace omserver::http {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr size_t kReadChunk = 4096;
// How long, and how much, a connection that is being closed after a refusal is still read
// from, so that the client's unread bytes do not reset the connection before it has read
// the answer.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr size_t kLingerBytes = 1u << 20;
constexpr std::chrono::milliseconds kSweepEvery{250};
// A connection keeps buffers this large between requests; larger ones are given back.
constexpr size_t kKeptBufferBytes = 64u << 10;
// A body's buffer starts this large at most and doubles as the body arrives, so that a
// client is charged for what it has sent, not for the length it announces.
constexpr size_t kFirstBodyBytes = 16u << 10;
// What a client is told to wait after a 503.
constexpr const char* kRetryAfterSeconds = "5";
// Connections refused at once (their address holds too many) are kept open this long, at
// most this many, after their 503, so the client can read it before the socket goes.
constexpr int64_t kRefusedKeptMs = 1000;
constexpr size_t kRefusedKept = 256;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

void AppendNumber(std::string& out, uint64_t value) {
  char digits[24];
  int length = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  out.append(digits, static_cast<size_t>(length));
}

// The time of a log line, worked out once a second per thread.
std::string_view LogTime() {
  thread_local std::time_t shown = -1;
  thread_local char text[32] = "";
  std::time_t now = std::time(nullptr);
  if (now != shown) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    shown = now;
  }
  return text;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A field the server writes itself, whatever the handler says.
bool IsServerField(std::string_view name) {
  return EqualNoCase(name, "Content-Length") || EqualNoCase(name, "Connection") ||
         EqualNoCase(name, "Transfer-Encoding") || EqualNoCase(name, "Content-Type");
}

// Where the parser leaves a part of the head: a range of the connection's head text, which
// may move as it grows.
struct Span {
  uint32_t at = 0;
  uint32_t size = 0;
};

// The parts of one request as Beast's parser hands them over.
struct ParsedRequest {
  std::string text;  // method, target, field names and values, back to back
  Span method;
  Span target;
  int version = 11;
  std::vector<std::pair<Span, Span>> fields;
  // The body: a vector, whose reserve() takes exactly what is asked, so that what the
  // connection is charged for is what it holds.
  std::vector<char> body;
  size_t bodyLength = 0;            // as announced by Content-Length; 0 when chunked
  const char* overBudget = nullptr;  // why there was no room for the body
  bool tooManyFields = false;
  bool expectsContinue = false;

  Span keep(std::string_view part) {
    Span span{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(part.size())};
    text.append(part);
    return span;
  }
  std::string_view view(Span span) const { return std::string_view(text).substr(span.at, span.size); }
  // (The body's buffer goes back with the connection's charge for it: Connection::releaseBody.)
  void clear() {
    text.clear();
    method = target = Span{};
    version = 11;
    fields.clear();
    bodyLength = 0;
    overBudget = nullptr;
    tooManyFields = expectsContinue = false;
  }
};

// Room for the body of a request, from the server's budget for bodies held in memory.
class BodyRoom {
 public:
  // Makes the body's buffer hold `more` bytes beyond what it holds; false (and the reason in
  // ParsedRequest::overBudget) when the budget has no room for it.
  virtual bool makeRoom(size_t more) = 0;

 protected:
  ~BodyRoom() = default;
};

bool IsHostChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("-._~!$&'()*+,;=%", c) != nullptr);
}

// A Host value as a URI's authority without user information: a name or IPv4 address, or
// an IPv6 literal in brackets, and an optional port. Empty is allowed (a target without an
// authority).
bool IsValidHost(std::string_view host) {
  size_t at = 0;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    at = close + 1;
  } else {
    while (at < host.size() && IsHostChar(static_cast<unsigned char>(host[at]))) ++at;
  }
  if (at == host.size()) return true;
  if (host[at] != ':') return false;
  for (char c : host.substr(at + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return host.size() - at - 1 <= 5;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Refusal {
  int status;
  const char* why;
};

// What the short page of a refusal says, by status (431 and 413 name their limits).
struct RefusalRow {
  int status;
  const char* text;
};
constexpr RefusalRow kRefusalTexts[] = {
    {408, "The request did not arrive in time."},
    {501, "This server takes a request body as it is or chunked, in no other transfer coding."},
    {503, "The server is busy. Please try again in a few seconds."},
    {505, "This server speaks HTTP/1.0 and HTTP/1.1."},
    {0, "The request could not be understood."},
};

const char* RefusalText(int status) {
  const RefusalRow* row = kRefusalTexts;
  while (row->status != 0 && row->status != status) ++row;
  return row->text;
}

// What in a complete head stops the server from taking the request: a missing, repeated or
// malformed Host (RFC 9112 3.2), and a Transfer-Encoding that this server cannot follow.
// Beast reads only a final "chunked" as chunked and takes anything else for no body at all,
// so the rest of such a request would be read as the next one; those are refused here: 400
// where the body's end cannot be told (chunked not last, chunked twice, none listed, or any
// on HTTP/1.0), 501 for a coding other than chunked.
std::optional<Refusal> HeadProblem(const ParsedRequest& parsed) {
  int hosts = 0;
  std::string_view host;
  bool transferEncoding = false;
  int codings = 0;
  int chunked = 0;
  bool chunkedLast = false;
  bool otherCoding = false;
  for (const auto& [nameSpan, valueSpan] : parsed.fields) {
    std::string_view name = parsed.view(nameSpan);
    std::string_view value = parsed.view(valueSpan);
    if (EqualNoCase(name, "Host")) {
      ++hosts;
      host = value;
    } else if (EqualNoCase(name, "Transfer-Encoding")) {
      transferEncoding = true;
      for (size_t begin = 0; begin <= value.size();) {
        size_t comma = std::min(value.find(',', begin), value.size());
        std::string_view coding = TrimBlanks(value.substr(begin, comma - begin));
        coding = TrimBlanks(coding.substr(0, coding.find(';')));
        if (!coding.empty()) {
          ++codings;
          chunkedLast = EqualNoCase(coding, "chunked");
          if (chunkedLast) {
            ++chunked;
          } else {
            otherCoding = true;
          }
        }
        begin = comma + 1;
      }
    }
  }
  if (hosts > 1) return Refusal{400, "bad request: repeated Host"};
  if (hosts == 0 && parsed.version == 11) return Refusal{400, "bad request: missing Host"};
  if (hosts == 1 && !IsValidHost(host)) return Refusal{400, "bad request: malformed Host"};
  if (transferEncoding) {
    if (parsed.version == 10) return Refusal{400, "bad request: Transfer-Encoding in HTTP/1.0"};
    if (codings == 0) return Refusal{400, "bad request: empty Transfer-Encoding"};
    if (chunked > 1 || (chunked == 1 && !chunkedLast)) return Refusal{400, "bad request: chunked not the last coding once"};
    if (otherCoding) return Refusal{501, "transfer coding other than chunked"};
  }
  return std::nullopt;
}

class RequestParser : public beast_http::basic_parser<true> {
 public:
  RequestParser(ParsedRequest& parsed, size_t fieldLimit, BodyRoom& room) : parsed_(parsed), fieldLimit_(fieldLimit), room_(room) {}

 private:
  void on_request_impl(beast_http::verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                       ErrorCode&) override {
    parsed_.method = parsed_.keep(std::string_view(method.data(), method.size()));
    parsed_.target = parsed_.keep(std::string_view(target.data(), target.size()));
    parsed_.version = version;
  }
  void on_response_impl(int, boost::beast::string_view, int, ErrorCode& ec) override {
    ec = beast_http::error::bad_method;
  }
  void on_field_impl(beast_http::field field, boost::beast::string_view name, boost::beast::string_view value,
                     ErrorCode& ec) override {
    if (parsed_.fields.size() >= fieldLimit_) {
      parsed_.tooManyFields = true;
      ec = beast_http::error::header_limit;
      return;
    }
    if (field == beast_http::field::expect && EqualNoCase(std::string_view(value.data(), value.size()), "100-continue")) {
      parsed_.expectsContinue = true;
    }
    Span nameSpan = parsed_.keep(std::string_view(name.data(), name.size()));
    Span valueSpan = parsed_.keep(std::string_view(value.data(), value.size()));
    parsed_.fields.emplace_back(nameSpan, valueSpan);
  }
  void on_header_impl(ErrorCode&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const& length, ErrorCode&) override {
    // The parser has already refused a length past the body limit.
    parsed_.bodyLength = length ? static_cast<size_t>(*length) : 0;
  }
  std::size_t on_body_impl(boost::beast::string_view piece, ErrorCode& ec) override { return take(piece, ec); }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, ErrorCode&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view piece, ErrorCode& ec) override {
    return take(piece, ec);
  }
  void on_finish_impl(ErrorCode&) override {}

  std::size_t take(boost::beast::string_view piece, ErrorCode& ec) {
    if (!room_.makeRoom(piece.size())) {
      ec = beast_http::error::body_limit;
      return 0;
    }
    parsed_.body.insert(parsed_.body.end(), piece.data(), piece.data() + piece.size());
    return piece.size();
  }

  ParsedRequest& parsed_;
  size_t fieldLimit_;
  BodyRoom& room_;
};

// What a connection is doing, as the sweeper sees it.
enum class Phase : uint8_t { Idle, Head, Body, Handling, Writing, Lingering };

class Connection;

// The connections counted under one client address (LimitKey), and the bytes of body they hold.
struct AddressSlot {
  size_t count = 0;
  size_t closing = 0;  // of them, shut to make room and not gone yet
  Connection* first = nullptr;
  std::atomic<size_t> bodyBytes{0};
};

struct AddressKeyHash {
  uint64_t seed = RandomNumber();  // the client chooses its address: no chosen collisions
  size_t operator()(const IpBytes& key) const {
    uint64_t high, low;
    std::memcpy(&high, key.data(), 8);
    std::memcpy(&low, key.data() + 8, 8);
    uint64_t mixed = (high ^ seed) * 0x9E3779B97F4A7C15ull;
    mixed = (mixed ^ (mixed >> 29) ^ low) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(mixed ^ (mixed >> 32));
  }
};

// Who is at the other end of a new socket.
struct Peer {
  IpBytes address{};
  std::string text;
  uint16_t port = 0;
  bool trustedProxy = false;
};

}  // namespace

struct Server::Impl {
  Impl(ServerOptions options, Handler handler, RequestLog& log)
      : options(std::move(options)),
        handler(std::move(handler)),
        log(log),
        bodyShare(std::min(this->options.bodyBudget, std::max(this->options.bodyLimit, this->options.bodyBudget / 16))),
        io(static_cast<int>(this->options.threads == 0 ? 1 : this->options.threads)),
        strand(asio::make_strand(io)),
        acceptor(strand),
        sweeper(strand),
        acceptRetry(strand) {}

  void accept();
  void onAccept(const ErrorCode& error, tcp::socket socket);
  void armSweeper();
  void sweep();
  void stopNow();

  enum class Admission { Open, Full, Refused };
  // Registers a new connection, and counts it under its address unless it comes from a
  // trusted proxy. Full: the server is at its limit with no idle connection to close, so
  // accepting waits. Refused: the address holds its limit and none of its connections is
  // idle; the connection is not registered.
  Admission add(Connection* connection);
  void remove(Connection* connection);
  // Counts a trusted proxy's connection under the client its request is from; false when
  // that client holds its limit and none of its connections is idle.
  bool countUnder(Connection* connection, const IpBytes& key);
  // Answers a refused connection 503 at once and keeps its socket a little (on the strand).
  void refuseConnection(tcp::socket socket, const Peer& peer);

  // Charges bytes of body to the whole budget and the client's share of it; the reason when
  // there is no room. `force` charges whatever the limits say.
  const char* takeBody(AddressSlot* slot, size_t bytes, bool force);
  void giveBody(AddressSlot* slot, size_t bytes);

  // Under registryMutex.
  void attachLocked(Connection* connection, const IpBytes& key, AddressSlot& slot);
  void detachLocked(Connection* connection);
  bool closeOldestIdleLocked(AddressSlot& slot);
  size_t closeOldestIdleLocked(size_t most);
  void closeToMakeRoomLocked(Connection* connection);
  size_t openLocked() const { return count - closing; }

  ServerOptions options;
  Handler handler;
  RequestLog& log;
  std::atomic<bool> stopping{false};
  int64_t lastAcceptNote = 0;
  size_t bodyShare;
  std::atomic<size_t> bodyBytes{0};

  // Refused connections waiting for their socket to close, oldest first, and the log lines
  // they are noted in (one a second at most, with the count since); on the strand.
  std::deque<std::pair<int64_t, tcp::socket>> refused;
  int64_t lastRefusalNote = 0;
  size_t refusalsUnnoted = 0;
  std::string refusalPeer;
  std::atomic<uint64_t> refused4xx{0};
  std::atomic<uint64_t> refused5xx{0};

  // Every open connection, for the sweeper; a connection closes its socket only under this
  // lock, so the sweeper never shuts a descriptor that has been given to someone else.
  // (Declared before the event loop: connections still queued in it unregister themselves
  // when it is destroyed.)
  std::mutex registryMutex;
  Connection* first = nullptr;
  size_t count = 0;
  size_t closing = 0;  // connections shut to make room and not gone yet
  bool acceptPaused = false;
  std::unordered_map<IpBytes, AddressSlot, AddressKeyHash> addresses;
  std::vector<std::pair<int64_t, Connection*>> idleScratch;

  asio::io_context io;
  asio::strand<asio::io_context::executor_type> strand;  // the acceptor, the sweeper, stopping
  tcp::acceptor acceptor;
  asio::steady_timer sweeper;
  asio::steady_timer acceptRetry;
};

namespace {

class Connection final : public std::enable_shared_from_this<Connection>, private BodyRoom {
 public:
  Connection(Server::Impl& server, tcp::socket socket, Peer peer) : server_(server), socket_(std::move(socket)), peer_(std::move(peer)) {
    fd = socket_.native_handle();
    since.store(NowMs(), std::memory_order_relaxed);
    clientText_ = peer_.text;
    ErrorCode ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    buffer_.resize(kReadChunk);
  }
  ~Connection() {
    releaseBody();
    server_.remove(this);
  }

  void start() {
    setPhase(Phase::Idle, server_.options.idleTimeout);
    process();
  }

  // The socket back, for a connection that was not let in.
  tcp::socket takeSocket() {
    fd = -1;
    return std::move(socket_);
  }
  const Peer& peer() const { return peer_; }

  // Kept by the server's registry, under its lock.
  Connection* previous = nullptr;
  Connection* next = nullptr;
  bool registered = false;
  bool closingToMakeRoom = false;
  AddressSlot* slot = nullptr;  // the address the connection is counted under, if any
  IpBytes slotKey{};
  Connection* slotPrevious = nullptr;
  Connection* slotNext = nullptr;
  int fd = -1;
  // Read by the sweeper without the lock.
  std::atomic<int64_t> deadline{kNever};
  std::atomic<int64_t> since{0};  // when the connection began its present phase
  std::atomic<Phase> phase{Phase::Idle};
  std::atomic<bool> timedOut{false};

  // Closes the socket under the registry's lock.
  void closeSocket() {
    std::lock_guard<std::mutex> lock(server_.registryMutex);
    ErrorCode ignored;
    socket_.close(ignored);
    fd = -1;
  }

 private:
  void setPhase(Phase next, std::chrono::milliseconds limit) {
    int64_t now = NowMs();
    since.store(now, std::memory_order_relaxed);
    deadline.store(now + limit.count(), std::memory_order_relaxed);
    phase.store(next, std::memory_order_relaxed);
  }
  void setPhaseWithoutDeadline(Phase next) {
    phase.store(next, std::memory_order_relaxed);
    deadline.store(kNever, std::memory_order_relaxed);
  }

  void beginRequest() {
    releaseBody();
    parsed_.clear();
    parser_.emplace(parsed_, server_.options.headerCountLimit, static_cast<BodyRoom&>(*this));
    // Beast's own limit is on the head bytes not yet taken in one piece; the whole head is
    // counted here (headBytes_), since the fields are taken as they come.
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headLimit + 1));
    parser_->body_limit(static_cast<std::uint64_t>(server_.options.bodyLimit));
    headBytes_ = 0;
    clientText_ = peer_.text;
    secure_ = false;
  }

  // The buffer grows as the body arrives (doubling, up to the length announced), each
  // growth charged to the server's budget first.
  bool makeRoom(size_t more) override {
    std::vector<char>& body = parsed_.body;
    size_t needed = body.size() + more;
    if (needed <= body.capacity()) return true;
    size_t most = parsed_.bodyLength > 0 ? parsed_.bodyLength : server_.options.bodyLimit;
    size_t wanted = std::max(needed, std::min(most, std::max(kFirstBodyBytes, body.capacity() * 2)));
    if (const char* why = server_.takeBody(slot, wanted - charged_, false)) {
      parsed_.overBudget = why;
      return false;
    }
    body.reserve(wanted);
    if (body.capacity() > wanted) server_.takeBody(slot, body.capacity() - wanted, true);
    charged_ = body.capacity();
    return true;
  }

  // Gives the body's buffer back, and the connection's charge for it.
  void releaseBody() {
    if (charged_ == 0) return;
    std::vector<char>().swap(parsed_.body);
    server_.giveBody(slot, charged_);
    charged_ = 0;
  }

  // Who the request is from: the peer, unless the peer is a trusted proxy, which names the
  // client in X-Forwarded-For and says whether the request came over HTTPS.
  void resolveClient() {
    if (!peer_.trustedProxy) return;
    forwardedFor_.clear();
    std::string_view proto;
    for (const auto& [name, value] : parsed_.fields) {
      if (EqualNoCase(parsed_.view(name), "X-Forwarded-For")) forwardedFor_.push_back(parsed_.view(value));
      if (EqualNoCase(parsed_.view(name), "X-Forwarded-Proto")) proto = parsed_.view(value);
    }
    clientIp_ = ForwardedClient(forwardedFor_, server_.options.trustedProxies).value_or(peer_.address);
    clientText_ = IpText(clientIp_);
    // The nearest proxy's word is the last.
    size_t comma = proto.rfind(',');
    secure_ = EqualNoCase(TrimBlanks(comma == std::string_view::npos ? proto : proto.substr(comma + 1)), "https");
  }

  // Parses what has arrived; answers a complete request, or reads on.
  void process() {
    for (;;) {
      if (!parser_) beginRequest();
      if (begin_ == end_) {
        readMore();
        return;
      }
      if (phase.load(std::memory_order_relaxed) == Phase::Idle) {
        started_ = Clock::now();
        setPhase(Phase::Head, server_.options.headTimeout);
      }
      bool headDone = parser_->is_header_done();
      ErrorCode error;
      size_t used = parser_->put(asio::buffer(buffer_.data() + begin_, end_ - begin_), error);
      begin_ += used;
      if (!headDone) headBytes_ += used;
      if (!headDone && headBytes_ > server_.options.headLimit) {
        refuse(431, "head too large");
        return;
      }
      if (error == beast_http::error::need_more) {
        readMore();
        return;
      }
      if (error) {
        refuseFor(error);
        return;
      }
      if (!headDone && parser_->is_header_done()) {
        if (parsed_.version != 10 && parsed_.version != 11) {
          refuse(505, "HTTP version");
          return;
        }
        if (std::optional<Refusal> problem = HeadProblem(parsed_)) {
          refuse(problem->status, problem->why);
          return;
        }
        resolveClient();
        if (peer_.trustedProxy && !server_.countUnder(this, LimitKey(clientIp_))) {
          refuse(503, "too many connections from this client");
          return;
        }
        parser_->eager(true);
        if (!parser_->is_done()) {
          setPhase(Phase::Body, server_.options.bodyTimeout);
          if (parsed_.expectsContinue) {
            sendContinue();
            return;
          }
        }
      }
      if (parser_->is_done()) {
        answer();
        return;
      }
    }
  }

  void readMore() {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (buffer_.size() - end_ < kReadChunk / 4 && begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) {
      // Only an unfinished head waits here unparsed, and it is refused past headLimit.
      size_t most = server_.options.headLimit + kReadChunk;
      if (buffer_.size() >= most) {
        refuse(431, "head too large");
        return;
      }
      buffer_.resize(std::min(most, buffer_.size() * 2));
    }
    socket_.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
                            [self = shared_from_this()](const ErrorCode& error, size_t bytes) { self->onRead(error, bytes); });
  }

  void onRead(const ErrorCode& error, size_t bytes) {
    if (error || bytes == 0) {
      // The client closed its side (a half-closed client has had its answers already:
      // nothing is read while a request is answered), or the sweeper shut the reading side.
      Phase now = phase.load(std::memory_order_relaxed);
      if (timedOut.exchange(false) && (now == Phase::Head || now == Phase::Body) && !server_.stopping) {
        refuse(408, now == Phase::Head ? "head not complete in time" : "body not complete in time");
        return;
      }
      closeSocket();
      return;
    }
    end_ += bytes;
    process();
  }

  void sendContinue() {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                      [self = shared_from_this()](const ErrorCode& error, size_t) {
                        if (error) {
                          self->closeSocket();
                          return;
                        }
                        self->process();
                      });
  }

  void fillRequest() {
    request_.method = parsed_.view(parsed_.method);
    request_.target = parsed_.view(parsed_.target);
    request_.version = parsed_.version;
    request_.headers.clear();
    for (const auto& [name, value] : parsed_.fields) request_.headers.push_back({parsed_.view(name), parsed_.view(value)});
    request_.body = std::string_view(parsed_.body.data(), parsed_.body.size());
    fillPeer();
  }

  void fillPeer() {
    request_.peerAddress = peer_.text;
    request_.peerPort = peer_.port;
    request_.clientAddress = clientText_;
    request_.secure = secure_;
  }

  void answer() {
    setPhaseWithoutDeadline(Phase::Handling);
    fillRequest();
    response_.clear();
    try {
      server_.handler(request_, response_);
    } catch (const std::exception& failure) {
      response_.clear();
      response_.status = 500;
      response_.body = "<!DOCTYPE html><title>Server failure</title><p>The server could not answer this request.</p>\n";
      response_.summary = std::string("failure: ") + failure.what();
    } catch (...) {
      response_.clear();
      response_.status = 500;
      response_.summary = "failure";
    }
    request_.body = {};
    releaseBody();
    send(parser_->keep_alive() && !server_.stopping, request_.method == "HEAD");
  }

  // A request the server answers itself, and then closes the connection.
  void refuse(int status, const char* why) {
    setPhaseWithoutDeadline(Phase::Handling);
    releaseBody();
    request_ = Request{};
    if (parsed_.method.size > 0) {
      request_.method = parsed_.view(parsed_.method);
      request_.target = parsed_.view(parsed_.target);
    }
    request_.version = parsed_.version == 10 ? 10 : 11;
    fillPeer();
    if (started_ == Clock::time_point{}) started_ = Clock::now();
    response_.clear();
    response_.status = status;
    response_.summary = why;
    if (status == 503) response_.headers.emplace_back("Retry-After", kRetryAfterSeconds);
    (status >= 500 ? server_.refused5xx : server_.refused4xx).fetch_add(1, std::memory_order_relaxed);
    char page[256];
    if (status == 431) {
      std::snprintf(page, sizeof page, "The request head is too large: at most %zu bytes in at most %zu fields.",
                    server_.options.headLimit, server_.options.headerCountLimit);
    } else if (status == 413) {
      std::snprintf(page, sizeof page, "The request body is too large: at most %zu bytes.", server_.options.bodyLimit);
    } else {
      std::snprintf(page, sizeof page, "%s", RefusalText(status));
    }
    response_.body = std::string("<!DOCTYPE html><title>") + ReasonPhrase(status) + "</title><h1>" + ReasonPhrase(status) +
                     "</h1><p>" + page + "</p>\n";
    send(false, false);
  }

  void refuseFor(const ErrorCode& error) {
    if (parsed_.overBudget != nullptr) {
      refuse(503, parsed_.overBudget);
    } else if (error == beast_http::error::header_limit) {
      refuse(431, parsed_.tooManyFields ? "too many header fields" : "head too large");
    } else if (error == beast_http::error::body_limit) {
      refuse(413, "body too large");
    } else if (error == beast_http::error::bad_version) {
      refuse(505, "HTTP version");
    } else {
      refuseDetail_ = "bad request: " + error.message();
      refuse(400, refuseDetail_.c_str());
    }
  }

  void send(bool keepAlive, bool headOnly) {
    keepAlive_ = keepAlive;
    bool http10 = request_.version == 10;
    head_.clear();
    head_ += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    AppendNumber(head_, static_cast<uint64_t>(response_.status));
    head_ += ' ';
    head_ += ReasonPhrase(response_.status);
    head_ += "\r\n";
    bool dropped = false;
    for (const auto& [name, value] : response_.headers) {
      if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || IsServerField(name)) {
        dropped = true;
        continue;
      }
      head_ += name;
      head_ += ": ";
      head_ += value;
      head_ += "\r\n";
    }
    if (!response_.contentType.empty() && !HasLineBreak(response_.contentType)) {
      head_ += "Content-Type: ";
      head_ += response_.contentType;
      head_ += "\r\n";
    }
    head_ += "Content-Length: ";
    AppendNumber(head_, response_.body.size());
    head_ += "\r\n";
    if (!keepAlive) {
      head_ += "Connection: close\r\n";
    } else if (http10) {
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";
    logAnswer(dropped);

    setPhase(Phase::Writing, server_.options.writeTimeout);
    std::array<asio::const_buffer, 2> pieces{asio::buffer(head_),
                                             asio::buffer(response_.body.data(), headOnly ? 0 : response_.body.size())};
    asio::async_write(socket_, pieces, [self = shared_from_this()](const ErrorCode& error, size_t) { self->onWritten(error); });
  }

  void logAnswer(bool droppedFields) {
    std::string& line = logLine_;
    line.clear();
    line += LogTime();
    line += ' ';
    // A proxied request as "client,proxy:port", the order of X-Forwarded-For.
    if (request_.clientAddress != request_.peerAddress) {
      AppendLogEscaped(line, request_.clientAddress);
      line += ',';
    }
    AppendLogEscaped(line, request_.peerAddress);
    line += ':';
    AppendNumber(line, request_.peerPort);
    line += ' ';
    if (request_.method.empty()) {
      line += "- -";
    } else {
      AppendLogEscaped(line, request_.method);
      line += ' ';
      AppendLogEscaped(line, request_.path());
    }
    line += ' ';
    AppendNumber(line, static_cast<uint64_t>(response_.status));
    line += ' ';
    if (response_.summary.empty()) {
      line += '-';
    } else {
      AppendLogEscaped(line, response_.summary, true);
    }
    if (droppedFields) line += " (fields with line breaks left out)";
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    char took[32];
    std::snprintf(took, sizeof took, " %.2fms", ms);
    line += took;
    server_.log.line(line);
  }

  void onWritten(const ErrorCode& error) {
    started_ = Clock::time_point{};
    if (error) {
      closeSocket();
      return;
    }
    // A reply promised to keep the connection before the server began to stop: it ends
    // now all the same, after the reply, as every other connection does while stopping.
    if (!keepAlive_ || server_.stopping) {
      linger();
      return;
    }
    parser_.reset();
    if (buffer_.size() > kKeptBufferBytes && begin_ == end_) {
      buffer_.assign(kReadChunk, '\0');
      buffer_.shrink_to_fit();
      begin_ = end_ = 0;
    }
    setPhase(Phase::Idle, server_.options.idleTimeout);
    process();
  }

  // Ends the sending side and reads what the client still sends until it closes, for a
  // little while: closing with unread bytes would reset the connection and could destroy
  // the answer before the client has read it.
  void linger() {
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    setPhase(Phase::Lingering, kLingerTime);
    lingered_ = 0;
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(buffer_.data(), buffer_.size()),
                            [self = shared_from_this()](const ErrorCode& error, size_t bytes) {
                              self->lingered_ += bytes;
                              if (error || bytes == 0 || self->lingered_ > kLingerBytes) {
                                self->closeSocket();
                                return;
                              }
                              self->drain();
                            });
  }

  Server::Impl& server_;
  tcp::socket socket_;
  Peer peer_;
  // The client of the request in hand (the peer's, unless a trusted proxy named another).
  IpBytes clientIp_{};
  std::string clientText_;
  bool secure_ = false;
  std::vector<std::string_view> forwardedFor_;
  size_t charged_ = 0;  // bytes of the body budget this connection holds
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  ParsedRequest parsed_;
  std::optional<RequestParser> parser_;
  size_t headBytes_ = 0;
  Clock::time_point started_{};
  Request request_;
  Response response_;
  std::string head_;
  std::string logLine_;
  std::string refuseDetail_;
  bool keepAlive_ = false;
  size_t lingered_ = 0;
};

// Runs the event loop on a thread of its own with a stack of the given size.
struct LoopThread {
  Server::Impl* server;
  static void* Run(void* self) {
    Server::Impl& impl = *static_cast<LoopThread*>(self)->server;
    for (;;) {
      try {
        impl.io.run();
        return nullptr;
      } catch (const std::exception& failure) {
        impl.log.line(std::string("request thread: ") + failure.what());
      }
    }
  }
};

}  // namespace

std::string_view Request::header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (EqualNoCase(field.name, name)) return field.value;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (EqualNoCase(field.name, name)) return true;
  }
  return false;
}

std::string_view Request::path() const { return target.substr(0, target.find_first_of("?#")); }

std::string_view Request::query() const {
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view rest = target.substr(mark + 1);
  return rest.substr(0, rest.find('#'));
}

void Response::clear() {
  status = 200;
  contentType = "text/html; charset=utf-8";
  headers.clear();
  body.clear();
  summary.clear();
}

Server::Impl::Admission Server::Impl::add(Connection* connection) {
  std::lock_guard<std::mutex> lock(registryMutex);
  const Peer& peer = connection->peer();
  if (!peer.trustedProxy) {
    // A client at its limit makes room among its own connections only: its idle-longest
    // goes, or, when none is idle, the new one is refused.
    IpBytes key = LimitKey(peer.address);
    AddressSlot& slot = addresses.try_emplace(key).first->second;
    if (slot.count - slot.closing >= options.connectionsPerAddress && !closeOldestIdleLocked(slot)) {
      if (slot.count == 0) addresses.erase(key);
      return Admission::Refused;
    }
    attachLocked(connection, key, slot);
  }
  connection->registered = true;
  connection->next = first;
  if (first != nullptr) first->previous = connection;
  first = connection;
  ++count;
  // At the limit the idle-longest connections make room for the next ones: a batch, so
  // that a stream of new clients does not cost a look at every connection each.
  if (openLocked() >= options.connectionLimit) closeOldestIdleLocked(std::max<size_t>(1, options.connectionLimit / 64));
  if (openLocked() >= options.connectionLimit) acceptPaused = true;
  return acceptPaused ? Admission::Full : Admission::Open;
}

void Server::Impl::remove(Connection* connection) {
  bool resume = false;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (!connection->registered) return;
    if (connection->slot != nullptr) detachLocked(connection);
    if (connection->previous != nullptr) connection->previous->next = connection->next;
    if (connection->next != nullptr) connection->next->previous = connection->previous;
    if (first == connection) first = connection->next;
    --count;
    if (connection->closingToMakeRoom) --closing;
    connection->fd = -1;
    if (acceptPaused && openLocked() < options.connectionLimit && !stopping) {
      acceptPaused = false;
      resume = true;
    }
    last = stopping && count == 0;
  }
  if (resume) asio::post(strand, [this] { accept(); });
  // The sweeper's next round would keep run() waiting for nothing.
  if (last) asio::post(strand, [this] { sweeper.cancel(); });
}

bool Server::Impl::countUnder(Connection* connection, const IpBytes& key) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (connection->slot != nullptr && connection->slotKey == key) return true;
  if (connection->slot != nullptr) detachLocked(connection);
  AddressSlot& slot = addresses.try_emplace(key).first->second;
  if (slot.count - slot.closing >= options.connectionsPerAddress && !closeOldestIdleLocked(slot)) {
    if (slot.count == 0) addresses.erase(key);
    return false;
  }
  attachLocked(connection, key, slot);
  return true;
}

void Server::Impl::attachLocked(Connection* connection, const IpBytes& key, AddressSlot& slot) {
  connection->slot = &slot;
  connection->slotKey = key;
  connection->slotPrevious = nullptr;
  connection->slotNext = slot.first;
  if (slot.first != nullptr) slot.first->slotPrevious = connection;
  slot.first = connection;
  ++slot.count;
  if (connection->closingToMakeRoom) ++slot.closing;
}

void Server::Impl::detachLocked(Connection* connection) {
  AddressSlot& slot = *connection->slot;
  if (connection->slotPrevious != nullptr) connection->slotPrevious->slotNext = connection->slotNext;
  if (connection->slotNext != nullptr) connection->slotNext->slotPrevious = connection->slotPrevious;
  if (slot.first == connection) slot.first = connection->slotNext;
  --slot.count;
  if (connection->closingToMakeRoom) --slot.closing;
  connection->slot = nullptr;
  connection->slotPrevious = connection->slotNext = nullptr;
  if (slot.count == 0) addresses.erase(connection->slotKey);
}

namespace {

// A connection that may be closed to make room: kept alive between requests, or open
// without a first byte yet.
bool IsIdleCandidate(const Connection& connection) {
  return connection.fd >= 0 && !connection.closingToMakeRoom && connection.phase.load(std::memory_order_relaxed) == Phase::Idle;
}

}  // namespace

bool Server::Impl::closeOldestIdleLocked(AddressSlot& slot) {
  Connection* oldest = nullptr;
  int64_t oldestSince = kNever;
  for (Connection* connection = slot.first; connection != nullptr; connection = connection->slotNext) {
    int64_t since = connection->since.load(std::memory_order_relaxed);
    if (IsIdleCandidate(*connection) && since < oldestSince) {
      oldest = connection;
      oldestSince = since;
    }
  }
  if (oldest == nullptr) return false;
  closeToMakeRoomLocked(oldest);
  return true;
}

size_t Server::Impl::closeOldestIdleLocked(size_t most) {
  idleScratch.clear();
  for (Connection* connection = first; connection != nullptr; connection = connection->next) {
    if (IsIdleCandidate(*connection)) idleScratch.emplace_back(connection->since.load(std::memory_order_relaxed), connection);
  }
  size_t closed = std::min(most, idleScratch.size());
  auto byAge = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (closed < idleScratch.size()) std::nth_element(idleScratch.begin(), idleScratch.begin() + closed, idleScratch.end(), byAge);
  for (size_t i = 0; i < closed; ++i) closeToMakeRoomLocked(idleScratch[i].second);
  return closed;
}

void Server::Impl::closeToMakeRoomLocked(Connection* connection) {
  connection->closingToMakeRoom = true;
  ++closing;
  if (connection->slot != nullptr) ++connection->slot->closing;
  connection->deadline.store(kNever, std::memory_order_relaxed);
  // Both sides: the read in progress ends, and the client sees the connection closed, as
  // after any idle timeout.
  ::shutdown(connection->fd, SHUT_RDWR);
}

const char* Server::Impl::takeBody(AddressSlot* slot, size_t bytes, bool force) {
  auto take = [&](std::atomic<size_t>& used, size_t limit) {
    size_t now = used.load(std::memory_order_relaxed);
    do {
      if (!force && now + bytes > limit) return false;
    } while (!used.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
  };
  if (slot != nullptr && !take(slot->bodyBytes, bodyShare)) return "this client's bodies fill its share of memory";
  if (!take(bodyBytes, options.bodyBudget)) {
    if (slot != nullptr) slot->bodyBytes.fetch_sub(bytes, std::memory_order_relaxed);
    return "request bodies fill the memory set aside for them";
  }
  return nullptr;
}

void Server::Impl::giveBody(AddressSlot* slot, size_t bytes) {
  if (slot != nullptr) slot->bodyBytes.fetch_sub(bytes, std::memory_order_relaxed);
  bodyBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

void Server::Impl::refuseConnection(tcp::socket socket, const Peer& peer) {
  static const std::string kBusy = [] {
    std::string page =
        "<!DOCTYPE html><title>Service Unavailable</title><h1>Service Unavailable</h1><p>Too many connections from your "
        "address. Please try again in a few seconds.</p>\n";
    return std::string("HTTP/1.1 503 Service Unavailable\r\nRetry-After: ") + kRetryAfterSeconds +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
  }();
  // A fresh socket's buffer takes the whole answer; the client's request stays unread
  // until the socket goes (closing at once would reset the connection over the answer).
  ::send(socket.native_handle(), kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ErrorCode ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  int64_t now = NowMs();
  refused.emplace_back(now, std::move(socket));
  if (refused.size() > kRefusedKept) refused.pop_front();

  ++refusalsUnnoted;
  refusalPeer = peer.text;
  if (now - lastRefusalNote >= 1000) {
    std::string line(LogTime());
    line += ' ';
    AppendLogEscaped(line, peer.text);
    line += ':';
    AppendNumber(line, peer.port);
    line += " - - 503 too many connections from this address";
    if (refusalsUnnoted > 1) line += " (" + std::to_string(refusalsUnnoted) + " refused since the last line)";
    line += " 0.00ms";
    log.line(line);
    lastRefusalNote = now;
    refusalsUnnoted = 0;
  }
}

void Server::Impl::accept() {
  if (!acceptor.is_open()) return;
  acceptor.async_accept(io, [this](const ErrorCode& error, tcp::socket socket) { onAccept(error, std::move(socket)); });
}

void Server::Impl::onAccept(const ErrorCode& error, tcp::socket socket) {
  if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (error) {
    // Out of descriptors, say: note it (once a second at most) and try again shortly,
    // rather than spinning on a failing accept.
    int64_t now = NowMs();
    if (now - lastAcceptNote >= 1000) {
      log.line(std::string("accept failed: ") + error.message());
      lastAcceptNote = now;
    }
    acceptRetry.expires_after(std::chrono::milliseconds(100));
    acceptRetry.async_wait([this](const ErrorCode& waited) {
      if (!waited) accept();
    });
    return;
  }
  Peer peer;
  ErrorCode ignored;
  tcp::endpoint remote = socket.remote_endpoint(ignored);
  if (remote.address().is_v4()) {
    auto v4 = remote.address().to_v4().to_bytes();
    peer.address[10] = peer.address[11] = 0xff;
    std::memcpy(peer.address.data() + 12, v4.data(), 4);
  } else {
    auto v6 = remote.address().to_v6().to_bytes();
    std::memcpy(peer.address.data(), v6.data(), 16);
  }
  peer.text = IpText(peer.address);
  peer.port = remote.port();
  peer.trustedProxy = InRanges(options.trustedProxies, peer.address);

  auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(peer));
  Admission admission = add(connection.get());
  if (admission == Admission::Refused) {
    refuseConnection(connection->takeSocket(), connection->peer());
  } else {
    // The connection's first read runs on any thread; the acceptor stays on its strand.
    asio::post(io, [connection] { connection->start(); });
  }
  if (admission != Admission::Full) accept();
}

void Server::Impl::armSweeper() {
  sweeper.expires_after(kSweepEvery);
  sweeper.async_wait([this](const ErrorCode& error) {
    if (!error) sweep();
  });
}

void Server::Impl::sweep() {
  int64_t now = NowMs();
  bool stop = stopping;
  bool empty;
  while (!refused.empty() && (stop || now - refused.front().first >= kRefusedKeptMs)) refused.pop_front();
  if (refusalsUnnoted > 0 && now - lastRefusalNote >= 1000) {
    log.line(std::string(LogTime()) + " " + refusalPeer + " - - 503 too many connections from this address (" +
             std::to_string(refusalsUnnoted) + " refused since the last line) 0.00ms");
    lastRefusalNote = now;
    refusalsUnnoted = 0;
  }
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    // Past three quarters of the limit, a connection idle for pressureIdleTimeout goes.
    bool pressure = openLocked() * 4 >= options.connectionLimit * 3;
    int64_t pressureIdle = options.pressureIdleTimeout.count();
    for (Connection* connection = first; connection != nullptr; connection = connection->next) {
      if (connection->fd < 0) continue;
      Phase phase = connection->phase.load(std::memory_order_relaxed);
      // Stopping ends the connections waiting for a next request; one whose request is
      // arriving is read to its end (within its deadline) and answered.
      if (stop && phase == Phase::Idle) {
        ::shutdown(connection->fd, SHUT_RD);
        continue;
      }
      int64_t deadline = connection->deadline.load(std::memory_order_relaxed);
      if (pressure && phase == Phase::Idle && !connection->closingToMakeRoom) {
        deadline = std::min(deadline, connection->since.load(std::memory_order_relaxed) + pressureIdle);
      }
      if (now < deadline) continue;
      connection->deadline.store(kNever, std::memory_order_relaxed);
      if (phase == Phase::Head || phase == Phase::Body) connection->timedOut = true;
      // The reading side only, so that a late request can still be told 408; a client that
      // does not take its answer loses both sides.
      ::shutdown(connection->fd, phase == Phase::Writing ? SHUT_RDWR : SHUT_RD);
    }
    empty = first == nullptr;
  }
  if (!(stop && empty)) armSweeper();
}

void Server::Impl::stopNow() {
  ErrorCode ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  sweeper.cancel();
  sweep();
}

Server::Server(ServerOptions options, Handler handler, RequestLog& log)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), log)) {}

Server::~Server() {
  stop();
  impl_->log.flush();
}

int Server::bind() {
  Impl& impl = *impl_;
  std::string where = impl.options.address + ":" + std::to_string(impl.options.port);
  ErrorCode error;
  asio::ip::address address = asio::ip::make_address(impl.options.address, error);
  if (error) throw std::runtime_error("cannot listen on " + where + ": \"" + impl.options.address + "\" is not an IP address");
  tcp::endpoint endpoint(address, static_cast<unsigned short>(impl.options.port));
  impl.acceptor.open(endpoint.protocol(), error);
  // SO_REUSEADDR lets a restarted server bind while old connections linger; it does not let
  // two servers share a port (that would be SO_REUSEPORT, which is never set).
  if (!error) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl.acceptor.bind(endpoint, error);
  if (!error) impl.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    ErrorCode ignored;
    impl.acceptor.close(ignored);
    std::string why = error == asio::error::address_in_use ? "the address is already in use (is another server running there?)"
                                                            : error.message();
    throw std::runtime_error("cannot listen on " + where + ": " + why);
  }
  return impl.acceptor.local_endpoint().port();
}

void Server::run() {
  Impl& impl = *impl_;
  asio::post(impl.strand, [&impl] {
    if (impl.stopping) return;
    impl.accept();
    impl.armSweeper();
  });
  size_t threads = impl.options.threads == 0 ? 1 : impl.options.threads;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed = pthread_attr_setstacksize(&attributes, impl.options.stackBytes);
  std::vector<pthread_t> started;
  LoopThread loop{&impl};
  for (size_t i = 0; failed == 0 && i < threads; ++i) {
    pthread_t thread;
    failed = pthread_create(&thread, &attributes, &LoopThread::Run, &loop);
    if (failed == 0) started.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    stop();
    if (started.empty()) impl.io.run();  // lets the stop take effect
  }
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  impl.log.flush();
  if (failed != 0) throw std::runtime_error(std::string("cannot start a request thread: ") + std::strerror(failed));
}

size_t Server::openConnections() const {
  std::lock_guard<std::mutex> lock(impl_->registryMutex);
  return impl_->openLocked();
}

size_t Server::bodyBytesHeld() const { return impl_->bodyBytes.load(std::memory_order_relaxed); }

Server::Counts Server::counts() const {
  Counts counts;
  {
    std::lock_guard<std::mutex> lock(impl_->registryMutex);
    counts.open = impl_->openLocked();
  }
  counts.refused4xx = impl_->refused4xx.load(std::memory_order_relaxed);
  counts.refused5xx = impl_->refused5xx.load(std::memory_order_relaxed);
  return counts;
}

void Server::stop() {
  Impl& impl = *impl_;
  if (impl.stopping.exchange(true)) return;
  asio::post(impl.strand, [&impl] { impl.stopNow(); });
}

}  // namespace omserver::http
