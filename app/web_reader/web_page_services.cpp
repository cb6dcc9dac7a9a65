#include "app/web_reader/web_page_services.h"

#include <utility>

#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/typography_style.h"

namespace quillary::web_reader {

WebPageServices::WebPageServices(WebReaderEnvironment environment, const PageScripts& scripts)
    : environment_(std::move(environment)), scripts_(scripts) {
    environment_.scripts = &scripts_;
}

std::string WebPageServices::typographyScript(const catalog::ReadingTypography& typography) const {
    return typographyUserScript(typography, scripts_);
}

std::string WebPageServices::fixedLayoutScript() const { return scripts_.fixedLayout; }

std::string WebPageServices::paginationScript() const { return scripts_.pagination; }

std::unique_ptr<document_import::PublicationPageCoordinator> WebPageServices::makeCoordinator(
    const document_import::PublicationPageCoordinator::Settings& settings) const {
    auto coordinator = std::make_unique<WebReaderCoordinator>(environment_);
    coordinator->external = settings.external;
    coordinator->typography = settings.typography;
    coordinator->setPaginated(settings.paginated);
    coordinator->setPageOffset(settings.pageOffset);
    coordinator->fixedLayout = settings.fixedLayout;
    return coordinator;
}

std::shared_ptr<SchemeHandler> WebPageServices::makeScheme(const std::filesystem::path& folder, bool external) const {
    return std::make_shared<PublicationScheme>(folder, external, *environment_.mainExecutor);
}

}  // namespace quillary::web_reader
