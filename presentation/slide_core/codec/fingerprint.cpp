/*
 * Turns JSON values and raw bytes into SHA-256 digests that can be compared later to detect
 * change. A value is copied, made writable as JSON, written canonically, escaped and hashed in
 * steps. The two presentation digests first gather chosen fields into one JSON object and then
 * take the same path.
 */
#include "presentation/slide_core/codec/fingerprint.h"

#include <algorithm>
#include <cmath>

#include "base/async/cancellation.h"
#include "base/sha256.h"

namespace quillary::slides {

namespace {

constexpr std::size_t hashStepBytes = 65'536;

// Non-finite numbers become the strings JSON can hold; base's writer refuses them.
void replaceNonFinite(Json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isnan(number)) {
            value = "NaN";
        } else if (std::isinf(number)) {
            value = number > 0 ? "+Infinity" : "-Infinity";
        }
    } else if (value.is_structured()) {
        for (Json& element : value) replaceNonFinite(element);
    }
}

}  // namespace

namespace Fingerprint {

std::string canonicalText(const Json& value) {
    // replaceNonFinite edits in place, so it works on a copy and the caller's value stays as it
    // was.
    Json copy = value;
    replaceNonFinite(copy);
    const std::string written = json::writeCanonical(copy);
    // A solidus can only occur inside strings, so escaping every one of them is enough.
    std::string text;
    // Each solidus grows the text by one byte: "a/b/c" needs 5 + 2 = 7.
    text.reserve(written.size() + static_cast<std::size_t>(std::count(written.begin(), written.end(), '/')));
    for (char c : written) {
        if (c == '/') text.push_back('\\');
        text.push_back(c);
    }
    return text;
}

std::string of(const Json& value) { return hexDigest(asBytes(canonicalText(value))); }

std::string hexDigest(ByteView bytes) {
    Sha256 hash;
    checkCancellation();
    // 150,000 bytes go in as steps of 65,536, 65,536 and 18,928. Empty input skips the loop and
    // gives the digest of no bytes.
    for (std::size_t offset = 0; offset < bytes.size(); offset += hashStepBytes) {
        if (offset > 0) checkCancellation();
        hash.update(bytes.subspan(offset, std::min(hashStepBytes, bytes.size() - offset)));
    }
    std::string digest = hash.finishHex();
    checkCancellation();
    return digest;
}

}  // namespace Fingerprint

std::string modelFingerprint(const Presentation& presentation) {
    // Planning and saving both call this, so a field left out of the snapshot can change between
    // them without making the plan stale.
    Json snapshot = Json::object();
    snapshot["size"] = json::encode(presentation.size);
    snapshot["slides"] = json::encode(presentation.slides);
    snapshot["metadata"] = json::encode(presentation.metadata);
    snapshot["theme"] = json::encode(presentation.theme);
    json::putOptional(snapshot, "sourceFormat", presentation.sourceFormat);
    snapshot["sourceThemes"] = json::encode(presentation.sourceThemes);
    json::putOptional(snapshot, "firstSlideNumber", presentation.firstSlideNumber);
    json::putOptional(snapshot, "defaultTextStyle", presentation.defaultTextStyle);
    return Fingerprint::of(snapshot);
}

std::string sourceFingerprint(const Presentation& presentation) {
    Json snapshot = Json::object();
    // The package enters the JSON as its own digest, so the snapshot stays small however large the
    // file is.
    snapshot["original"] = presentation.storage ? Fingerprint::hexDigest(presentation.storage->data)
                                                : Fingerprint::hexDigest(ByteView());
    snapshot["clones"] = json::encode(presentation.slideClones);
    return Fingerprint::of(snapshot);
}

}  // namespace quillary::slides
