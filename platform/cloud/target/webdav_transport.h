#pragma once

// A sync target on a WebDAV server (RFC 4918: Nextcloud, ownCloud, Apache with mod_dav…) over
// one libsoup 3 session with keep-alive, on a thread of its own (its GLib main context), with a
// few connections side by side. It uses GET, PUT, DELETE, MKCOL and PROPFIND of depth 1 only.
//
// - A create sends `If-None-Match: *`. A conditional write sends `If-Match: <etag>` for a strong
//   tag and the `If: (["<etag>"])` header for a weak one: Apache marks a file written within the
//   last second weak and compares If-Match strongly, so it would refuse a tag that is current.
// - The tag of a file is its ETag. Where a PUT's answer has none (Apache), the tag is the one of a
//   GET right after it, taken only when that GET gives back the very bytes written; when it gives
//   back other bytes, a write raced ours past the server's check (Apache checks a condition and
//   writes apart, so two writes may both pass it) and the write is reported as refused, for the
//   caller to merge; otherwise the tag stays unknown and the next conditional write of the file is
//   refused. A race whose loser writes last, after the winner read its bytes back, is not seen.
// - Answers: 412 → a changed file; 401 and 403 → notAuthenticated; 404 → missing; 409 on a PUT →
//   the folders on the way are made and the PUT sent again; 413 → limitExceeded; 507 →
//   quotaExceeded; 429 → requestRateLimited and 503 → serviceUnavailable, both with Retry-After;
//   other 5xx → serviceUnavailable. A timeout or a refused connection is networkFailure, no route
//   or no such host networkUnavailable.
// - TLS certificates are verified (libsoup's default). `http:` is refused but to a loopback
//   host, and so is a redirect to another scheme, host or port (badContainer); bodies are read
//   with the caller's caps.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/cloud/target/transport.h"

namespace quillary::cloud::target {

struct WebDavOptions {
    // Without an answer for this long, a request fails with networkFailure.
    std::chrono::seconds timeout{30};
    // The network is metered now; by default what GIO's network monitor says.
    std::function<bool()> isMetered;
    // Requests side by side to the server.
    unsigned connections = 8;
};

// Whether the transport takes `url` as a server's folder: http(s) with a host, `http:` only to
// a loopback host (localhost, 127.0.0.0/8, ::1), no user info, query or fragment.
bool isAcceptableServerURL(const std::string& url);

class WebDavTransport final : public Transport {
public:
    // `url` is the collection that holds the target ("https://cloud.example.org/remote.php/dav/
    // files/ann/Quillary/"). Fails with CloudError::badContainer for a URL that is not http(s),
    // for `http:` to a host other than a loopback one, and for a URL with a query or fragment.
    WebDavTransport(std::string url, std::string user, std::string password, WebDavOptions options = {});
    ~WebDavTransport() override;
    WebDavTransport(const WebDavTransport&) = delete;
    WebDavTransport& operator=(const WebDavTransport&) = delete;

    Task<std::vector<ItemResult<std::optional<FileContent>>>> read(std::vector<TargetPath> paths,
                                                                   std::size_t maxBytes) override;
    Task<std::optional<std::vector<Entry>>> list(TargetPath folder, std::size_t maxBytes) override;
    Task<std::vector<ItemResult<WriteResult>>> write(std::vector<WriteRequest> requests) override;
    Task<std::vector<ItemResult<bool>>> remove(std::vector<TargetPath> paths) override;
    Task<void> removeFolder(TargetPath folder) override;
    Task<void> makeFolders(TargetPath folder) override;
    Task<std::optional<std::uint64_t>> download(TargetPath path, std::filesystem::path localFile,
                                                std::uint64_t maxBytes) override;

    bool isMetered() const override;
    bool tagsAreWriters() const override { return false; }
    bool mayHoldConflictCopies() const override { return false; }
    // A WebDAV server tells nobody of changes: the container polls instead.
    std::unique_ptr<Watch> watch(TargetPath, WatchHandler) override { return nullptr; }

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillary::cloud::target
