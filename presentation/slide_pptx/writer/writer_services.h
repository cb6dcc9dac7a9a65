#pragma once

// The PPTX writer behind the PPTX codec: the services the codec hands writing, slide import and
// the reference inventory to, and their installation into the process-wide pptx and pptm
// registrations. Whoever assembles the codecs of the process calls installPPTXWriter() once.

#include <memory>

#include "presentation/slide_pptx/reader/pptx_codec.h"

namespace quillary::slides {

class PPTXWriterServicesImpl final : public PPTXWriterServices {
public:
    // A fresh PPTXWriter per call; its errors pass through.
    WriteResult writePackage(const Presentation& presentation, PresentationFormat format,
                             const WriteOptions& options) const override;
    // Slide duplication and import (slide_import.h); `target` changes only on success.
    std::string importSlides(const std::string& slideID, const Presentation& source, Presentation& target,
                             std::optional<std::int64_t> position, const std::map<std::string, std::string>& slideLinks,
                             bool sameDocument, PresentationFormat format) const override;
    // inventoryReferences of the presentation in its own source format.
    PackageGraph inventoryReferences(const Presentation& presentation) const override;
};

// The one instance of the writer's services.
std::shared_ptr<const PPTXWriterServices> pptxWriterServices();
// Installs pptxWriterServices() for every PPTX codec made without services of its own (the
// pptxCodec() and pptmCodec() registrations among them). Thread-safe; repeating it is harmless.
void installPPTXWriter();

}  // namespace quillary::slides
