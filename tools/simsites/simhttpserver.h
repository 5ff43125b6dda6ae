#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "simsites/simfaults.h"
#include "simsites/simsite.h"

// What the sites answer one request with, and how it goes out.
struct SimReply {
    SimResponse response;
    // Reset, Stall, Trickle, Truncate or Oversize change how the response is
    // delivered; any other kind (or none) delivers it normally.
    std::optional<SimFault> delivery;
    int latencyMs = 0;  // waited before anything is sent
    // Kept by the server until the response is fully sent or the connection
    // is dropped, so that releasing it marks the request's end.
    std::shared_ptr<const void> hold;
};

// The HTTP side of the simulated sites: a cpp-httplib server on a loopback
// port. It accepts proxy-form requests ("GET http://host/path HTTP/1.1") and
// ordinary ones, turns each into a SimRequest, asks the handler on the
// connection's thread, and delivers the reply, misbehaving as it says.
//
// Connections are handled by our own loop rather than cpp-httplib's, so that
// stop() ends idle kept-alive connections, stalls and latencies at once, and
// so that a reset can close a connection without sending anything. One
// connection serves up to MaxRequestsPerConnection requests.
class SimHttpServer {
public:
    using Handler = std::function<SimReply(const SimRequest&)>;

    static constexpr size_t MaxRequestsPerConnection = 100000;

    explicit SimHttpServer(Handler handler);
    ~SimHttpServer();  // stops
    SimHttpServer(const SimHttpServer&) = delete;
    SimHttpServer& operator=(const SimHttpServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port) and serves on background
    // threads. Throws std::runtime_error when the port cannot be bound.
    void start(int port);
    // Returns once every connection is closed and every thread has ended.
    // Safe to call more than once.
    void stop();
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
