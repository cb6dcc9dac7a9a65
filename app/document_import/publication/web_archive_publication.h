#pragma once

// Web archives (a saved web page as a property list: its main HTML resource and the resources it
// loaded, each with its URL) become self-contained publication folders: the page is written as
// "index.html", every other resource as "ArchiveResources/<position>.<extension>", and the
// references of the page and its style sheets that name archived resources point to the book's
// own URLs ("quillary://book/…"); every other reference is made absolute.

#include <filesystem>
#include <optional>
#include <string>

#include "app/document_import/publication/url_reference.h"
#include "base/bytes.h"
#include "platform/property_list/property_list.h"

namespace quillary::document_import::WebArchivePublication {

// One resource of an archive. `data` views the property list the resource was made from and is
// valid while that list lives.
struct Resource {
    URLReference url;                     // "WebResourceURL"
    std::string mime;                     // "WebResourceMIMEType", lower-cased
    ByteView data;                        // "WebResourceData"
    std::optional<std::string> encoding;  // "WebResourceTextEncodingName": an IANA character set

    // From a resource dictionary. Fails with ImportFailure: invalidArchive without a URL string
    // that forms a URL, a MIME-type string or data; archiveTooLarge for data over 64 MiB.
    static Resource make(plist::Node dictionary);

    // The bytes as UTF-8 text: through the named character set when ICU knows it as an IANA name
    // and every byte decodes, else through the plain-text decoder. Fails with
    // ImportFailure::invalidText.
    std::string text() const;
};

// Most bytes in one resource, most subresources, most bytes in all.
inline constexpr std::size_t maximumResourceBytes = std::size_t(64) << 20;
inline constexpr std::size_t maximumSubresources = 10'000;
inline constexpr std::size_t maximumArchiveBytes = std::size_t(256) << 20;

// Writes "index.html" and the "ArchiveResources" folder of the archive file `archive` into the
// publication folder `folder` (made when missing) and answers the page text as written. Fails
// with ImportFailure (invalidArchive, archiveTooLarge, invalidText), plist::PropertyListError,
// the file system's errors and Cancelled (checked before each subresource); what was written
// stays for the caller's clean-up. Runs on a worker: it reads the whole archive.
std::string convert(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace quillary::document_import::WebArchivePublication
