/*
 * Builds a presentation from its content, ties it to the package it was read from, and answers
 * queries on both. attachSource is a separate step after construction; until it runs, storage is
 * null and partData finds nothing but the parts held by clones. The text and diagnostics queries
 * read the value's own fields and need no package.
 */
#include "presentation/slide_core/model/presentation.h"

#include "base/async/cancellation.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

Presentation::Presentation(double width, double height, std::vector<Slide> slides, Metadata metadata, Theme theme)
    : size{width, height}, slides(std::move(slides)), metadata(std::move(metadata)), theme(std::move(theme)) {}

void Presentation::attachSource(Preservation storage, PresentationFormat sourceFormat,
                                std::vector<SlideWarning> readWarnings, std::vector<PackagePart> packageParts,
                                std::vector<ThemePart> sourceThemes) {
    // Copies made earlier keep the package they had, because this puts a new object behind the
    // pointer of this value alone.
    this->storage = std::make_shared<const Preservation>(std::move(storage));
    this->sourceFormat = sourceFormat;
    this->readWarnings = std::move(readWarnings);
    this->packageParts = std::move(packageParts);
    this->sourceThemes = std::move(sourceThemes);
}

Bytes Presentation::partData(std::string_view path) const {
    checkCancellation();
    const std::string key(path);
    // Parts made for clones shadow the kept package's parts of the same path.
    for (const auto& [cloneID, clone] : slideClones) {
        // Clones are searched in the key order of slideClones, and the first one holding the path
        // wins.
        auto part = clone.parts.find(key);
        if (part != clone.parts.end()) return part->second;
    }
    if (storage) {
        Bytes bytes = storage->archive.readPart(path);
        checkCancellation();
        return bytes;
    }
    throw SlideError::missingPart(key);
}

std::string Presentation::plainText() const {
    std::string text;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        // The separator is added even beside a slide without text, so the texts "A", "" and "B"
        // give "A", four newlines and "B".
        if (i > 0) text += "\n\n";
        text += slides[i].plainText();
    }
    return text;
}

std::vector<SlideDiagnostic> Presentation::readDiagnostics() const {
    return diagnosticsFromWarnings(readWarnings, DiagnosticStage::read);
}

}  // namespace quillary::slides
