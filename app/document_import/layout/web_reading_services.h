#pragma once

// What the off-screen renderer takes from the web reading surfaces: the book scheme, the reader
// coordinator of one web view and the scripts that lay chapters out. The web reading surfaces
// stand above this library and fill these at start-up; until they do, tests fill them with small
// stand-ins.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/catalog/publication_page.h"
#include "core/catalog/reading_typography.h"
#include "platform/web_view/scheme_dispatch.h"

typedef struct _WebKitWebView WebKitWebView;

namespace quillary::document_import {

// The navigation side of one publication web view.
class PublicationPageCoordinator {
public:
    struct Settings {
        bool external = false;  // outside content allowed
        catalog::ReadingTypography typography;
        bool paginated = false;
        std::int64_t pageOffset = 0;
        std::optional<catalog::FixedPageLayout> fixedLayout;
    };

    virtual ~PublicationPageCoordinator() = default;

    // Called when the page's navigation has finished, or when the page cannot be loaded.
    std::function<void()> finished;
    std::function<void()> failed;

    // The script run at document start that hands the page its initial page and fixed layout.
    virtual std::string initialPageScript() const = 0;
    // Navigates the view to the chapter at `path` under quillary://book/, reporting through
    // `finished` or `failed`.
    virtual void loadPage(WebKitWebView* view, const std::string& path) = 0;

    virtual bool paginated() const = 0;
    virtual bool documentLoaded() const = 0;
    virtual std::int64_t pageOffset() const = 0;
    virtual void setPageOffset(std::int64_t offset) = 0;
    virtual std::optional<std::int64_t> presentedPageOffset() const = 0;
    // Shows the page at the coordinator's page offset.
    virtual void schedulePresentation(WebKitWebView* view, bool animated, int attempt) = 0;
};

class WebReadingServices {
public:
    virtual ~WebReadingServices() = default;

    // Inserts the typography's style sheet once the document is ready; nothing on fixed-layout pages.
    virtual std::string typographyScript(const catalog::ReadingTypography& typography) const = 0;
    // Scales a fixed-layout page into the view and answers measure() with one page.
    virtual std::string fixedLayoutScript() const = 0;
    // Lays a reflowable chapter out in 600 × 830 pages and answers measure() with starts and headings.
    virtual std::string paginationScript() const = 0;
    virtual std::unique_ptr<PublicationPageCoordinator> makeCoordinator(
        const PublicationPageCoordinator::Settings& settings) const = 0;
    // Serves the files of one book folder under quillary://book/ (the web reading surfaces' book
    // folder server), its requests stopped with the view that made them.
    virtual std::shared_ptr<SchemeHandler> makeScheme(const std::filesystem::path& folder, bool external) const = 0;
};

}  // namespace quillary::document_import
