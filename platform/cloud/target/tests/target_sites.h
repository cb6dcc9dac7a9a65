#pragma once

// Where the tests' sync targets lie: a folder, or a folder served by the test program's Apache;
// devices over them, and the container makers of the conformance suite.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "platform/cloud/target/folder_transport.h"
#include "platform/cloud/target/target_container.h"
#include "platform/cloud/target/testing/apache_server.h"
#include "platform/cloud/target/webdav_transport.h"

namespace quillary::cloud::target::test_sites {

namespace fs = std::filesystem;

inline constexpr const char* testContainer = "org.quillary.tests";
inline constexpr const char* testEnvironment = "Development";

class Site {
public:
    virtual ~Site() = default;
    virtual std::unique_ptr<Transport> transport(const Clock* clock) = 0;
    // The root's files, as they lie on this machine.
    virtual const fs::path& folder() const = 0;
    // The target's own folder under the root: <container>/<environment>.
    fs::path targetFolder() const { return folder() / "org.quillary.tests" / "Development"; }
    // After a test planted files under the root: the server may read and replace them.
    virtual void handOver() {}
    virtual std::string name() const = 0;
};

class FolderSite final : public Site {
public:
    FolderSite() : temporary_("quillary-target-folder"), root_(temporary_.path() / "target") {
        fs::create_directories(root_);
    }
    std::unique_ptr<Transport> transport(const Clock* clock) override {
        FolderOptions options;
        options.clock = clock;
        return std::make_unique<FolderTransport>(root_, options);
    }
    const fs::path& folder() const override { return root_; }
    std::string name() const override { return "folder"; }

private:
    test_support::TemporaryFolder temporary_;
    fs::path root_;
};

class WebDavSite final : public Site {
public:
    WebDavSite() : server_(testing::ApacheServer::shared()) {
        static std::atomic<int> counter{0};
        name_ = "site-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        root_ = server_.makeFolder(name_);
    }
    ~WebDavSite() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::unique_ptr<Transport> transport(const Clock*) override { return transport(WebDavOptions()); }
    std::unique_ptr<Transport> transport(WebDavOptions options) {
        return std::make_unique<WebDavTransport>(url(), testing::ApacheServer::user, testing::ApacheServer::password,
                                                 std::move(options));
    }
    std::string url() const { return server_.davURL() + name_ + "/"; }
    // The path of the site on the server ("/dav/site-…/").
    std::string path() const { return "/dav/" + name_ + "/"; }
    const fs::path& folder() const override { return root_; }
    void handOver() override { server_.giveToServer(root_); }
    std::string name() const override { return "WebDAV"; }
    testing::ApacheServer& server() { return server_; }

private:
    testing::ApacheServer& server_;
    std::string name_;
    fs::path root_;
};

// Devices on sites, all on one manual executor.
class Devices {
public:
    Devices() : scratch_("quillary-target-devices") {}
    ~Devices() { executor.runReady(); }

    std::unique_ptr<TargetContainer> device(Site& site, const std::string& id, const Clock* clock = &Clock::system()) {
        return device(site.transport(clock), id, clock);
    }
    std::unique_ptr<TargetContainer> device(std::unique_ptr<Transport> transport, const std::string& id,
                                            const Clock* clock = &Clock::system()) {
        TargetOptions options;
        options.containerIdentifier = testContainer;
        options.environment = testEnvironment;
        options.notifications = &executor;
        options.downloads = scratch_.path() / "downloads" / id;
        options.clock = clock;
        return std::make_unique<TargetContainer>(std::move(transport), id, options);
    }

    template <class T>
    T wait(Task<T> task) {
        TaskHandle<T> handle = spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }
    // The CloudError the call fails with (a test failure when it does not fail so).
    template <class T>
    CloudError failure(Task<T> task) {
        try {
            wait(std::move(task));
        } catch (const CloudError& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail with a CloudError";
        return CloudError::internalError("no failure");
    }

    const fs::path& scratch() const { return scratch_.path(); }

    ManualExecutor executor;

private:
    test_support::TemporaryFolder scratch_;
};

// A container maker of the conformance suite over a site.
template <class SiteType>
class TargetMaker {
public:
    TargetMaker() : container_(devices_.device(site_, "conformance")) {}
    ~TargetMaker() { container_.reset(); }

    Container& container() { return *container_; }
    Executor& executor() { return devices_.executor; }
    void runUntil(const std::function<bool()>& done) { devices_.executor.runUntil(done); }
    fs::path scratchFolder() { return devices_.scratch() / "scratch"; }

private:
    Devices devices_;
    SiteType site_;
    std::unique_ptr<TargetContainer> container_;
};

}  // namespace quillary::cloud::target::test_sites
