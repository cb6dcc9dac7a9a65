#pragma once

// A small HTTP proxy for tests, between a WebDAV transport and a real server: it passes each
// request on (one request per connection, the answer relayed as it comes) unless a fault is
// planned for it, and then answers in the server's place: a status with its headers, a redirect,
// or no answer at all until the proxy ends (a stalled server).

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillary::cloud::target::testing {

struct PlannedFault {
    // Requests of this method (empty: any) whose path ends with this (empty: any).
    std::string method;
    std::string pathSuffix;
    // The answer: a status and extra headers, or no answer (stall).
    unsigned status = 500;
    std::vector<std::pair<std::string, std::string>> headers;
    bool stall = false;
};

class FaultProxy {
public:
    // Passes requests to 127.0.0.1:<serverPort>.
    explicit FaultProxy(std::uint16_t serverPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // The proxy's URL for a path of the server ("/dav/x/").
    std::string url(const std::string& path) const;

    // The next request that matches gets the fault instead of the server's answer.
    void plan(PlannedFault fault);
    // Requests seen so far ("PUT /dav/x/y.json").
    std::vector<std::string> requests() const;
    std::size_t faultsPending() const;

private:
    void accept();
    void serve(int client);

    std::uint16_t serverPort_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::deque<PlannedFault> faults_;
    std::vector<std::string> requests_;
    std::vector<int> clients_;  // open connections, shut down when the proxy ends
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace quillary::cloud::target::testing
