#pragma once

// Digests that tell whether a value has changed: SHA-256 over a canonical JSON text (keys
// sorted, no spaces, every "/" escaped as "\/", non-finite numbers written as the strings
// "+Infinity", "-Infinity" and "NaN"), written as 64 lower-case hexadecimal digits. Hashing
// checks for cancellation before the first block, every 64 KiB and after the last block, so a
// long digest can be abandoned.

#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::slides {

namespace Fingerprint {

// The canonical JSON text of a value.
std::string canonicalText(const Json& value);

// The digest of a value's canonical JSON text. Fails with json::Error when a value cannot be
// written, or Cancelled.
std::string of(const Json& value);
template <class T>
std::string of(const T& value) {
    return of(json::encode(value));
}

// The digest of raw bytes. Fails only with Cancelled.
std::string hexDigest(ByteView bytes);

}  // namespace Fingerprint

// The digest of the model a save writes: size, slides, metadata, theme, source format, source
// themes, first slide number and default text style. Read warnings, the package part list, the
// kept package and the clones are not part of it.
std::string modelFingerprint(const Presentation& presentation);

// The digest of the kept package's bytes (of no bytes when there is none) with the slide clones.
std::string sourceFingerprint(const Presentation& presentation);

}  // namespace quillary::slides
