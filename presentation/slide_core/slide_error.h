#pragma once

// The failure that stops an operation of the presentation engine, described in Japanese. The
// warnings that readers and writers collect are in slide_warning.h, the diagnostics shown to
// users in slide_diagnostic.h.

#include <exception>
#include <optional>
#include <string>

#include "presentation/slide_core/presentation_format.h"

namespace quillary::slides {

// A failure that stops an operation. what() and description() give the Japanese sentence.
class SlideError : public std::exception {
public:
    // Declaration order of the cases.
    enum class Kind {
        noCodec,
        unsupportedContainer,
        corruptedPackage,
        invalidXML,
        missingPart,
        invalidRelationship,
        limitExceeded,
        invalidModel,
        slideNotFound,
        elementNotFound,
        outputFormatMismatch,
        unsafeEdit,
        unknownFormat,
        stalePlan,
    };

    static SlideError noCodec(PresentationFormat format);
    static SlideError unsupportedContainer(std::string reason);
    static SlideError corruptedPackage(std::string reason);
    static SlideError invalidXML(std::string part, std::string detail);
    static SlideError missingPart(std::string part);
    static SlideError invalidRelationship(std::string part, std::string detail);
    static SlideError limitExceeded(std::string budget);
    static SlideError invalidModel(std::string reason);
    static SlideError slideNotFound(std::string id);
    static SlideError elementNotFound(std::string id);
    static SlideError outputFormatMismatch(PresentationFormat format, std::string fileExtension);
    static SlideError unsafeEdit(std::string reason);
    static SlideError unknownFormat();
    static SlideError stalePlan();

    Kind kind() const { return kind_; }
    // The text payload: the reason, budget, part or id; the part for invalidXML and
    // invalidRelationship; the file extension for outputFormatMismatch; empty otherwise.
    const std::string& payload() const { return text_; }
    // The detail of invalidXML and invalidRelationship; empty otherwise.
    const std::string& detail() const { return detail_; }
    // The format of noCodec and outputFormatMismatch.
    std::optional<PresentationFormat> format() const { return format_; }

    // The Japanese description.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Same case with equal payloads.
    friend bool operator==(const SlideError& a, const SlideError& b) {
        return a.kind_ == b.kind_ && a.format_ == b.format_ && a.text_ == b.text_ && a.detail_ == b.detail_;
    }

private:
    SlideError(Kind kind, std::optional<PresentationFormat> format, std::string text, std::string detail);

    Kind kind_;
    std::optional<PresentationFormat> format_;
    std::string text_;
    std::string detail_;
    std::string description_;
};

}  // namespace quillary::slides
