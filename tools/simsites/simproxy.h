#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A forward HTTP proxy on a loopback port in front of the simulated sites,
// for checks of the program's own proxy setting.
//
// It takes the requests a client sends to an HTTP proxy, with absolute
// targets ("GET http://www.17k.com/list/10001.html HTTP/1.1"), passes each
// on to the sites' server (which answers such requests by host) and the
// answer back as it arrives, so that the sites' faults, stalls and resets
// reach the client unchanged. The site hosts exist nowhere else: a request
// that reaches a site went through a proxy.
//
// With credentials required, a request without the matching
// Proxy-Authorization (Basic) is answered 407 and goes no further. Each
// client connection carries one request. Counters may be read from any
// thread while the proxy runs; start() and stop() belong to the owner's.
class SimProxy {
public:
    // In front of the simulated sites' server on 127.0.0.1:sitesPort.
    explicit SimProxy(int sitesPort);
    ~SimProxy();  // stops
    SimProxy(const SimProxy&) = delete;
    SimProxy& operator=(const SimProxy&) = delete;

    // From now on only requests that carry this user and password are
    // passed on ("" for both: any request is).
    void requireCredentials(const std::string& user, const std::string& password);

    // Listens on 127.0.0.1:port (0: any free port). Throws
    // std::runtime_error when the port cannot be bound.
    void start(int port = 0);
    // Ends every connection, also one waiting on a stalled site, and
    // returns once every thread has ended. Harmless when not running.
    void stop();
    int port() const;
    // "http://127.0.0.1:PORT"
    std::string url() const;

    // Requests passed on to the sites.
    size_t carried() const;
    // Requests answered 407: without the required credentials, or wrong.
    size_t refused() const;
    void resetCounts();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
