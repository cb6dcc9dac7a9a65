#pragma once

// The root of the presentation model and the kept source package it was read from.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/model/capabilities.h"
#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/model/slide_clone.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_diagnostic.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::slides {

// The package a presentation was read from, kept so that an in-place save can copy every part
// that was not edited and parts can be fetched on demand. Fixed once made: a Presentation
// holds it through a pointer to const, so copies share it. Fields originalSize to
// originalFirstSlideNumber are the baseline that writers diff against.
struct Preservation {
    SharedBytes data;        // the source file, unchanged
    PackageArchive archive;  // the ZIP directory of `data`
    std::string mainPart;    // PPTX: the presentation part; ODP: "content.xml"
    PackageLimits limits;    // the limits of the read; later part reads use them
    Size originalSize;
    std::vector<Slide> originalSlides;
    Metadata originalMetadata;
    Theme originalTheme;
    std::optional<std::int64_t> originalFirstSlideNumber;
    std::map<std::string, std::string> slidePaths;  // slide id → slide part
    std::map<std::string, std::string> notesPaths;  // slide id → notes part
    bool notesOmitted = false;                      // a save must copy the source's notes parts
};

// A presentation, held by value. Copies share the kept package (bytes, archive and baseline),
// which nobody edits, so they stay cheap and behave as independent values.
struct Presentation {
    Size size;
    std::vector<Slide> slides;
    Metadata metadata;
    Theme theme;
    std::optional<std::int64_t> firstSlideNumber;  // absent means 1
    std::optional<TextListStyle> defaultTextStyle;
    std::vector<ThemePart> sourceThemes;
    std::optional<PresentationFormat> sourceFormat;
    std::vector<SlideWarning> readWarnings;
    std::vector<PackagePart> packageParts;
    std::shared_ptr<const Preservation> storage;         // null for a presentation built in memory
    std::map<std::string, SlideClone> slideClones;       // clone records not yet saved

    Presentation() = default;
    Presentation(double width, double height, std::vector<Slide> slides, Metadata metadata, Theme theme);

    // Attaches what a reader found about the source, all at once.
    void attachSource(Preservation storage, PresentationFormat sourceFormat, std::vector<SlideWarning> readWarnings,
                      std::vector<PackagePart> packageParts, std::vector<ThemePart> sourceThemes);

    // The bytes of one part: a clone's part first, then the kept package. Fails with
    // missingPart(path), the archive's errors, or Cancelled (checked before and after reading).
    Bytes partData(std::string_view path) const;

    // The slides' texts joined with "\n\n"; notes are left out.
    std::string plainText() const;

    // The read warnings as diagnostics of stage read, in order.
    std::vector<SlideDiagnostic> readDiagnostics() const;

    // The displayed number of the slide with this id (position + firstSlideNumber, or + 1).
    // Fails with invalidModel when the id is absent or repeated, or the number overflows.
    std::int64_t slideNumber(std::string_view slideID) const;

    PreservationSummary preservationSummary() const;
};

}  // namespace quillary::slides
