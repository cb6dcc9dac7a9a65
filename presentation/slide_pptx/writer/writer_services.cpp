// The writer's side of the PPTX codec.

#include "presentation/slide_pptx/writer/writer_services.h"

#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/reference_inventory.h"
#include "presentation/slide_pptx/writer/slide_import.h"

namespace quillary::slides {

WriteResult PPTXWriterServicesImpl::writePackage(const Presentation& presentation, PresentationFormat format,
                                                 const WriteOptions& options) const {
    // The writer is a temporary that lives for this one call, so no writing state is carried from
    // one package to the next.
    return PPTXWriter(presentation, format, options).writePackage();
}

std::string PPTXWriterServicesImpl::importSlides(const std::string& slideID, const Presentation& source,
                                                 Presentation& target, std::optional<std::int64_t> position,
                                                 const std::map<std::string, std::string>& slideLinks,
                                                 bool sameDocument, PresentationFormat format) const {
    // The qualification selects the free function. Unqualified, the name would find this member
    // first and the call would recurse.
    return slides::importSlides(slideID, source, target, position, slideLinks, sameDocument, format);
}

PackageGraph PPTXWriterServicesImpl::inventoryReferences(const Presentation& presentation) const {
    // A presentation without a source format, such as one not read from a file, is inventoried as
    // pptx.
    if (!presentation.sourceFormat) return slides::inventoryReferences(presentation, PresentationFormat::pptx);
    return slides::inventoryReferences(presentation, *presentation.sourceFormat);
}

std::shared_ptr<const PPTXWriterServices> pptxWriterServices() {
    // A function-local static is initialised once even when threads race to the first call; later
    // callers get another shared pointer to the same object.
    static const auto services = std::make_shared<const PPTXWriterServicesImpl>();
    return services;
}

void installPPTXWriter() { installPPTXWriterServices(pptxWriterServices()); }

}  // namespace quillary::slides
