/*
 * Finds the preview picture that an office or iWork package carries and turns it into a bounded
 * PNG. The file extension picks one of two lookups in the opened archive: the package
 * relationships for OOXML, or a fixed list of item names for iWork. Whichever finds bytes hands
 * them to one shared step that checks the header, decodes at the fitted size and encodes. A
 * failure on the way ends as an empty optional. The coroutine at the end runs the same synchronous
 * work on the shared pool and checks for cancellation on both sides of it.
 */
#include "app/document_import/previews/embedded_thumbnail.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "core/formats/book_format.h"
#include "platform/image/image.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {

namespace {

namespace fs = std::filesystem;

// The package relationship that names an OOXML thumbnail.
constexpr std::string_view thumbnailRelationshipSuffix = "/metadata/thumbnail";

// Cuts at the last colon, so a prefixed element such as "r:Relationship" still compares equal to
// "Relationship". The result is a view into the caller's text.
std::string_view localXMLName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The targets of the thumbnail relationships in `_rels/.rels`, in document order.
class ThumbnailRelationships final : public XMLEventDelegate {
public:
    std::vector<std::string> targets;

    void startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) override {
        if (localXMLName(name) != "Relationship") return;
        const std::optional<std::string_view> type = attributes.value("Type");
        const std::optional<std::string_view> target = attributes.value("Target");
        // Only the end of the type is compared, so relationship types that differ in the URI
        // before the suffix all match.
        if (!type || !target || !type->ends_with(thumbnailRelationshipSuffix)) return;
        // A missing TargetMode compares unequal to "External", so the target counts as an item
        // inside the package.
        if (attributes.value("TargetMode") == std::optional<std::string_view>("External")) return;
        targets.emplace_back(*target);
    }
};

// A relationship target of the package root as an item name; nothing for one that leaves the
// package or names something outside it.
std::optional<std::string> packageItemName(std::string_view target) {
    // "/docProps/./thumbnail.jpeg" comes out as "docProps/thumbnail.jpeg": this slash goes here,
    // further empty pieces and "." go in the loop.
    if (target.starts_with("/")) target.remove_prefix(1);
    // A colon marks a target with a URI scheme or a drive letter, neither of which names an item
    // of the package.
    if (target.empty() || target.find('\\') != std::string_view::npos || target.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string name;
    std::size_t start = 0;
    // With no slash left, min() turns npos into the end of the text, and start then moves one past
    // it, which ends the loop. A trailing slash gives one last empty piece, which is skipped.
    while (start <= target.size()) {
        const std::size_t end = std::min(target.find('/', start), target.size());
        const std::string_view piece = target.substr(start, end - start);
        // Refused even where the path would stay inside the package: "a/../b" gives nothing.
        if (piece == "..") return std::nullopt;
        if (!piece.empty() && piece != ".") {
            if (!name.empty()) name += '/';
            name += piece;
        }
        start = end + 1;
    }
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<Bytes> ooxmlThumbnail(const BookArchive& archive) {
    const std::optional<Bytes> relationships = archive.entryData("_rels/.rels");
    if (!relationships) return std::nullopt;
    ThumbnailRelationships found;
    XMLEventParser parser(*relationships);
    // A parse failure also drops the targets gathered before it.
    if (!parser.parse(found)) return std::nullopt;
    for (const std::string& target : found.targets) {
        const std::optional<std::string> name = packageItemName(target);
        if (!name) continue;
        // The first target whose item can be read wins; one that names no item is passed over for
        // the next.
        if (std::optional<Bytes> data = archive.entryData(*name)) return data;
    }
    return std::nullopt;
}

std::optional<Bytes> iWorkThumbnail(const BookArchive& archive) {
    // The first name present decides. If its data then turns out to be no usable picture, the
    // later names are not tried.
    for (std::string_view name : {"preview.jpg", "preview-web.jpg", "preview-micro.jpg", "QuickLook/Thumbnail.jpg"}) {
        if (std::optional<Bytes> data = archive.entryData(name)) return data;
    }
    return std::nullopt;
}

// The picture fitted into the box and encoded as PNG; nothing for data that is no image or over
// the image books' limits, which are read from the header before anything is decoded.
std::optional<Bytes> fittedThumbnailPNG(ByteView data) {
    const std::optional<ImageFileInfo> info = images::inspect(data);
    if (!info) return std::nullopt;
    // Limits and box are both measured on the upright size, so a picture stored on its side is
    // judged as it will be shown.
    const PixelSize upright = info->uprightSize();
    if (upright.width < 1 || upright.height < 1 || upright.width > LibraryFileWorker::maximumFrameSide ||
        upright.height > LibraryFileWorker::maximumFrameSide ||
        upright.pixelCount() > LibraryFileWorker::maximumFramePixels) {
        return std::nullopt;
    }
    // The 1.0 keeps small pictures at their own size. For 1920 × 1080 the candidates are 1, 0.5
    // and about 1.19, so the scale is 0.5 and the result 960 × 540.
    const double scale = std::min({1.0, static_cast<double>(EmbeddedThumbnail::boxWidth) / upright.width,
                                   static_cast<double>(EmbeddedThumbnail::boxHeight) / upright.height});
    // The lower bound matters for very thin pictures: 10,000 × 1 has scale 0.096, and its height
    // would round to 0 without it.
    const PixelSize fitted{
        std::clamp<std::int64_t>(std::llround(upright.width * scale), 1, EmbeddedThumbnail::boxWidth),
        std::clamp<std::int64_t>(std::llround(upright.height * scale), 1, EmbeddedThumbnail::boxHeight)};
    const std::optional<Image> picture = images::thumbnailOfSize(data, fitted);
    if (!picture) return std::nullopt;
    return pngData(*picture);
}

}  // namespace

std::optional<Bytes> embeddedThumbnailData(const fs::path& file) {
    try {
        std::string extension = file.extension().string();
        // std::filesystem keeps the dot in the extension, while the format lookup is given the
        // bare name.
        if (!extension.empty()) extension.erase(0, 1);
        const std::optional<catalog::BookFormat> format = catalog::formatForFileExtension(extension);
        if (!format || !catalog::isOfficeOrIWork(*format)) return std::nullopt;
        const bool ooxml = *format == catalog::BookFormat::docx || *format == catalog::BookFormat::xlsx ||
                           *format == catalog::BookFormat::pptx;
        const bool iWork = *format == catalog::BookFormat::pages || *format == catalog::BookFormat::numbers ||
                           *format == catalog::BookFormat::key;
        if (!ooxml && !iWork) return std::nullopt;  // legacy binary Office files carry none we read
        const BookArchive archive = BookArchive::openArchive(file);
        const std::optional<Bytes> embedded = ooxml ? ooxmlThumbnail(archive) : iWorkThumbnail(archive);
        if (!embedded) return std::nullopt;
        return fittedThumbnailPNG(*embedded);
    } catch (const std::exception&) {
        // A damaged package has no thumbnail we read; the cover falls back as without one.
        log::caught(importLog, log::Level::debug, "The embedded thumbnail was not read",
                    {log::operation("embeddedThumbnail"), log::file(file)});
        return std::nullopt;
    }
}

namespace {

// The path is taken by value so that the coroutine frame owns it while it waits for a thread. A
// caller cancelled during that wait costs no archive work.
Task<std::optional<Bytes>> embeddedThumbnailOnPool(fs::path file) {
    if (isCancelled()) co_return std::nullopt;
    co_return embeddedThumbnailData(file);
}

}  // namespace

Task<std::optional<Bytes>> embeddedThumbnailPNG(fs::path file) {
    std::optional<Bytes> answer = co_await on(ThreadPool::shared(), embeddedThumbnailOnPool(std::move(file)));
    // The work itself does not look at cancellation once begun, so a result that arrives too late
    // is dropped here.
    if (isCancelled()) co_return std::nullopt;
    co_return answer;
}

}  // namespace quillary::document_import
