/*
 * Takes a test from a builder deck to results it can compare. The builder's bytes are opened as a
 * package and handed to a reader; findings() then reduces the warnings that reader has collected
 * to Finding values, which a test compares with those made by formatting() and content(). The
 * PrintTo overloads stand in the namespace of the model types because GoogleTest finds them by
 * argument-dependent lookup. Warnings are read from the reader as they stand, so the reading under
 * test has to happen before findings() or countOf() is called.
 */
#pragma once

// What the reader's tests share: a reader over a builder deck, fragments, and warnings in a form
// that compares and prints well.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

// Model values print as their JSON form when an expectation fails.
namespace quillary::slides {

// Defines a PrintTo that encodes the value through its JSON codec, so a type listed below needs a
// Codec specialization. The macro is undefined after the list to keep it out of the files that
// include this header.
#define QUILLARY_PRINT_AS_JSON(Type)                                        \
    inline void PrintTo(const Type& value, std::ostream* out) {             \
        *out << json::writeCompact(json::Codec<Type, void>::encode(value)); \
    }
QUILLARY_PRINT_AS_JSON(Color)
QUILLARY_PRINT_AS_JSON(Fill)
QUILLARY_PRINT_AS_JSON(Stroke)
QUILLARY_PRINT_AS_JSON(StyleReference)
QUILLARY_PRINT_AS_JSON(CustomGeometry)
QUILLARY_PRINT_AS_JSON(ElementEffects)
QUILLARY_PRINT_AS_JSON(TextBody)
QUILLARY_PRINT_AS_JSON(TextStyle)
QUILLARY_PRINT_AS_JSON(ParagraphStyle)
QUILLARY_PRINT_AS_JSON(TextSpacing)
QUILLARY_PRINT_AS_JSON(TextListStyle)
QUILLARY_PRINT_AS_JSON(TextRun)
QUILLARY_PRINT_AS_JSON(Table)
QUILLARY_PRINT_AS_JSON(Rect)
QUILLARY_PRINT_AS_JSON(PartReference)
QUILLARY_PRINT_AS_JSON(Element)
QUILLARY_PRINT_AS_JSON(Slide)
QUILLARY_PRINT_AS_JSON(Chart)
QUILLARY_PRINT_AS_JSON(ChartData)
QUILLARY_PRINT_AS_JSON(Diagram)
QUILLARY_PRINT_AS_JSON(MediaReference)
QUILLARY_PRINT_AS_JSON(SlideTransition)
QUILLARY_PRINT_AS_JSON(TimingNode)
QUILLARY_PRINT_AS_JSON(SlideComment)
QUILLARY_PRINT_AS_JSON(NativeFeatureDescriptor)
QUILLARY_PRINT_AS_JSON(ImageCrop)
#undef QUILLARY_PRINT_AS_JSON

inline void PrintTo(const SlideError& error, std::ostream* out) { *out << error.description(); }

// Absent optional fields print as "-", which keeps the fields in fixed positions when two warnings
// are compared by eye.
inline void PrintTo(const SlideWarning& warning, std::ostream* out) {
    *out << "{" << rawValue(warning.code) << ", " << warning.part << ", \"" << warning.element << "\", \""
         << warning.message << "\", " << (warning.feature ? warning.feature->rawValue : "-") << ", slide "
         << warning.slideID.value_or("-") << ", element " << warning.elementID.value_or("-") << ", x" << warning.count
         << "}";
}

}  // namespace quillary::slides

namespace quillary::slides::testing {

inline constexpr std::string_view kSlidePart = "ppt/slides/slide1.xml";

inline PPTXReader readerFor(const PPTXBuilder& builder, ReadOptions options = {},
                            PPTXReader::ExtraParts extraParts = {}) {
    // The limits apply while the package is opened, and the same options then go on to the reader.
    // build() is const, so a test can extend the builder afterwards and make another reader.
    OPCPackage package(SharedBytes(builder.build()), options.limits);
    return PPTXReader(std::move(package), options, std::move(extraParts));
}

// A reader over a deck of one empty slide.
inline PPTXReader oneSlideReader(ReadOptions options = {}) {
    PPTXBuilder builder;
    builder.addSlide();
    return readerFor(builder, options);
}

// A warning as the tests state it.
struct Finding {
    SlideWarning::Code code = SlideWarning::Code::uninterpretedFormatting;
    std::string element;
    std::string message;
    std::optional<std::string> feature;
    std::int64_t count = 1;

    // Equality covers all five fields, count included: a warning raised twice and merged into x2
    // does not equal a Finding left at the default count of 1.
    friend bool operator==(const Finding&, const Finding&) = default;
    friend void PrintTo(const Finding& finding, std::ostream* out) {
        *out << "{" << rawValue(finding.code) << ", \"" << finding.element << "\", \"" << finding.message << "\", "
             << finding.feature.value_or("-") << ", x" << finding.count << "}";
    }
};

// The warning code is fixed by the choice of helper: this one for uninterpretedFormatting,
// content() for unsupportedContent.
inline Finding formatting(std::string element, std::string message, std::optional<std::string> feature = std::nullopt,
                          std::int64_t count = 1) {
    return {SlideWarning::Code::uninterpretedFormatting, std::move(element), std::move(message), std::move(feature),
            count};
}

inline Finding content(std::string element, std::string message, std::optional<std::string> feature = std::nullopt,
                       std::int64_t count = 1) {
    return {SlideWarning::Code::unsupportedContent, std::move(element), std::move(message), std::move(feature), count};
}

// The reader's warnings; every one must carry `part` and no slide or element id.
inline std::vector<Finding> findings(const PPTXReader& reader, std::string_view part = kSlidePart) {
    std::vector<Finding> result;
    for (const SlideWarning& warning : reader.warnings().warnings()) {
        // These are EXPECT checks because the ASSERT forms need a function that returns void. A
        // mismatch is reported and the loop still collects the remaining warnings.
        EXPECT_EQ(warning.part, part);
        EXPECT_FALSE(warning.slideID.has_value());
        EXPECT_FALSE(warning.elementID.has_value());
        // The part and the ids are dropped here, having just been checked, so expected lists need
        // not repeat them.
        result.push_back({warning.code, warning.element, warning.message,
                          warning.feature ? std::optional<std::string>(warning.feature->rawValue) : std::nullopt,
                          warning.count});
    }
    return result;
}

// A warning as the collector holds it, ids included.
inline SlideWarning warning(SlideWarning::Code code, std::string part, std::string element, std::string message,
                            std::optional<std::string> feature = std::nullopt,
                            std::optional<std::string> slideID = std::nullopt,
                            std::optional<std::string> elementID = std::nullopt, std::int64_t count = 1) {
    SlideWarning result;
    result.code = code;
    result.part = std::move(part);
    result.element = std::move(element);
    result.message = std::move(message);
    result.count = count;
    // Without a feature string the field keeps its default, where an empty FeatureID would compare
    // as a different value.
    if (feature) result.feature = FeatureID(*feature);
    result.slideID = std::move(slideID);
    result.elementID = std::move(elementID);
    return result;
}

// The summed count of the reader's warnings with this element and message, whatever else they carry.
inline std::int64_t countOf(const PPTXReader& reader, std::string_view element, std::string_view message) {
    // Two matching warnings with counts 2 and 1 give 3, and no match gives 0.
    std::int64_t count = 0;
    for (const SlideWarning& found : reader.warnings().warnings())
        if (found.element == element && found.message == message) count += found.count;
    return count;
}

// Runs the call and returns the SlideError it throws, for the test to inspect. Only SlideError is
// caught; an exception of another type leaves the helper and reaches the test.
template <class Call>
SlideError failure(Call&& call) {
    try {
        call();
    } catch (const SlideError& error) {
        return error;
    }
    // ADD_FAILURE marks the test failed but does not stop it, so a value must still be returned;
    // the error below only fills that need.
    ADD_FAILURE() << "no SlideError";
    return SlideError::unknownFormat();
}

}  // namespace quillary::slides::testing
