#pragma once

// Rendered pages of Word documents and presentations: the file they are kept in inside the book
// folder, and the per-book choice of how slide text is fitted, kept in the user setting
// "presentationTextLayouts" (book UUID text → "shrink" or "expand"; no entry keeps the slides'
// own layout).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/import/document_services.h"
#include "base/async/task.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/formats/book_format.h"
#include "platform/settings/user_defaults.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::document_import {

class DocumentPages {
public:
    static constexpr std::string_view textLayoutsKey = "presentationTextLayouts";

    // "slides-v2.pdf" for ppt; "presentation-v3.pdf", "presentation-v3-shrink.pdf" or
    // "presentation-v3-expand.pdf" for pptx by the policy; "pages.pdf" for every other format.
    static std::string fileName(catalog::BookFormat format, layout::TextLayoutPolicy policy);
    // Every name a rendering has had, the current ones included; installing a rendering removes
    // the others.
    static const std::vector<std::string>& knownFileNames();

    // The stored choices of every book; when the setting is not a dictionary of texts, none.
    // Entries whose key is no UUID or whose value names no policy are skipped.
    static std::map<UUID, layout::TextLayoutPolicy> storedTextLayouts(
        const UserDefaults& defaults = UserDefaults::standard());
    // One book's choice, read entry by entry: anything but "shrink" or "expand" keeps the layout.
    static layout::TextLayoutPolicy storedTextLayout(const UUID& bookID,
                                                     const UserDefaults& defaults = UserDefaults::standard());
    // Stores "shrink" or "expand" for the book, or removes its entry for preserveLayout. Runs
    // under the settings' lock, so choices stored at once for several books all stay. Throws
    // when the settings cannot be written.
    static void storeTextLayout(layout::TextLayoutPolicy policy, const UUID& bookID,
                                UserDefaults& defaults = UserDefaults::standard());

    // The PDF pages of a stored document, rendered with the policy.
    static Task<Bytes> render(DocumentServices& services, std::filesystem::path source, catalog::BookFormat format,
                              layout::TextLayoutPolicy policy);
};

}  // namespace quillary::document_import
