#include "http/server.h"
#include "http/http_text.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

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
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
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
  std::string body;
  bool tooManyFields = false;
  bool expectsContinue = false;

  Span keep(std::string_view part) {
    Span span{static_cast<uint32_t>(text.size()), static_cast<uint32_t>(part.size())};
    text.append(part);
    return span;
  }
  std::string_view view(Span span) const { return std::string_view(text).substr(span.at, span.size); }
  void clear() {
    text.clear();
    method = target = Span{};
    version = 11;
    fields.clear();
    body.clear();
    tooManyFields = expectsContinue = false;
    if (body.capacity() > kKeptBufferBytes) std::string().swap(body);
  }
};

class RequestParser : public beast_http::basic_parser<true> {
 public:
  RequestParser(ParsedRequest& parsed, size_t fieldLimit) : parsed_(parsed), fieldLimit_(fieldLimit) {}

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
    if (length) parsed_.body.reserve(static_cast<size_t>(*length));
  }
  std::size_t on_body_impl(boost::beast::string_view piece, ErrorCode&) override {
    parsed_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, ErrorCode&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view piece, ErrorCode&) override {
    parsed_.body.append(piece.data(), piece.size());
    return piece.size();
  }
  void on_finish_impl(ErrorCode&) override {}

  ParsedRequest& parsed_;
  size_t fieldLimit_;
};

// What a connection is doing, as the sweeper sees it.
enum class Phase : uint8_t { Idle, Head, Body, Handling, Writing, Lingering };

class Connection;

}  // namespace

struct Server::Impl {
  Impl(ServerOptions options, Handler handler, RequestLog& log)
      : options(std::move(options)),
        handler(std::move(handler)),
        log(log),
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
  // Registers a new connection; true when the server is now full.
  bool add(Connection* connection);
  void remove(Connection* connection);

  ServerOptions options;
  Handler handler;
  RequestLog& log;
  std::atomic<bool> stopping{false};
  int64_t lastAcceptNote = 0;
  std::atomic<uint64_t> refused4xx{0};
  std::atomic<uint64_t> refused5xx{0};

  // Every open connection, for the sweeper; a connection closes its socket only under this
  // lock, so the sweeper never shuts a descriptor that has been given to someone else.
  // (Declared before the event loop: connections still queued in it unregister themselves
  // when it is destroyed.)
  std::mutex registryMutex;
  Connection* first = nullptr;
  size_t count = 0;
  bool acceptPaused = false;

  asio::io_context io;
  asio::strand<asio::io_context::executor_type> strand;  // the acceptor, the sweeper, stopping
  tcp::acceptor acceptor;
  asio::steady_timer sweeper;
  asio::steady_timer acceptRetry;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {
    fd = socket_.native_handle();
    ErrorCode ignored;
    tcp::endpoint peer = socket_.remote_endpoint(ignored);
    peerAddress_ = peer.address().to_string();
    peerPort_ = peer.port();
    socket_.set_option(tcp::no_delay(true), ignored);
    buffer_.resize(kReadChunk);
  }
  ~Connection() { server_.remove(this); }

  void start() {
    setPhase(Phase::Idle, server_.options.idleTimeout);
    process();
  }

  // Kept by the server's registry.
  Connection* previous = nullptr;
  Connection* next = nullptr;
  int fd = -1;
  std::atomic<int64_t> deadline{kNever};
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
    deadline.store(NowMs() + limit.count(), std::memory_order_relaxed);
    phase.store(next, std::memory_order_relaxed);
  }
  void setPhaseWithoutDeadline(Phase next) {
    phase.store(next, std::memory_order_relaxed);
    deadline.store(kNever, std::memory_order_relaxed);
  }

  void beginRequest() {
    parsed_.clear();
    parser_.emplace(parsed_, server_.options.headerCountLimit);
    // Beast's own limit is on the head bytes not yet taken in one piece; the whole head is
    // counted here (headBytes_), since the fields are taken as they come.
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headLimit + 1));
    parser_->body_limit(static_cast<std::uint64_t>(server_.options.bodyLimit));
    headBytes_ = 0;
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
    request_.body = parsed_.body;
    request_.peerAddress = peerAddress_;
    request_.peerPort = peerPort_;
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
    send(parser_->keep_alive() && !server_.stopping, request_.method == "HEAD");
  }

  // A request the server answers itself, and then closes the connection.
  void refuse(int status, const char* why) {
    setPhaseWithoutDeadline(Phase::Handling);
    request_ = Request{};
    if (parsed_.method.size > 0) {
      request_.method = parsed_.view(parsed_.method);
      request_.target = parsed_.view(parsed_.target);
    }
    request_.version = parsed_.version == 10 ? 10 : 11;
    request_.peerAddress = peerAddress_;
    request_.peerPort = peerPort_;
    if (started_ == Clock::time_point{}) started_ = Clock::now();
    response_.clear();
    response_.status = status;
    response_.summary = why;
    (status >= 500 ? server_.refused5xx : server_.refused4xx).fetch_add(1, std::memory_order_relaxed);
    char page[256];
    if (status == 431) {
      std::snprintf(page, sizeof page, "The request head is too large: at most %zu bytes in at most %zu fields.",
                    server_.options.headLimit, server_.options.headerCountLimit);
    } else if (status == 413) {
      std::snprintf(page, sizeof page, "The request body is too large: at most %zu bytes.", server_.options.bodyLimit);
    } else {
      std::snprintf(page, sizeof page, "%s",
                    status == 408   ? "The request did not arrive in time."
                    : status == 505 ? "This server speaks HTTP/1.0 and HTTP/1.1."
                                    : "The request could not be understood.");
    }
    response_.body = std::string("<!DOCTYPE html><title>") + ReasonPhrase(status) + "</title><h1>" + ReasonPhrase(status) +
                     "</h1><p>" + page + "</p>\n";
    send(false, false);
  }

  void refuseFor(const ErrorCode& error) {
    if (error == beast_http::error::header_limit) {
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
  std::string peerAddress_;
  uint16_t peerPort_ = 0;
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

bool Server::Impl::add(Connection* connection) {
  std::lock_guard<std::mutex> lock(registryMutex);
  connection->next = first;
  if (first != nullptr) first->previous = connection;
  first = connection;
  ++count;
  if (count >= options.connectionLimit) acceptPaused = true;
  return acceptPaused;
}

void Server::Impl::remove(Connection* connection) {
  bool resume = false;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (connection->previous != nullptr) connection->previous->next = connection->next;
    if (connection->next != nullptr) connection->next->previous = connection->previous;
    if (first == connection) first = connection->next;
    --count;
    connection->fd = -1;
    if (acceptPaused && count < options.connectionLimit && !stopping) {
      acceptPaused = false;
      resume = true;
    }
    last = stopping && count == 0;
  }
  if (resume) asio::post(strand, [this] { accept(); });
  // The sweeper's next round would keep run() waiting for nothing.
  if (last) asio::post(strand, [this] { sweeper.cancel(); });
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
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  bool full = add(connection.get());
  // The connection's first read runs on any thread; the acceptor stays on its strand.
  asio::post(io, [connection] { connection->start(); });
  if (!full) accept();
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
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (Connection* connection = first; connection != nullptr; connection = connection->next) {
      if (connection->fd < 0) continue;
      Phase phase = connection->phase.load(std::memory_order_relaxed);
      // Stopping ends the connections waiting for a next request; one whose request is
      // arriving is read to its end (within its deadline) and answered.
      if (stop && phase == Phase::Idle) {
        ::shutdown(connection->fd, SHUT_RD);
        continue;
      }
      if (now < connection->deadline.load(std::memory_order_relaxed)) continue;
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

Server::Counts Server::counts() const {
  Counts counts;
  {
    std::lock_guard<std::mutex> lock(impl_->registryMutex);
    counts.open = impl_->count;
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
