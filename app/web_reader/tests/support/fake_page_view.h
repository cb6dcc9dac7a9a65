#pragma once

// A page view for the spread's and the previews' tests: it finishes each load on the main
// executor (unless its chapter is one that never loads), answers presentation requests with the
// page asked for, and gives snapshots of its size filled with its colour and a black block in the
// middle, so a test sees where a page landed in a composed image.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/web_reader/web_reader_coordinator.h"
#include "base/async/manual_executor.h"
#include "base/json.h"
#include "platform/graphics/graphics_context.h"

namespace quillary::web_reader::testing {

inline constexpr const char* fakePresentScript = "PRESENT";
inline constexpr const char* fakeSettleScript = "SETTLE";

struct FakePageView : WebReaderView, std::enable_shared_from_this<FakePageView> {
    FakePageView(ManualExecutor& main, std::weak_ptr<WebReaderCoordinator> reader) : main(main), reader(reader) {}

    ManualExecutor& main;
    std::weak_ptr<WebReaderCoordinator> reader;
    std::vector<std::string> loads;
    std::vector<std::string> evaluations;
    std::set<std::string> neverLoads;  // URIs whose documents never finish
    int snapshots = 0;
    GraphicsSize size{600, 830};
    GraphicsColor colour{1, 0, 0, 1};
    bool snapshotFails = false;
    std::vector<UserScript> scripts;
    std::string currentURI;

    void load(const std::string& uri) override {
        currentURI = uri;
        loads.push_back(uri);
        if (neverLoads.count(uri)) return;
        main.enqueue(Job::function([weak = weak_from_this(), uri] {
            auto self = weak.lock();
            if (!self || self->currentURI != uri) return;
            if (auto owner = self->reader.lock()) owner->documentFinished(self, uri);
        }));
    }
    void stopLoading() override {}
    const std::vector<UserScript>& userScripts() const override { return scripts; }
    void setUserScripts(std::vector<UserScript> list) override { scripts = std::move(list); }
    void addContentRules(const ContentRuleList&) override {}
    void removeAllMessageHandlers() override {}
    void detachNavigation() override {}
    Task<Json> evaluate(std::string script) override {
        evaluations.push_back(std::move(script));
        co_return Json();
    }
    Task<Json> callAsyncFunction(std::string body, Json arguments) override {
        co_await sleepFor(std::chrono::milliseconds(5));
        if (body == fakeSettleScript) co_return Json();
        co_return arguments.at("offset");
    }
    std::string uri() const override { return currentURI; }
    void setFullyOpaque() override {}
    GraphicsSize bounds() const override { return size; }
    Task<SharedPageImage> snapshot() override {
        ++snapshots;
        co_await sleepFor(std::chrono::milliseconds(5));
        if (snapshotFails) co_return nullptr;
        const GraphicsColor fill = colour;
        const GraphicsSize extent = size;
        co_return PageImage::drawn(
            static_cast<int>(extent.width), static_cast<int>(extent.height), [fill, extent](GraphicsContext& context) {
                context.fillRect({0, 0, extent.width, extent.height}, fill);
                context.fillRect({extent.width / 2 - 20, extent.height / 2 - 20, 40, 40}, {0, 0, 0, 1});
            });
    }
    SharedPageImage drawnImage() override { return nullptr; }
};

// An environment of the main executor with the fake scripts and an offline list compiled at once.
inline WebReaderEnvironment fakeEnvironment(ManualExecutor& main, PageScripts& scripts) {
    scripts.presentationRequest = fakePresentScript;
    scripts.settle = fakeSettleScript;
    WebReaderEnvironment environment;
    environment.mainExecutor = &main;
    environment.scripts = &scripts;
    environment.compileOfflineRules = []() -> Task<ContentRuleList> {
        co_return ContentRuleList("QuillaryOffline-v1", nullptr);
    };
    return environment;
}

}  // namespace quillary::web_reader::testing
