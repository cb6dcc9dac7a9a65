#include "app/document_import/webkit_pages/webkit_offscreen_page.h"

#include <webkit/webkit.h>

#include "app/document_import/import_log.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::document_import {

namespace {

class WebKitOffscreenPage final : public OffscreenPage {
public:
    WebKitOffscreenPage(Executor& executor, const WebReadingServices& services, const OffscreenPageSetup& setup,
                        const std::string& webRTCRemovalScript) {
        PublicationPageCoordinator::Settings settings;
        settings.external = false;
        settings.typography = setup.typography;
        settings.paginated = setup.paginated;
        settings.pageOffset = 0;
        settings.fixedLayout = setup.fixedLayout;
        coordinator_ = services.makeCoordinator(settings);
        auto flags = flags_;
        coordinator_->failed = [flags] { flags->failed = true; };

        using Time = UserScript::Time;
        using Frames = UserScript::Frames;
        using World = UserScript::World;
        OffscreenWebViewOptions options;
        options.scripts.push_back(
            {services.typographyScript(setup.typography), Time::documentEnd, Frames::mainFrame, World::client});
        if (setup.initialPageScript)
            options.scripts.push_back(
                {coordinator_->initialPageScript(), Time::documentStart, Frames::mainFrame, World::client});
        options.scripts.push_back({services.fixedLayoutScript(), Time::documentEnd, Frames::mainFrame, World::client});
        if (setup.paginationScript)
            options.scripts.push_back(
                {services.paginationScript(), Time::documentEnd, Frames::mainFrame, World::client});
        options.scripts.push_back({webRTCRemovalScript, Time::documentStart, Frames::allFrames, World::page});
        view_ = std::make_unique<OffscreenWebView>(executor, options);
        view_->serveScheme("quillary", services.makeScheme(setup.folder, false));
    }

    void load(const std::string& path) override {
        auto flags = flags_;
        coordinator_->finished = [flags] { flags->finished = true; };
        coordinator_->loadPage(view_->view(), path);
    }
    // The web process ending fails the load whatever the coordinator saw.
    bool loadFinished() const override { return flags_->finished; }
    bool loadFailed() const override { return flags_->failed || view_->processEnded(); }

    Task<Json> evaluate(std::string script) override { return view_->evaluate(std::move(script)); }

    void showPage(std::int64_t offset) override {
        const std::int64_t previous = coordinator_->pageOffset();
        coordinator_->setPageOffset(offset);
        if (coordinator_->paginated() && coordinator_->documentLoaded() &&
            (offset != previous || !coordinator_->presentedPageOffset()))
            coordinator_->schedulePresentation(view_->view(), true, 0);
    }

    Task<std::optional<Bytes>> snapshot(double width) override {
        std::optional<Bytes> png;
        try {
            png = co_await view_->snapshotPNG(width);
        } catch (const WebViewError&) {
            // A page that cannot be drawn gives no picture, as this call promises.
            log::caught(importLog, log::Level::debug, "The off-screen page was not drawn",
                        {log::operation("snapshot")});
        }
        co_return png;
    }

    void stopLoading() override { view_->stopLoading(); }

private:
    struct Flags {
        bool finished = false;
        bool failed = false;
    };
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
    std::unique_ptr<PublicationPageCoordinator> coordinator_;
    std::unique_ptr<OffscreenWebView> view_;
};

}  // namespace

WebKitOffscreenPages::WebKitOffscreenPages(Executor& mainExecutor, const WebReadingServices& services,
                                           const std::filesystem::path& resources)
    : executor_(mainExecutor),
      services_(services),
      webRTCRemovalScript_(files::readTextFile(resources / "webrtc_removal.js")) {}

std::unique_ptr<OffscreenPage> WebKitOffscreenPages::makePage(const OffscreenPageSetup& setup) {
    return std::make_unique<WebKitOffscreenPage>(executor_, services_, setup, webRTCRemovalScript_);
}

}  // namespace quillary::document_import
