#pragma once

// Turns one page of an opened ODP document into a slide. A parser serves one page read: it
// carries the read's options, the page's element identities, the page's counts against the
// table-cell and text budgets and the page's warnings, and the element, table and text readers
// are its operations. The model keeps direct values only: what a page inherits from common
// styles, default styles and master pages decides warnings and the hidden flag, but only the
// page's own automatic style gives its background.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/slide_warning.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/zip/package_archive.h"
#include "presentation/slide_odp/odp_styles.h"

namespace quillary::slides {

class ODPPageParser {
public:
    // `styles` must outlive the parser. `contentTypes` maps package paths to their media types.
    ODPPageParser(PackageArchive archive, const ODPStyleIndex& styles, ReadOptions options, std::string slideID,
                  std::map<std::string, std::string, std::less<>> contentTypes);

    ODPPageParser(const ODPPageParser&) = delete;
    ODPPageParser& operator=(const ODPPageParser&) = delete;

    // The slide of a draw:page element and the page's warnings. Fails with SlideError or
    // Cancelled; nothing is returned then.
    SlideReadResult parsePage(const MarkupNode& page, const SlideDescriptor& descriptor);

    // Adds the xml:id (or, without one, the draw:id) of the node and of every element below it
    // to the reserved identities.
    void reserveIdentifiers(const MarkupNode& node);

    // The identity of the next element read: its xml:id, else its draw:id, else "odf-element-"
    // and its number on the page, "-generated" appended while that text is reserved or taken.
    // Fails with corruptedPackage "重複ODP element ID: " + identity when it was given out before.
    std::string elementIdentity(const MarkupNode& node);

    // One child of a page or member of a group as a slide element.
    Element parseElement(const MarkupNode& node);

    // One text:p or text:h as a paragraph; its text counts against the page's text budget.
    Paragraph parseParagraph(const MarkupNode& paragraph);

    const PackageArchive& archive() const { return archive_; }
    const ODPStyleIndex& styles() const { return styles_; }
    const ReadOptions& options() const { return options_; }
    const std::string& slideID() const { return slideID_; }
    WarningCollector& warnings() { return warnings_; }
    const std::set<std::string, std::less<>>& ids() const { return ids_; }
    std::int64_t nextID() const { return nextID_; }
    const std::set<std::string, std::less<>>& reservedIDs() const { return reservedIDs_; }
    std::int64_t tableCells() const { return tableCells_; }
    std::int64_t textBytes() const { return textBytes_; }
    const std::map<std::string, std::string, std::less<>>& contentTypes() const { return contentTypes_; }

private:
    // Records a warning of this page in content.xml.
    void warn(SlideWarning::Code code, std::string_view element, std::string message,
              std::optional<std::string> elementID = std::nullopt);

    PackageArchive archive_;
    const ODPStyleIndex& styles_;
    ReadOptions options_;
    std::string slideID_;
    WarningCollector warnings_;
    std::set<std::string, std::less<>> ids_;
    std::int64_t nextID_ = 0;
    std::set<std::string, std::less<>> reservedIDs_;
    std::int64_t tableCells_ = 0;
    std::int64_t textBytes_ = 0;
    std::map<std::string, std::string, std::less<>> contentTypes_;
};

// The theme of every presentation read from ODP; fixed, not taken from the file.
Theme defaultODPTheme();

}  // namespace quillary::slides
