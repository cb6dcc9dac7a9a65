#pragma once

// Small stand-ins for the web reading surfaces until they land: a scheme handler serving a book
// folder, a coordinator that navigates and reports the load, a typography script, a fixed-layout
// script and a paginating script that answer measure() with "starts" and "headings".

#include "app/document_import/layout/web_reading_services.h"

namespace quillary::document_import::testing {

class StandInWebReading final : public WebReadingServices {
public:
    std::string typographyScript(const catalog::ReadingTypography& typography) const override;
    std::string fixedLayoutScript() const override;
    std::string paginationScript() const override;
    std::unique_ptr<PublicationPageCoordinator> makeCoordinator(
        const PublicationPageCoordinator::Settings& settings) const override;
    std::shared_ptr<SchemeHandler> makeScheme(const std::filesystem::path& folder, bool external) const override;
};

}  // namespace quillary::document_import::testing
