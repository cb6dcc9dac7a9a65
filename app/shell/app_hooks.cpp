#include "app/shell/app_hooks.h"

#include <stdexcept>

#include "app/library_store/library_store.h"
#include "base/async/task_handle.h"

namespace quillary::shell {

namespace {

template <class T>
void setHookOnce(T& hook, T value, const char* name, std::vector<std::string>& order) {
    if (hook) throw std::logic_error(std::string("the hook ") + name + " is set already");
    if (!value) throw std::logic_error(std::string("the hook ") + name + " needs a value");
    hook = std::move(value);
    order.emplace_back(name);
}

}  // namespace

void AppHooks::setRemoteNotification(RemoteNotification action) {
    setHookOnce(remoteNotification_, std::move(action), "remoteNotification", setOrder_);
}

void AppHooks::setOpenURLs(OpenURLs action) { setHookOnce(openURLs_, std::move(action), "openURLs", setOrder_); }

void AppHooks::setIntentLibrary(std::shared_ptr<library_store::LibraryStore> library) {
    setHookOnce(intentLibrary_, std::move(library), "intentLibrary", setOrder_);
}

void AppHooks::setScriptLibrary(std::shared_ptr<library_store::LibraryStore> library) {
    setHookOnce(scriptLibrary_, std::move(library), "scriptLibrary", setOrder_);
}

AppHooks& appHooks() {
    static AppHooks* hooks = new AppHooks();  // never destroyed: tasks may hold the store past main's end
    return *hooks;
}

void deliverOpenedURLs(const AppHooks& hooks, const std::vector<URL>& urls) {
    if (hooks.openURLs()) hooks.openURLs()(urls);
}

void deliverRemoteNotification(const AppHooks& hooks, Executor& main) {
    AppHooks::RemoteNotification action = hooks.remoteNotification();
    if (!action) return;
    auto handle = spawn(main, [action]() -> Task<void> { co_await action(); });
    (void)handle;  // no one waits for it
}

}  // namespace quillary::shell
