#pragma once

// What the web reading surfaces lend the document-import side's off-screen pages (page previews,
// covers, measuring): the book folder server, the typography, fixed-layout and pagination
// scripts, and a web reader coordinator per page. The application entry makes them at start-up,
// with WebKitOffscreenPages and the shared PublicationPreview over them. Main thread only.

#include <filesystem>
#include <memory>
#include <string>

#include "app/document_import/layout/web_reading_services.h"
#include "app/web_reader/page_scripts.h"
#include "app/web_reader/web_reader_coordinator.h"

namespace quillary::web_reader {

class WebPageServices final : public document_import::WebReadingServices {
public:
    // `scripts` outlive the services; coordinators are made in `environment`.
    WebPageServices(WebReaderEnvironment environment, const PageScripts& scripts);

    std::string typographyScript(const catalog::ReadingTypography& typography) const override;
    std::string fixedLayoutScript() const override;
    std::string paginationScript() const override;
    // A WebReaderCoordinator with the settings' outside content, typography, pagination, page
    // offset and fixed layout.
    std::unique_ptr<document_import::PublicationPageCoordinator> makeCoordinator(
        const document_import::PublicationPageCoordinator::Settings& settings) const override;
    // A PublicationScheme of the folder.
    std::shared_ptr<SchemeHandler> makeScheme(const std::filesystem::path& folder, bool external) const override;

private:
    WebReaderEnvironment environment_;
    const PageScripts& scripts_;
};

}  // namespace quillary::web_reader
