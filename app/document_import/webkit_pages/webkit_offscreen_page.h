#pragma once

// The off-screen page of the renderer over WebKitGTK: a fresh never-shown web view per job, with
// the book scheme, the reader coordinator and the scripts of the web reading surfaces. Main
// thread only, with GTK started.

#include <filesystem>
#include <memory>
#include <string>

#include "app/document_import/layout/offscreen_page.h"
#include "app/document_import/layout/web_reading_services.h"
#include "base/async/executor.h"

namespace quillary::document_import {

class WebKitOffscreenPages final : public OffscreenPageFactory {
public:
    // Reads the WebRTC removal script from `resources` (fails with std::system_error).
    WebKitOffscreenPages(Executor& mainExecutor, const WebReadingServices& services,
                         const std::filesystem::path& resources);

    std::unique_ptr<OffscreenPage> makePage(const OffscreenPageSetup& setup) override;

private:
    Executor& executor_;
    const WebReadingServices& services_;
    std::string webRTCRemovalScript_;
};

}  // namespace quillary::document_import
