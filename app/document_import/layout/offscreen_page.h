#pragma once

// What the off-screen renderer asks of one web page: load a chapter, evaluate scripts in the
// client world, show a page, take a snapshot, stop. The real page is a WebKit view that is never
// shown (webkit_pages/webkit_offscreen_page.h); tests drive the renderer's queue with a fake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/task.h"
#include "base/bytes.h"
#include "base/json_fwd.h"
#include "core/catalog/publication_page.h"
#include "core/catalog/reading_typography.h"

namespace quillary::document_import {

// How one page is set up: its book folder and typography, and which of the reading surfaces'
// scripts it carries.
struct OffscreenPageSetup {
    std::filesystem::path folder;  // the book folder served under quillary://book/
    catalog::ReadingTypography typography;
    std::optional<catalog::FixedPageLayout> fixedLayout;
    bool paginated = false;          // the page lays its chapter out in pages
    bool initialPageScript = false;  // sets the initial page and the fixed layout before the document
    bool paginationScript = false;   // the paginating script (measure, show)
    bool lightAppearance = false;    // previews and covers are light whatever the desktop shows

    friend bool operator==(const OffscreenPageSetup&, const OffscreenPageSetup&) = default;
};

class OffscreenPage {
public:
    virtual ~OffscreenPage() = default;

    // Starts loading the chapter at `path` inside the folder; the outcome shows in the flags.
    virtual void load(const std::string& path) = 0;
    virtual bool loadFinished() const = 0;
    virtual bool loadFailed() const = 0;

    // The script's result in the client world as JSON (null for undefined and for values JSON
    // cannot hold). Fails with the page's own error when the script throws or the page is gone.
    virtual Task<Json> evaluate(std::string script) = 0;

    // Moves a paginated page to the page at `offset` when it has loaded and has not shown that
    // page already.
    virtual void showPage(std::int64_t offset) = 0;

    // PNG of the page's 600 × 830 viewport scaled to `width` pixels wide; nothing on failure.
    virtual Task<std::optional<Bytes>> snapshot(double width) = 0;

    virtual void stopLoading() = 0;
};

class OffscreenPageFactory {
public:
    virtual ~OffscreenPageFactory() = default;
    // A fresh page for one job; nothing is shared between pages.
    virtual std::unique_ptr<OffscreenPage> makePage(const OffscreenPageSetup& setup) = 0;
};

}  // namespace quillary::document_import
