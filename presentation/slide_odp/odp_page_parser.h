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
#include <vector>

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

    // ---- Shapes (odp_shapes.cpp) --------------------------------------------------------------

    // One child of a page or member of a group as a slide element: groups, rectangles,
    // ellipses, lines, connectors and frames (text box, picture or table); anything else, or
    // one of those the reader cannot place, is kept opaque with a warning. Every element keeps
    // its source XML in `rawXML`. Fails with SlideError (duplicate identities, lengths, negative
    // sizes, broken picture references, colours, style chains, table and text errors) or
    // Cancelled.
    Element parseElement(const MarkupNode& node);

    // Records the unsupportedContent warning `message` for the node and makes the opaque
    // element; a node of the draw namespace keeps the text of its direct text:p and text:h
    // children. Fails only with the paragraph reader's errors.
    Element opaqueElement(std::string message, const MarkupNode& node, std::string identity, std::string name);

    // ---- Tables (odp_tables.cpp) --------------------------------------------------------------

    // A table:table with its repeats expanded. Every repeat count is checked against
    // maxTableCells and every expansion against the page's cells and text budget before
    // anything is copied. Fails with limitExceeded ("ODP table予算", "ODP table反復",
    // "ODP table列数", "ODP tableセル数", "ODP table反復展開予算", "ODP表示文字の展開予算") or
    // corruptedPackage ("ODP table span", "負のODP表寸法", "空または非矩形ODP table",
    // "ODP table列宣言とセル数が不一致", and the length, colour and text errors).
    Table parseTable(const MarkupNode& table);

    // The repeat count table:<name> of an element: 1 when absent, else a whole number from 1 to
    // maxTableCells. Fails with limitExceeded "ODP table予算" when maxTableCells is below 1 and
    // "ODP table反復" for any other value.
    std::int64_t tableCount(const MarkupNode& element, std::string_view name);

    // The style:<property> length (points) of a column or row from its resolved table:style-name;
    // 0 with a warning when no style gives it. Fails with corruptedPackage "負のODP表寸法" for a
    // negative length, or with the errors of odfLength and style resolution.
    double tableLength(const MarkupNode& element, std::string_view family, std::string_view property);

    // ---- Text (odp_text.cpp) ------------------------------------------------------------------

    // The paragraphs of a container: text:p and text:h, and the text:p of a text:list at any
    // depth; other children are warned about and not read.
    TextBody parseTextBody(const MarkupNode& container);

    // One text:p or text:h as a paragraph; its text counts against the page's text budget.
    // Fails with limitExceeded ("ODP表示文字の展開予算", "ODP text:s", "ODP展開文字数") or
    // corruptedPackage ("不正なODP文字サイズ", "ODPリンク参照がありません", length and colour
    // errors).
    Paragraph parseParagraph(const MarkupNode& paragraph);

    // The direct character formatting of a paragraph or span: its own automatic style only.
    TextStyle textStyle(const MarkupNode& node);

    // The runs of a paragraph being read, with the UTF-8 bytes of their text kept as a running
    // total, so that a text:s is checked against the paragraph without walking its runs.
    struct ParagraphRuns {
        std::vector<TextRun> runs;
        std::int64_t bytes = 0;

        void append(TextRun run);
    };

    // Appends the inline content of `node` (text, spaces, tabs, line breaks, spans, links and
    // the displayed text of other text elements) to `runs` with `style` and `link`.
    void appendRuns(const MarkupNode& node, const TextStyle& style, const std::optional<Link>& link,
                    ParagraphRuns& runs);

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
    // The page's text budget: min(maxExpandedBytes, maxPartBytes) bytes of run text.
    std::int64_t textBudget() const;
    // Counts `bytes` more of text against the page's budget; fails with limitExceeded
    // "ODP表示文字の展開予算" when they do not fit.
    void spendText(std::int64_t bytes);
    // The picture of a frame's draw:image, or nullopt when it lies outside the package.
    std::optional<Image> framePicture(const MarkupNode& image, const MarkupNode& frame);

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

// The value stored under the fo namespace and `name`, or nullopt; a view into `properties`.
std::optional<std::string_view> foProperty(std::string_view name, const ODPProperties& properties);

// The row elements of a table, given its child elements: each table:table-row, and every
// table:table-row at any depth below table:table-header-rows, table:table-rows and
// table:table-row-group, in document order.
std::vector<MarkupNodePtr> tableRows(const std::vector<MarkupNodePtr>& children);

}  // namespace quillary::slides
