#include "simsites/simhttpserver.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Every wait is cut into slices this long, so that a stop is noticed within
// one slice.
constexpr int SliceMs = 20;

// Raised once when the server stops; everything that waits, waits on it.
class StopSignal {
public:
    void raise() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    bool raised() const { return m_raised.load(); }
    // Waits up to ms; true when the signal is raised.
    bool waitFor(int ms) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, Millis(ms), [this] { return m_raised.load(); });
    }

private:
    std::atomic<bool> m_raised{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
};

void addressOf(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
    int rc = peer ? ::getpeername(sock, raw, &length) : ::getsockname(sock, raw, &length);
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const sockaddr_in* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const sockaddr_in6* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One client connection. Reads are buffered (cpp-httplib reads request
// lines a byte at a time); every wait gives up when the server stops; a
// connection that is aborted sends nothing more.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, const StopSignal& stop, int readTimeoutMs, int writeTimeoutMs)
        : m_sock(sock),
          m_stop(stop),
          m_readTimeoutMs(readTimeoutMs),
          m_writeTimeoutMs(writeTimeoutMs),
          m_buffer(16 * 1024) {}

    bool is_readable() const override { return buffered() || waitFor(POLLIN, m_readTimeoutMs); }
    // cpp-httplib asks this while a content provider runs: is the client
    // still there to take more?
    bool is_writable() const override { return !m_aborted && !m_stop.raised() && peerConnected(); }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        addressOf(m_sock, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        addressOf(m_sock, false, ip, port);
    }
    socket_t socket() const override { return m_sock; }

    // Waits until the next request starts to arrive or the client closes;
    // false after idleMs of silence or when the server stops.
    bool waitForRequest(int idleMs) const { return buffered() || waitFor(POLLIN, idleMs); }
    void abort() { m_aborted = true; }
    bool aborted() const { return m_aborted; }
    // Keeps the current request's hold (SimReply::hold) until release().
    void keep(std::shared_ptr<const void> hold) { m_hold = std::move(hold); }
    void release() { m_hold.reset(); }

private:
    bool buffered() const { return m_begin < m_end; }
    bool waitFor(short events, int timeoutMs) const;
    bool peerConnected() const;

    int m_sock;
    const StopSignal& m_stop;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    bool m_aborted = false;
    std::shared_ptr<const void> m_hold;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
};

bool ConnectionStream::waitFor(short events, int timeoutMs) const {
    const Clock::time_point deadline = Clock::now() + Millis(timeoutMs);
    for (;;) {
        if (m_stop.raised()) return false;
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        left = std::max<decltype(left)>(0, left);
        pollfd p{m_sock, events, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, SliceMs)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (left == 0) return false;
    }
}

bool ConnectionStream::peerConnected() const {
    pollfd p{m_sock, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    while (!buffered()) {
        if (!waitFor(POLLIN, m_readTimeoutMs)) return -1;
        ssize_t n = ::recv(m_sock, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return -1;
        }
        m_begin = 0;
        m_end = static_cast<size_t>(n);
    }
    size_t n = std::min(size, m_end - m_begin);
    std::copy(m_buffer.begin() + static_cast<long>(m_begin),
              m_buffer.begin() + static_cast<long>(m_begin + n), ptr);
    m_begin += n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    for (;;) {
        if (m_aborted || !waitFor(POLLOUT, m_writeTimeoutMs)) return -1;
        ssize_t n = ::send(m_sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
}

// The connection the current thread serves; handlers run on it.
thread_local ConnectionStream* t_connection = nullptr;

// Runs each connection on a thread of its own, making a new thread only when
// all existing ones are busy. (cpp-httplib's fixed pool of eight would make
// the program's parallel downloads queue behind stalled connections.)
class ConnectionThreads final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > m_idle) m_threads.emplace_back([this] { work(); });
        m_jobAdded.notify_one();
    }

    void shutdown() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
            threads.swap(m_threads);
        }
        m_jobAdded.notify_all();
        for (std::thread& t : threads) t.join();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_jobAdded.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
            --m_idle;
            if (m_jobs.empty()) return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_jobAdded;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_shutdown = false;
};

int toMs(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// A cpp-httplib server whose connections run in our own keep-alive loop.
class ProxyServer final : public httplib::Server {
public:
    explicit ProxyServer(const StopSignal& stop) : m_stop(stop) {}

    // cpp-httplib listens with a backlog of five; parallel downloads that
    // connect at once would overflow it and wait a second for the SYN to be
    // sent again. Listening again on the bound socket enlarges it.
    void enlargeBacklog() { ::listen(svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t sock) override;

    const StopSignal& m_stop;
};

// A reset connection is closed with SO_LINGER zero, so the client sees a
// connection reset rather than an orderly end.
void closeConnection(int sock, bool reset) {
    if (reset) {
        linger hard{1, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    } else {
        ::shutdown(sock, SHUT_RDWR);
    }
    ::close(sock);
}

bool ProxyServer::process_and_close_socket(socket_t sock) {
    // Headers and body leave in separate writes; without this, Nagle's
    // algorithm holds the body back for the client's delayed ACK (40 ms).
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    ConnectionStream stream(sock, m_stop, toMs(read_timeout_sec_, read_timeout_usec_),
                            toMs(write_timeout_sec_, write_timeout_usec_));
    t_connection = &stream;
    bool ok = false;
    const int idleMs = toMs(keep_alive_timeout_sec_, 0);
    for (size_t left = keep_alive_max_count_; left > 0 && stream.waitForRequest(idleMs); --left) {
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        // The response has been written out (or given up): the request ends.
        stream.release();
        if (!ok || closed || stream.aborted()) break;
    }
    t_connection = nullptr;
    closeConnection(sock, stream.aborted());
    return ok;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Lower case, without the default port: "WWW.17k.com:80" is "www.17k.com".
std::string normalHost(std::string authority) {
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string defaultPort = ":80";
    size_t tail = authority.size() - std::min(authority.size(), defaultPort.size());
    if (tail > 0 && authority.compare(tail, std::string::npos, defaultPort) == 0)
        authority.resize(tail);
    return authority;
}

// Host, path and query from a proxy-form target ("http://host/path?q") or an
// ordinary one ("/path?q", host from the Host header).
void splitTarget(SimRequest& r) {
    std::string rest = r.target;
    std::string authority = r.hostHeader;
    const size_t schemeLength = 7;  // "http://"
    if (startsWithNoCase(rest, "http://")) {
        size_t end = rest.find_first_of("/?", schemeLength);
        authority = rest.substr(schemeLength, end - schemeLength);
        rest = end == std::string::npos ? "/" : rest.substr(end);
        if (rest[0] == '?') rest = "/" + rest;
    }
    r.host = normalHost(authority);
    size_t q = rest.find('?');
    r.path = rest.substr(0, q);
    r.query = q == std::string::npos ? std::string() : rest.substr(q + 1);
}

SimRequest toSimRequest(const httplib::Request& req) {
    SimRequest r;
    r.method = req.method;
    r.target = req.target;
    r.hostHeader = req.get_header_value("Host");
    r.userAgent = req.get_header_value("User-Agent");
    r.referer = req.get_header_value("Referer");
    for (const auto& h : req.headers) r.headers.emplace_back(h.first, h.second);
    splitTarget(r);
    return r;
}

// Reads the body through the content reader, which hands multipart parts
// over in the order they arrive (req.files is sorted by name).
void readBody(const httplib::Request& req, const httplib::ContentReader& reader, SimRequest& r) {
    if (req.is_multipart_form_data()) {
        r.multipart = true;
        reader(
            [&r](const httplib::MultipartFormData& part) {
                r.fields.emplace_back(part.name, std::string());
                return true;
            },
            [&r](const char* data, size_t length) {
                if (!r.fields.empty()) r.fields.back().second.append(data, length);
                return true;
            });
    } else {
        reader([&r](const char* data, size_t length) {
            r.body.append(data, length);
            return true;
        });
    }
}

// 64 KiB of plausible markup, repeated to make an oversized body without
// holding it in memory.
const std::string& fillerChunk() {
    static const std::string chunk = [] {
        const std::string line =
            "<p>&nbsp;&nbsp;&nbsp;&nbsp;filler text of an oversized page</p>\n";
        std::string text;
        while (text.size() + line.size() <= 64 * 1024) text += line;
        text.resize(64 * 1024, ' ');
        return text;
    }();
    return chunk;
}

using Provider = httplib::ContentProvider;

Provider stallProvider(const StopSignal& stop, int silenceMs) {
    return [&stop, silenceMs](size_t, size_t, httplib::DataSink& sink) {
        const Clock::time_point until = Clock::now() + Millis(silenceMs);
        while (Clock::now() < until && sink.is_writable())
            if (stop.waitFor(SliceMs)) break;
        return false;  // ends the response unfinished: the connection closes
    };
}

Provider trickleProvider(const StopSignal& stop, std::shared_ptr<const std::string> body,
                         size_t step, int pauseMs) {
    return [&stop, body, step, pauseMs](size_t offset, size_t length, httplib::DataSink& sink) {
        size_t n = std::min(step, length);
        // The request stops counting before its last bytes leave (as in
        // handle()).
        if (offset + n >= body->size() && t_connection) t_connection->release();
        if (!sink.write(body->data() + offset, n)) return false;
        if (offset + n < body->size() && pauseMs > 0)
            return !stop.waitFor(pauseMs) && sink.is_writable();
        return true;
    };
}

Provider truncatedProvider(std::shared_ptr<const std::string> body, size_t sent) {
    return [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset < sent) sink.write(body->data() + offset, sent - offset);
        return false;  // closes the connection short of Content-Length
    };
}

Provider oversizeProvider(const StopSignal& stop) {
    return [&stop](size_t, size_t length, httplib::DataSink& sink) {
        const std::string& chunk = fillerChunk();
        return !stop.raised() && sink.write(chunk.data(), std::min(length, chunk.size()));
    };
}

}  // namespace

struct SimHttpServer::Impl {
    explicit Impl(Handler h) : handler(std::move(h)), server(stop) {}

    void handle(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader);
    void deliver(const SimReply& reply, httplib::Response& res, ConnectionStream& connection);

    Handler handler;
    StopSignal stop;
    ProxyServer server;
    std::thread listener;
    std::atomic<bool> listenerEnded{false};
    int port = 0;
    bool started = false;
    bool stopped = false;
};

void SimHttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader* reader) {
    ConnectionStream* connection = t_connection;
    SimRequest request = toSimRequest(req);
    if (reader) readBody(req, *reader, request);
    SimReply reply;
    try {
        reply = handler(request);
    } catch (const std::exception& e) {
        reply = SimReply();
        reply.response = simPlainPage(500, e.what());
    }
    if (!connection) {  // cannot happen: every request runs in our connection loop
        res.status = 500;
        return;
    }
    connection->keep(std::move(reply.hold));
    if (reply.latencyMs > 0 && stop.waitFor(reply.latencyMs)) {
        connection->abort();
        return;
    }
    deliver(reply, res, *connection);
    // A whole answer stops counting as being served before it is written:
    // the client may send its next request the moment the last byte
    // arrives, before this thread gets to run again, and a site that
    // counted both would see a client hold one connection too many.
    if (!res.content_provider_) connection->release();
}

void SimHttpServer::Impl::deliver(const SimReply& reply, httplib::Response& res,
                                  ConnectionStream& connection) {
    const SimResponse& page = reply.response;
    res.status = page.status;
    if (!page.location.empty()) res.set_header("Location", page.location);
    for (const auto& header : page.headers) res.set_header(header.first, header.second);
    const SimFaultKind kind = reply.delivery ? reply.delivery->kind : SimFaultKind::Status;
    if (kind == SimFaultKind::Reset) {
        connection.abort();
        return;
    }
    auto body = std::make_shared<const std::string>(page.body);
    const size_t declared = std::max<size_t>(body->size(), 1);
    switch (kind) {
        case SimFaultKind::Stall:
            res.set_content_provider(declared, page.contentType,
                                     stallProvider(stop, reply.delivery->pauseMs));
            return;
        case SimFaultKind::Trickle:
            if (body->empty()) break;
            res.set_content_provider(
                body->size(), page.contentType,
                trickleProvider(stop, body, static_cast<size_t>(reply.delivery->bytes),
                                reply.delivery->pauseMs));
            return;
        case SimFaultKind::Truncate: {
            uint64_t sent = reply.delivery->bytes
                                ? std::min<uint64_t>(reply.delivery->bytes, declared - 1)
                                : declared / 2;
            res.set_content_provider(declared, page.contentType,
                                     truncatedProvider(body, static_cast<size_t>(sent)));
            return;
        }
        case SimFaultKind::Oversize:
            res.set_content_provider(static_cast<size_t>(reply.delivery->bytes), "text/html",
                                     oversizeProvider(stop));
            return;
        default:
            break;
    }
    res.set_content(page.body, page.contentType);
}

SimHttpServer::SimHttpServer(Handler handler)
    : m_impl(std::make_unique<Impl>(std::move(handler))) {}

SimHttpServer::~SimHttpServer() { stop(); }

void SimHttpServer::start(int port) {
    Impl& impl = *m_impl;
    if (impl.started) throw std::logic_error("the simulated sites' server was started before");
    ProxyServer& server = impl.server;
    server.new_task_queue = [] { return new ConnectionThreads(); };
    // Not cpp-httplib's default SO_REUSEPORT: a second server on a taken
    // port must fail rather than share it.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.set_keep_alive_max_count(MaxRequestsPerConnection);
    server.Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.handle(req, res, nullptr);
    });
    server.Post(".*",
                [&impl](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { impl.handle(req, res, &reader); });
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                          : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    server.enlargeBacklog();
    impl.port = bound;
    impl.started = true;
    impl.listener = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listenerEnded = true;
    });
    // stop() only reaches a server that has entered its accept loop.
    while (!server.is_running() && !impl.listenerEnded) std::this_thread::sleep_for(Millis(1));
}

void SimHttpServer::stop() {
    Impl& impl = *m_impl;
    if (!impl.started || impl.stopped) return;
    impl.stopped = true;
    impl.stop.raise();
    impl.server.stop();
    impl.listener.join();
}

int SimHttpServer::port() const { return m_impl->port; }
