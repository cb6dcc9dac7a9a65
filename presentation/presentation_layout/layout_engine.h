#pragma once

// The front door of the layout engine: a PPTX or PPTM file, or a presentation already in memory,
// becomes a LayoutDocument. Errors end the run and no document is returned; whatever can only be
// drawn approximately becomes a notice on its slide.

#include <filesystem>
#include <string>

#include "base/async/task.h"
#include "presentation/presentation_layout/layout_options.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_model/presentation_archive.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::layout {

class LayoutEngine {
public:
    LayoutEngine() = delete;

    // Reads the file within options.maxFileBytes (readSourceFile), detects its format from the
    // content, refuses anything but pptx and pptm with LayoutError::unsupportedFormat, and lays
    // the presentation out with the file name without its extension as the fallback title. Runs
    // on the runtime's shared pool. Fails with readSourceFile's errors, the codec set's errors
    // (SlideError), LayoutError, or Cancelled.
    static Task<LayoutDocument> layoutFile(std::filesystem::path file, LayoutOptions options);

    // The file laid out as layoutFile does, kept in one archive with the very bytes that were laid
    // out and an outline of its slides as stored (their own elements, before inheritance; each
    // slide's JSON form with sorted keys). Fails as layoutFile does, and with json::Error when a
    // slide cannot be written.
    static Task<PresentationArchive> archiveFile(std::filesystem::path file, LayoutOptions options);

    // Synchronous, on the calling thread. The title is the presentation's metadata title when it
    // has one (an empty one included), else `title`. Fails with LayoutError (negative limits,
    // a slide size that is not finite, not positive or above 100,000 pt, the budgets, geometry),
    // SlideError (slide numbering, image parts), or Cancelled.
    static LayoutDocument layout(const slides::Presentation& presentation, const std::string& title,
                                 const LayoutOptions& options);
};

}  // namespace quillary::layout
