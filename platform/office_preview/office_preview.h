#pragma once

// Office and iWork documents as PDF, converted by LibreOffice (`soffice`) when it is installed.
// LibreOffice reads files from outside, so each conversion runs it with no shell, headless, with
// a private profile (a fresh 0700 folder, removed afterwards) in which macros and link updates
// are off, writing into a private 0700 folder of its own; the whole process group is killed at
// the time limit or when the calling task is cancelled. Nothing of a conversion stays behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quillary::office_preview {

class OfficePreviewError : public std::runtime_error {
public:
    enum class Kind {
        officeMissing,     // no `soffice` on the path
        conversionFailed,  // LibreOffice ended without a PDF: it could not read the file, or failed
        timedOut,          // it ran past the time limit and was killed
    };

    static OfficePreviewError officeMissing();
    static OfficePreviewError conversionFailed(std::string reason);
    static OfficePreviewError timedOut();

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

private:
    OfficePreviewError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

struct ConversionOptions {
    std::chrono::milliseconds timeLimit = std::chrono::seconds(120);
    // The largest PDF taken back; a larger one is conversionFailed.
    std::int64_t maximumPDFSize = 536'870'912;  // 512 MiB
    // Where the private folders are made; the system's temporary folder when absent.
    std::optional<std::filesystem::path> temporaryFolder;
};

// The `soffice` program of the path, found anew on each call (it may be installed while the
// program runs); nothing when there is none.
std::optional<std::filesystem::path> officeProgram();

// LibreOffice's import filter for a file of the extension (lower case, without the dot): xls,
// xlsx, ppt, pptx, doc, docx, pages, numbers, key. Nothing for the others. The conversion names
// it, so that LibreOffice never guesses another reader (a broken package read as plain text).
std::optional<std::string> inputFilter(std::string_view extension);

// The PDF LibreOffice makes of `source` (its extension picks the import filter) (read only, never changed). Blocks until LibreOffice ends:
// call off the main thread. Throws OfficePreviewError, Cancelled when the calling task is
// cancelled (LibreOffice killed first), or std::system_error when the private folders cannot be
// made. In every case both private folders are gone when it returns.
Bytes convertToPDF(const std::filesystem::path& source, const ConversionOptions& options = {});

// The profile LibreOffice starts with: the settings (registrymodifications.xcu) that keep macros
// from running and links from being followed. Public for its test.
std::string privateProfileSettings();

// `folder` (absolute) as a file URL, each byte outside the unreserved set and "/" percent-encoded.
std::string fileURL(const std::filesystem::path& folder);

}  // namespace quillary::office_preview
