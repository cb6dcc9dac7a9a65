#pragma once

// Telling the presentation formats apart when the caller names none.

#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

// odp for a ZIP whose "mimetype" entry holds exactly the ODP presentation media type; otherwise
// pptx or pptm from the main part's content type of a valid OPC package. Legacy compound files
// fail with unsupportedContainer, anything else with unknownFormat; the archive's and the
// package's own errors pass through. Never keynote.
PresentationFormat detectPackageFormat(const SharedBytes& data, const PackageLimits& limits = PackageLimits::standard());

}  // namespace quillary::slides
