#pragma once

// What the PPTX codec states it can do with pptx and pptm, backed by the evidence ledger of the
// test fixtures (tests/fixtures/ of this module, their digests computed when the module is built).

#include <vector>

#include "presentation/slide_core/model/capabilities.h"
#include "presentation/slide_core/presentation_format.h"

namespace quillary::slides {

// The statement for a format, rows built afresh on every call; pptx and pptm have rows, any
// other format has none.
CodecCapabilities pptxCapabilities(PresentationFormat format);

// The 41 ledger entries, made once per process (thread-safe) and shared by every statement.
const std::vector<CapabilityEvidence>& pptxCapabilityEvidence();

}  // namespace quillary::slides
