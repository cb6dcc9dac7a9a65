#pragma once

#include <filesystem>

namespace quillary::document_import::benchmarks {

// Writes the 200 chapters of a generated EPUB's book folder below `folder` and registers the
// off-screen renderer measuring and snapshotting them one after another, beside chromium
// shooting the same chapter files. Needs a display (xvfb-run); skipped without one.
void preparePublicationPreview(const std::filesystem::path& folder);
// Prints the figures of the runs.
void reportPublicationPreview();

}  // namespace quillary::document_import::benchmarks
