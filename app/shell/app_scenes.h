#pragma once

// What the application does apart from its widgets: it makes the one library store, publishes it
// through the hooks and ties the scene phases to saving and syncing. The GTK application drives it;
// tests drive it on a manual loop.

#include <memory>
#include <optional>
#include <vector>

#include "app/shell/app_hooks.h"
#include "base/async/executor.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

// The phase of the application's scenes: active while one of its windows is the active window.
enum class ScenePhase { active, inactive, background };

class AppScenes {
public:
    // Sets the four hooks, in order: remoteNotification (await the load, then the store's push
    // handling), openURLs (the store's openURLs), intentLibrary, scriptLibrary.
    AppScenes(std::shared_ptr<library_store::LibraryStore> library, Executor& main, AppHooks& hooks);
    AppScenes(const AppScenes&) = delete;
    AppScenes& operator=(const AppScenes&) = delete;

    library_store::LibraryStore& library() const { return *library_; }
    const std::shared_ptr<library_store::LibraryStore>& sharedLibrary() const { return library_; }

    // The first phase reported is the initial one and starts nothing. A later change to active
    // starts the store's cloud sync; to inactive or background, its save. Only the new phase counts.
    void phaseChanged(ScenePhase phase);
    std::optional<ScenePhase> phase() const { return phase_; }

    // Quitting counts as going inactive: the save starts whatever the phase was. The handle ends
    // once that save, and so every write started before it, and the store's preview trims have
    // finished and the store has closed the library (its folder's lock given up).
    TaskHandle<void> quit();

    // A window's own load task: each window starts one; on a loaded store it returns at once.
    TaskHandle<void> windowLoad();

    // The tasks the phase rule started, in order (for tests and the quit).
    const std::vector<TaskHandle<void>>& phaseTasks() const { return phaseTasks_; }

private:
    std::shared_ptr<library_store::LibraryStore> library_;
    Executor& main_;
    std::optional<ScenePhase> phase_;
    std::vector<TaskHandle<void>> phaseTasks_;
};

// The phase the windows give: active when one of them is active, else inactive.
ScenePhase phaseOfWindows(bool anyWindowActive);

}  // namespace quillary::shell
