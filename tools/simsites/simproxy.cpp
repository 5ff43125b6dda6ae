#include "simsites/simproxy.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A request head longer than this is no request of the program's.
constexpr size_t MaxHeadBytes = 64 * 1024;

std::string base64(const std::string& bytes) {
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += digits[n >> shift & 63];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

void closeSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A request or response head as it came, and a request's body.
struct Message {
    std::string firstLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(const char* name) const {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name) == 0) return &h.second;
        return nullptr;
    }
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first line and the header fields of a head (without its blank line).
bool parseHead(const std::string& head, Message& message) {
    size_t lineEnd = head.find("\r\n");
    message.firstLine = head.substr(0, lineEnd);
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string field =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        if (field.empty()) continue;
        const size_t colon = field.find(':');
        if (colon == std::string::npos) return false;
        message.headers.emplace_back(field.substr(0, colon), trimmed(field.substr(colon + 1)));
    }
    return true;
}

// Headers about one hop (client and proxy, proxy and site), not for the
// other end.
bool isHopHeader(const std::string& name) {
    for (const char* hop : {"Proxy-Authorization", "Proxy-Connection", "Connection", "Keep-Alive",
                            "Expect"})
        if (strcasecmp(name.c_str(), hop) == 0) return true;
    return false;
}

std::string forwardedHead(const Message& message) {
    std::string out = message.firstLine + "\r\n";
    for (const auto& [name, value] : message.headers)
        if (!isHopHeader(name)) out += name + ": " + value + "\r\n";
    return out + "Connection: close\r\n\r\n";
}

}  // namespace

struct SimProxy::Impl {
    const int sitesPort;
    int listenFd = -1;
    // Written once by stop(): every wait polls its read end and gives up
    // when it becomes readable.
    int wake[2] = {-1, -1};
    int boundPort = 0;
    std::thread acceptor;

    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex connectionsMutex;
    std::list<Connection> connections;

    std::mutex credentialsMutex;
    std::string expectedAuthorization;  // "Basic ..." or "" for none

    std::atomic<size_t> carried{0};
    std::atomic<size_t> refused{0};

    explicit Impl(int port) : sitesPort(port) {}

    // Waits until fd has `events`; false when the proxy stops first.
    bool waitFor(int fd, short events) const {
        pollfd fds[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            const int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    bool sendAll(int fd, const char* data, size_t size) const {
        while (size > 0) {
            if (!waitFor(fd, POLLOUT)) return false;
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }
    bool sendAll(int fd, const std::string& bytes) const {
        return sendAll(fd, bytes.data(), bytes.size());
    }

    // Reads more of fd into buffer; false at the end, on an error or a stop.
    bool readMore(int fd, std::string& buffer) const {
        char chunk[16384];
        for (;;) {
            if (!waitFor(fd, POLLIN)) return false;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(got));
            return true;
        }
    }

    // Reads up to and with the blank line; what came after stays in
    // buffer.
    bool readHead(int fd, std::string& buffer, std::string& head) const {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > MaxHeadBytes || !readMore(fd, buffer)) return false;
        }
        head = buffer.substr(0, end + 2);
        buffer.erase(0, end + 4);
        return true;
    }

    bool readBody(int fd, std::string& buffer, Message& request) const {
        const std::string* length = request.header("Content-Length");
        if (length == nullptr) return request.header("Transfer-Encoding") == nullptr;
        const size_t size = std::strtoull(length->c_str(), nullptr, 10);
        while (buffer.size() < size)
            if (!readMore(fd, buffer)) return false;
        request.body = buffer.substr(0, size);
        buffer.erase(0, size);
        return true;
    }

    bool authorized(const Message& request) {
        std::lock_guard<std::mutex> lock(credentialsMutex);
        if (expectedAuthorization.empty()) return true;
        const std::string* given = request.header("Proxy-Authorization");
        return given != nullptr && *given == expectedAuthorization;
    }

    void answer(int client, const char* status, const std::string& extraHeaders) const {
        const std::string body = std::string(status) + "\n";
        sendAll(client, std::string("HTTP/1.1 ") + status + "\r\n" + extraHeaders +
                            "Content-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    int connectToSites() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(sitesPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The sites' answer to the client as it arrives, its head told that
    // the connection ends with it.
    void relay(int sites, int client) const {
        std::string buffer, head;
        if (!readHead(sites, buffer, head)) {
            // No complete head (a reset, a stop): the client gets what came.
            sendAll(client, buffer);
            return;
        }
        Message response;
        if (!parseHead(head, response) || !sendAll(client, forwardedHead(response) + buffer)) return;
        // The body, until the site closes; a client that hangs up ends it.
        pollfd fds[3] = {{sites, POLLIN, 0}, {client, POLLIN, 0}, {wake[0], POLLIN, 0}};
        char chunk[16384];
        for (;;) {
            const int rc = ::poll(fds, 3, -1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || fds[2].revents != 0) return;
            if (fds[1].revents != 0) {
                const ssize_t got = ::recv(client, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
            }
            if (fds[0].revents != 0) {
                const ssize_t got = ::recv(sites, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (got <= 0 || !sendAll(client, chunk, static_cast<size_t>(got))) return;
            }
        }
    }

    void serve(int client) {
        std::string buffer, head;
        Message request;
        if (!readHead(client, buffer, head) || !parseHead(head, request)) return;
        // Only absolute http targets: "GET http://host/path HTTP/1.1".
        const size_t space = request.firstLine.find(' ');
        if (space == std::string::npos || request.firstLine.compare(space + 1, 7, "http://") != 0) {
            answer(client, "400 Bad Request", std::string());
            return;
        }
        const std::string* expect = request.header("Expect");
        const bool waitsToSend = expect != nullptr && strcasecmp(expect->c_str(), "100-continue") == 0;
        if (!authorized(request)) {
            // The body is read first, so that closing does not reset the
            // connection before the client has read the answer; a client
            // waiting for 100 Continue sends none.
            if (!waitsToSend && !readBody(client, buffer, request)) return;
            ++refused;
            answer(client, "407 Proxy Authentication Required",
                   "Proxy-Authenticate: Basic realm=\"simproxy\"\r\n");
            return;
        }
        if (waitsToSend && !sendAll(client, std::string("HTTP/1.1 100 Continue\r\n\r\n"))) return;
        if (!readBody(client, buffer, request)) {
            answer(client, "400 Bad Request", std::string());
            return;
        }
        int sites = connectToSites();
        if (sites < 0) {
            answer(client, "502 Bad Gateway", std::string());
            return;
        }
        ++carried;
        if (sendAll(sites, forwardedHead(request) + request.body)) relay(sites, client);
        closeSocket(sites);
    }

    void acceptLoop() {
        for (;;) {
            if (!waitFor(listenFd, POLLIN)) return;
            int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard<std::mutex> lock(connectionsMutex);
            // Connections that have ended are joined as new ones come.
            for (auto it = connections.begin(); it != connections.end();) {
                if (it->done->load()) {
                    it->thread.join();
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            connections.push_back({std::thread([this, client, done] {
                                       int fd = client;
                                       serve(fd);
                                       closeSocket(fd);
                                       done->store(true);
                                   }),
                                   done});
        }
    }
};

SimProxy::SimProxy(int sitesPort) : m_impl(new Impl(sitesPort)) {}

SimProxy::~SimProxy() { stop(); }

void SimProxy::requireCredentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(m_impl->credentialsMutex);
    m_impl->expectedAuthorization =
        user.empty() && password.empty() ? std::string() : "Basic " + base64(user + ":" + password);
}

void SimProxy::start(int port) {
    Impl& impl = *m_impl;
    if (impl.listenFd >= 0) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("simproxy: no socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(impl.wake, O_CLOEXEC) != 0) {
        ::close(fd);
        throw std::runtime_error("simproxy: cannot listen on port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    impl.listenFd = fd;
    impl.boundPort = ntohs(address.sin_port);
    impl.acceptor = std::thread([&impl] { impl.acceptLoop(); });
}

void SimProxy::stop() {
    Impl& impl = *m_impl;
    if (impl.listenFd < 0) return;
    const char byte = 1;
    while (::write(impl.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    impl.acceptor.join();
    {
        std::lock_guard<std::mutex> lock(impl.connectionsMutex);
        for (auto& connection : impl.connections) connection.thread.join();
        impl.connections.clear();
    }
    closeSocket(impl.listenFd);
    closeSocket(impl.wake[0]);
    closeSocket(impl.wake[1]);
}

int SimProxy::port() const { return m_impl->boundPort; }

std::string SimProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

size_t SimProxy::carried() const { return m_impl->carried.load(); }

size_t SimProxy::refused() const { return m_impl->refused.load(); }

void SimProxy::resetCounts() {
    m_impl->carried = 0;
    m_impl->refused = 0;
}
