#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simsites/simfaults.h"
#include "simsites/simsite.h"

// One request as it reached the simulated sites.
struct SimLoggedRequest {
    std::string method;
    std::string target;  // the raw request target: the absolute URL's bytes in proxy form
    std::string host;    // the Host header as sent
    std::string userAgent;
    std::string referer;
    SimFormFields fields;               // multipart parts in order
    std::string body;                   // the body of any other request
    SimHeaders headers;                 // every header, sorted by name
    std::optional<SimFaultKind> fault;  // the fault it met, if any
};

// Every request in arrival order. Safe to use from several threads.
class SimRequestLog {
public:
    void add(SimLoggedRequest request);
    std::vector<SimLoggedRequest> entries() const;
    size_t size() const;
    void clear();
    // A long-running server turns the log off so it does not grow forever.
    void setEnabled(bool enabled);

private:
    mutable std::mutex m_mutex;
    std::vector<SimLoggedRequest> m_entries;
    bool m_enabled = true;
};
