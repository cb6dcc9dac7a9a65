#pragma once

// Builds the bytes of a ZIP package from its parts with the ZIP writer's fixed, reproducible
// layout (platform/zip/zip_writer.h), its failures as SlideError. Parts marked unchanged are
// copied from the package they were read from with their stored payload and CRC-32, not
// recompressed.

#include <map>
#include <set>
#include <string>

#include "base/bytes.h"
#include "presentation/slide_core/shared_bytes.h"

namespace quillary::slides {

class PackageArchive;

struct ZIPWriter {
    ZIPWriter() = delete;

    // `parts` maps part names to their bytes. With `compress`, new non-empty parts are deflated;
    // otherwise (and always for empty parts) they are stored. A part named in `unchanged` that
    // `source` holds takes the source's stored payload, method and CRC-32; its given bytes are
    // not looked at. Fails with SlideError (invalidModel "不正なパーツ名", limitExceeded "ZIP32
    // entry count" / "ZIP32 byte count", corruptedPackage from deflate, errors of the source)
    // or Cancelled; nothing is returned on failure.
    static Bytes archive(const std::map<std::string, SharedBytes>& parts, bool compress,
                         const PackageArchive* source = nullptr, const std::set<std::string>& unchanged = {});
};

}  // namespace quillary::slides
