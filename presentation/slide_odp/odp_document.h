#pragma once

// An OpenDocument presentation (ODF 1.2, 1.3 or 1.4, ZIP form) opened for reading: the package
// checked strictly, the style index built, the pages listed with their identities and kept as
// self-contained XML text, the summary and the document-level warnings. Pages are read one at
// a time, each from its own text, so they can be read in any order and any number of times.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/slide_warning.h"
#include "presentation/slide_core/zip/package_archive.h"
#include "presentation/slide_odp/odp_styles.h"

namespace quillary::slides {

// One page read, with what it used of the two budgets a whole-document read shares.
struct ODPPageRead {
    SlideReadResult result;
    std::int64_t tableCells = 0;  // table cells made, repeats expanded
    std::int64_t textBytes = 0;   // UTF-8 bytes put into runs

    friend bool operator==(const ODPPageRead&, const ODPPageRead&) = default;
};

class ODPDocument final : public PresentationSlideSource {
public:
    const SharedBytes& data() const { return data_; }
    const PackageArchive& archive() const { return archive_; }
    // The options the document was opened with; every page read uses them unless told otherwise.
    const ReadOptions& options() const { return options_; }
    const ODPStyleIndex& styles() const { return styles_; }
    // One draw:page per entry, in document order, as XML text that declares every prefix it uses.
    const std::vector<std::string>& pages() const { return pages_; }
    const std::vector<SlideWarning>& initialWarnings() const { return initialWarnings_; }

    // ---- PresentationSlideSource -------------------------------------------------------------

    PresentationSummary summary() const override { return summary_; }
    std::vector<SlideDescriptor> descriptors() const override { return descriptors_; }
    // Reads the page at `index` with the options the document was opened with. Fails with
    // invalidModel "reader index範囲外" outside the pages, or with the page reader's errors.
    SlideReadResult slide(std::int64_t index) const override;
    Bytes partData(std::string_view path) const override;

    // ---- Reading -----------------------------------------------------------------------------

    // Every page in order, the table-cell and text budgets shared by the whole document, with
    // the kept package attached. Fails with the page reader's errors; nothing partial is returned.
    ReadResult readPresentation() const;

    // The page at `index` (callers check the range) read with `options`.
    ODPPageRead readPage(std::int64_t index, const ReadOptions& options) const;

private:
    friend ODPDocument openDocument(const SharedBytes& data, const ReadOptions& options);
    ODPDocument() = default;

    SharedBytes data_;
    PackageArchive archive_;
    ReadOptions options_;
    ODPStyleIndex styles_;
    std::vector<std::string> pages_;
    std::vector<SlideDescriptor> descriptors_;
    PresentationSummary summary_;
    std::vector<SlideWarning> initialWarnings_;
};

// Opens and checks an ODP package: mimetype, manifest, content.xml and styles.xml with their
// versions, the style index, the pages with their identities and sizes, meta.xml, the part list
// and the document-level warnings. Fails with SlideError (or Cancelled between pages); no
// document exists unless every check passed.
ODPDocument openDocument(const SharedBytes& data, const ReadOptions& options);

}  // namespace quillary::slides
