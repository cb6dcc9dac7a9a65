#pragma once

// The process-wide hooks through which the desktop's deliveries reach the one library: files the
// desktop opens, push notifications, and the library the automation of the D-Bus service and the
// command line reads. All four start empty; the application sets each once, in its start-up
// order, and nothing clears them. Each keeps the store alive.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/executor.h"
#include "base/async/task.h"
#include "base/url.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

class AppHooks {
public:
    using RemoteNotification = std::function<Task<void>()>;
    using OpenURLs = std::function<void(const std::vector<URL>&)>;

    AppHooks() = default;
    AppHooks(const AppHooks&) = delete;
    AppHooks& operator=(const AppHooks&) = delete;

    // Each setter fails with std::logic_error when its hook is set already, or when given nothing.
    void setRemoteNotification(RemoteNotification action);
    void setOpenURLs(OpenURLs action);
    void setIntentLibrary(std::shared_ptr<library_store::LibraryStore> library);
    void setScriptLibrary(std::shared_ptr<library_store::LibraryStore> library);

    const RemoteNotification& remoteNotification() const { return remoteNotification_; }
    const OpenURLs& openURLs() const { return openURLs_; }
    const std::shared_ptr<library_store::LibraryStore>& intentLibrary() const { return intentLibrary_; }
    const std::shared_ptr<library_store::LibraryStore>& scriptLibrary() const { return scriptLibrary_; }

    // The hooks' names ("remoteNotification", "openURLs", "intentLibrary", "scriptLibrary") in the
    // order they were set.
    const std::vector<std::string>& setOrder() const { return setOrder_; }

private:
    RemoteNotification remoteNotification_;
    OpenURLs openURLs_;
    std::shared_ptr<library_store::LibraryStore> intentLibrary_;
    std::shared_ptr<library_store::LibraryStore> scriptLibrary_;
    std::vector<std::string> setOrder_;
};

// The process's hooks, used on the main thread.
AppHooks& appHooks();

// The desktop's deliveries, as the application receives them. Opened files go to the openURLs
// hook at once; a push starts a task on `main` that awaits the remoteNotification hook and
// returns at once. A hook not set is skipped without a word.
void deliverOpenedURLs(const AppHooks& hooks, const std::vector<URL>& urls);
void deliverRemoteNotification(const AppHooks& hooks, Executor& main);

}  // namespace quillary::shell
