#pragma once

// A real Apache httpd with mod_dav and mod_dav_fs for the tests and the benchmark of the WebDAV
// target: a config of its own (basic authentication from an htpasswd file it writes, the lock
// database in its folder), run with -DFOREGROUND as a child of the test and stopped by its pid.
//
// The port is one the kernel gave a bound socket (port 0); should another process take it
// before Apache binds it, Apache ends at once and another port is tried. Apache is ready once
// it logs that it resumes normal operations (read from its error log on a pipe, so nothing
// waits on time). The child gets SIGTERM when the test process ends, so a test that dies
// leaves no server behind. Run as root (CI), Apache serves as nobody:nogroup and the served
// folders are given to that user.
//
// Locations: /dav/ (the served folder) and /small/ (the same, with a request body limit of
// `smallBodyLimit` bytes).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace quillary::cloud::target::testing {

class ApacheServer {
public:
    static constexpr std::size_t smallBodyLimit = 4096;
    static constexpr const char* user = "quillary";
    static constexpr const char* password = "secret-of-the-tests";

    // Throws std::runtime_error when Apache cannot be started.
    ApacheServer();
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    // One server for the whole test program, started on first use.
    static ApacheServer& shared();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/dav/" and the folder it serves.
    std::string davURL() const;
    std::string smallURL() const;
    const std::filesystem::path& davFolder() const { return davFolder_; }
    const std::filesystem::path& smallFolder() const { return smallFolder_; }

    // A new folder under the served one, writable by the server, and its URL.
    std::filesystem::path makeFolder(const std::string& name) const;
    // Makes `folder` (under a served one) and everything in it the server's.
    void giveToServer(const std::filesystem::path& folder) const;

private:
    bool start(std::string& log);
    void stop();

    std::filesystem::path base_;
    std::filesystem::path davFolder_;
    std::filesystem::path smallFolder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int errorLog_ = -1;
    std::thread drain_;
    bool asRoot_ = false;
};

}  // namespace quillary::cloud::target::testing
