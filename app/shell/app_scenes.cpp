#include "app/shell/app_scenes.h"

#include "app/library_store/library_store.h"

namespace quillary::shell {

AppScenes::AppScenes(std::shared_ptr<library_store::LibraryStore> library, Executor& main, AppHooks& hooks)
    : library_(std::move(library)), main_(main) {
    std::shared_ptr<library_store::LibraryStore> store = library_;
    hooks.setRemoteNotification([store]() -> Task<void> {
        co_await store->load();
        co_await store->handleRemoteNotification();
    });
    hooks.setOpenURLs([store](const std::vector<URL>& urls) { store->openURLs(urls); });
    hooks.setIntentLibrary(store);
    hooks.setScriptLibrary(store);
}

void AppScenes::phaseChanged(ScenePhase phase) {
    const bool initial = !phase_.has_value();
    const bool changed = phase_ != phase;
    phase_ = phase;
    if (initial || !changed) return;
    std::shared_ptr<library_store::LibraryStore> store = library_;
    if (phase == ScenePhase::active) {
        phaseTasks_.push_back(spawn(main_, [store]() -> Task<void> { co_await store->startCloudSync(); }));
    } else {
        phaseTasks_.push_back(spawn(main_, [store]() -> Task<void> { co_await store->save(); }));
    }
}

TaskHandle<void> AppScenes::quit() {
    phase_ = ScenePhase::inactive;
    std::shared_ptr<library_store::LibraryStore> store = library_;
    TaskHandle<void> saving = spawn(main_, [store]() -> Task<void> {
        co_await store->save();
        co_await store->finishPreviewTrims();
        // The bus name goes only after the quit, when the application's run ends: the lock must
        // go first, or a Quillary started in between becomes the instance and finds the library
        // in use.
        co_await store->closeLibrary();
    });
    phaseTasks_.push_back(saving);
    return saving;
}

TaskHandle<void> AppScenes::windowLoad() {
    std::shared_ptr<library_store::LibraryStore> store = library_;
    return spawn(main_, [store]() -> Task<void> { co_await store->load(); });
}

ScenePhase phaseOfWindows(bool anyWindowActive) { return anyWindowActive ? ScenePhase::active : ScenePhase::inactive; }

}  // namespace quillary::shell
