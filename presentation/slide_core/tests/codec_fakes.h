#pragma once

// Instrumented codecs for the codec set's tests. The fake PPTX codec writes real OPC packages
// with the ZIP writer (one JSON part per slide beside a small presentation part) and reads them
// back with the kept package attached, so save planning and format detection see genuine
// packages; every call is counted and may run a hook (to cancel, say) before it returns.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/zip/package_writer.h"

namespace quillary::slides::fakes {

namespace fs = std::filesystem;

using test_support::TemporaryFolder;

struct Instruments {
    std::atomic<int> reads{0};
    std::atomic<int> summaries{0};
    std::atomic<int> writes{0};
    std::atomic<int> opens{0};
    std::atomic<int> slideReads{0};
    // Runs inside every codec call just before it returns (a test cancels here).
    std::function<void()> beforeReturning;

    void called(std::atomic<int>& counter) {
        ++counter;
        if (beforeReturning) beforeReturning();
    }
};

inline const std::string pptxMainType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
inline const std::string pptmMainType = "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";

inline std::string slidePart(std::size_t index) { return "ppt/slides/slide" + std::to_string(index + 1) + ".json"; }

// The package of a presentation: content types, package relationships, the presentation part
// (in the Strict vocabulary when asked), "ppt/deck.json" with size, metadata and slide count, a
// JSON part per slide, and any extra parts given.
inline Bytes packageOf(const Presentation& presentation, PresentationFormat format, bool compress, bool strict = false,
                       const std::map<std::string, std::string>& extraParts = {}) {
    std::map<std::string, SharedBytes> parts;
    auto put = [&parts](const std::string& name, const std::string& text) { parts[name] = SharedBytes(toBytes(text)); };
    const std::string& mainType = format == PresentationFormat::pptm ? pptmMainType : pptxMainType;
    put("[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"json\" ContentType=\"application/json\"/>"
        "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" + mainType + "\"/></Types>");
    put("_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>");
    const std::string_view ns = strict ? NS::strictPresentationML : NS::presentationML;
    put("ppt/presentation.xml", "<p:presentation xmlns:p=\"" + std::string(ns) + "\"/>");
    Json deck = Json::object();
    deck["size"] = json::encode(presentation.size);
    deck["metadata"] = json::encode(presentation.metadata);
    deck["count"] = presentation.slides.size();
    put("ppt/deck.json", json::writeCanonical(deck));
    for (std::size_t i = 0; i < presentation.slides.size(); ++i)
        put(slidePart(i), json::writeCanonical(json::encode(presentation.slides[i])));
    for (const auto& [name, text] : extraParts) put(name, text);
    return ZIPWriter::archive(parts, compress);
}

inline Slide textSlide(std::string id, const std::string& text) {
    Slide slide(std::move(id), "", {});
    Element box("1", "box", ElementKind::shape, Rect{10, 10, 100, 20}, ShapeGeometry("rect"));
    box.text = TextBody::fromText(text, TextStyle{});
    slide.elements.push_back(std::move(box));
    return slide;
}

inline Presentation deck(std::vector<Slide> slides, std::string title = "deck") {
    Metadata metadata;
    metadata.title = std::move(title);
    return Presentation(720, 540, std::move(slides), metadata, Theme{});
}

// Reads a package made by packageOf back into a presentation that keeps it.
inline Presentation presentationFromPackage(const SharedBytes& data, PresentationFormat format,
                                            const ReadOptions& options) {
    OPCPackage package(data, options.limits);
    const Json meta = json::parse(asText(package.archive().readPart("ppt/deck.json")));
    Presentation presentation;
    presentation.size = json::required<Size>(meta, "size");
    presentation.metadata = json::required<Metadata>(meta, "metadata");
    const auto count = json::required<std::int64_t>(meta, "count");
    for (std::int64_t i = 0; i < count; ++i) {
        presentation.slides.push_back(
            json::decode<Slide>(json::parse(asText(package.archive().readPart(slidePart(static_cast<std::size_t>(i)))))));
    }
    Preservation storage;
    storage.data = data;
    storage.archive = package.archive();
    storage.mainPart = package.mainPart();
    storage.limits = options.limits;
    storage.originalSize = presentation.size;
    storage.originalSlides = presentation.slides;
    storage.originalMetadata = presentation.metadata;
    presentation.attachSource(std::move(storage), format, {}, package.packageParts(), {});
    return presentation;
}

// Hands out the slides of a package one at a time; `descriptorIDs` replaces the slide ids that
// the descriptors report, to make faulty sources.
class FakeSlideSource : public PresentationSlideSource {
public:
    FakeSlideSource(Presentation presentation, std::shared_ptr<Instruments> instruments,
                    std::optional<std::vector<std::string>> descriptorIDs)
        : presentation_(std::move(presentation)), instruments_(std::move(instruments)), ids_(std::move(descriptorIDs)) {}

    PresentationSummary summary() const override {
        return PresentationSummary{PresentationFormat::pptx, presentation_.size,
                                   static_cast<std::int64_t>(presentation_.slides.size()), presentation_.metadata,
                                   presentation_.packageParts};
    }
    std::vector<SlideDescriptor> descriptors() const override {
        std::vector<SlideDescriptor> list;
        for (std::size_t i = 0; i < presentation_.slides.size(); ++i) {
            const std::string id = ids_ ? ids_->at(i) : presentation_.slides[i].id;
            list.push_back(SlideDescriptor{id, "", static_cast<std::int64_t>(i)});
        }
        return list;
    }
    SlideReadResult slide(std::int64_t index) const override {
        SlideReadResult result{presentation_.slides.at(static_cast<std::size_t>(index)), {}};
        instruments_->called(instruments_->slideReads);
        return result;
    }
    Bytes partData(std::string_view path) const override { return presentation_.partData(path); }

private:
    Presentation presentation_;
    std::shared_ptr<Instruments> instruments_;
    std::optional<std::vector<std::string>> ids_;
};

// Reads, summarises and writes packages made by packageOf, and opens them slide by slide. It
// offers neither slide import nor the reference inventory.
class FakePPTXCodec : public SlideReadingCodec {
public:
    explicit FakePPTXCodec(std::shared_ptr<Instruments> instruments = std::make_shared<Instruments>(),
                           PresentationFormat format = PresentationFormat::pptx, bool strict = false)
        : instruments_(std::move(instruments)), format_(format), strict_(strict) {}

    std::optional<std::vector<std::string>> descriptorIDs;  // see FakeSlideSource
    std::map<std::string, std::string> extraParts;          // written into every package

    PresentationFormat format() const override { return format_; }

    ReadResult read(const SharedBytes& data, const ReadOptions& options) const override {
        ReadResult result{presentationFromPackage(data, format_, options)};
        instruments_->called(instruments_->reads);
        return result;
    }
    PresentationSummary summary(const SharedBytes& data, const ReadOptions& options) const override {
        Presentation presentation = presentationFromPackage(data, format_, options);
        PresentationSummary summary{format_, presentation.size, static_cast<std::int64_t>(presentation.slides.size()),
                                    presentation.metadata, presentation.packageParts};
        instruments_->called(instruments_->summaries);
        return summary;
    }
    WriteResult write(const Presentation& presentation, const WriteOptions& options) const override {
        WriteResult result{SharedBytes(packageOf(presentation, format_, options.compress, strict_, extraParts)), {}};
        instruments_->called(instruments_->writes);
        return result;
    }
    std::shared_ptr<const PresentationSlideSource> openSlideSource(const SharedBytes& data,
                                                                   const ReadOptions& options) const override {
        auto source = std::make_shared<FakeSlideSource>(presentationFromPackage(data, format_, options), instruments_,
                                                        descriptorIDs);
        instruments_->called(instruments_->opens);
        return source;
    }

    Instruments& instruments() const { return *instruments_; }

private:
    std::shared_ptr<Instruments> instruments_;
    PresentationFormat format_;
    bool strict_;
};

// The fake PPTX codec with slide duplication and a reference inventory.
class FakeEditingCodec : public FakePPTXCodec, public SlideImportingCodec, public PreservationInspectingCodec {
public:
    using FakePPTXCodec::FakePPTXCodec;

    std::string duplicateSlide(const std::string& slideID, Presentation& presentation,
                               std::optional<std::int64_t> position) const override {
        for (const Slide& slide : presentation.slides) {
            if (slide.id != slideID) continue;
            Slide copy = slide;
            copy.id = slideID + "-copy";
            const auto at = position.value_or(static_cast<std::int64_t>(presentation.slides.size()));
            presentation.slides.insert(presentation.slides.begin() + at, copy);
            return copy.id;
        }
        throw SlideError::slideNotFound(slideID);
    }
    std::string importSlide(const std::string& slideID, const Presentation&, Presentation& target,
                            std::optional<std::int64_t> position, const SlideImportOptions&) const override {
        return duplicateSlide(slideID, target, position);
    }
    PackageGraph referenceInventory(const Presentation& presentation) const override {
        PackageGraph graph;
        graph.parts = presentation.packageParts;
        return graph;
    }
};

inline constexpr const char* odpMediaType = "application/vnd.oasis.opendocument.presentation";

inline Bytes odpPackage() {
    std::map<std::string, SharedBytes> parts;
    parts["mimetype"] = SharedBytes(toBytes(odpMediaType));
    parts["content.xml"] = SharedBytes(toBytes("<office:document-content/>"));
    return ZIPWriter::archive(parts, false);
}

// Reads ODP packages into an empty deck and refuses every write, as the real one does.
class FakeODPCodec : public PresentationCodec {
public:
    explicit FakeODPCodec(std::shared_ptr<Instruments> instruments = std::make_shared<Instruments>())
        : instruments_(std::move(instruments)) {}

    PresentationFormat format() const override { return PresentationFormat::odp; }
    ReadResult read(const SharedBytes&, const ReadOptions&) const override {
        ReadResult result{deck({})};
        result.presentation.sourceFormat = PresentationFormat::odp;
        instruments_->called(instruments_->reads);
        return result;
    }
    PresentationSummary summary(const SharedBytes&, const ReadOptions&) const override {
        instruments_->called(instruments_->summaries);
        return PresentationSummary{PresentationFormat::odp, Size{720, 540}, 0, Metadata{}, {}};
    }
    WriteResult write(const Presentation&, const WriteOptions&) const override {
        instruments_->called(instruments_->writes);
        throw SlideError::unsafeEdit("ODP codecは読取専用です。ODP保存・変換は未提供です");
    }

private:
    std::shared_ptr<Instruments> instruments_;
};

// The error a call fails with; a SlideError that can never come from the calls under test when
// it does not fail.
template <class F>
SlideError slideErrorOf(F&& call) {
    try {
        call();
    } catch (const SlideError& error) {
        return error;
    }
    return SlideError::unsupportedContainer("no error");
}

}  // namespace quillary::slides::fakes
