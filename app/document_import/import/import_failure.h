#pragma once

// Why an added file could not become a book. The sentence shown for each case belongs to the
// library store's import-failure explanations; the error itself carries no text of its own.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace quillary::document_import {

class ImportFailure : public std::exception {
public:
    // Declaration order of the cases.
    enum class Kind : std::uint8_t {
        invalidPDF,
        lockedPDF,
        emptyPDF,
        unavailableCover,
        unsupportedFormat,
        invalidText,
        invalidArchive,
        archiveTooLarge,
        encryptedBook,
        iWorkPackage,
    };
    static constexpr std::size_t kindCount = 10;

    explicit ImportFailure(Kind kind) noexcept : kind_(kind) {}

    static ImportFailure invalidPDF() noexcept { return ImportFailure(Kind::invalidPDF); }
    static ImportFailure lockedPDF() noexcept { return ImportFailure(Kind::lockedPDF); }
    static ImportFailure emptyPDF() noexcept { return ImportFailure(Kind::emptyPDF); }
    static ImportFailure unavailableCover() noexcept { return ImportFailure(Kind::unavailableCover); }
    static ImportFailure unsupportedFormat() noexcept { return ImportFailure(Kind::unsupportedFormat); }
    static ImportFailure invalidText() noexcept { return ImportFailure(Kind::invalidText); }
    static ImportFailure invalidArchive() noexcept { return ImportFailure(Kind::invalidArchive); }
    static ImportFailure archiveTooLarge() noexcept { return ImportFailure(Kind::archiveTooLarge); }
    static ImportFailure encryptedBook() noexcept { return ImportFailure(Kind::encryptedBook); }
    static ImportFailure iWorkPackage() noexcept { return ImportFailure(Kind::iWorkPackage); }

    Kind kind() const noexcept { return kind_; }
    // The case name ("invalidArchive"), for logs and test output.
    const char* what() const noexcept override;

    friend bool operator==(const ImportFailure& a, const ImportFailure& b) noexcept { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

// The case name of a kind.
std::string_view caseName(ImportFailure::Kind kind) noexcept;

}  // namespace quillary::document_import

template <>
struct std::hash<quillary::document_import::ImportFailure> {
    std::size_t operator()(const quillary::document_import::ImportFailure& failure) const noexcept {
        return static_cast<std::size_t>(failure.kind());
    }
};
