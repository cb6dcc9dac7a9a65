#pragma once

// The errors of the file side of sync and of erasing the library's cloud data.

#include <cstdint>
#include <exception>

namespace quillary::cloud_sync {

class CloudFileError : public std::exception {
public:
    // Declaration order of the cases.
    enum class Kind : std::uint8_t {
        missingOriginal,      // no stored original to digest
        invalidAsset,         // an asset, chunk or staged file failed its checks
        retiredBook,          // the book was deleted or its download removed while its file arrived
        unconfirmedOriginal,  // the original could not be confirmed complete in the cloud
        downloadBusy,         // the book's file is away or being removed or deleted
    };

    explicit CloudFileError(Kind kind) noexcept : kind_(kind) {}
    static CloudFileError missingOriginal() noexcept { return CloudFileError(Kind::missingOriginal); }
    static CloudFileError invalidAsset() noexcept { return CloudFileError(Kind::invalidAsset); }
    static CloudFileError retiredBook() noexcept { return CloudFileError(Kind::retiredBook); }
    static CloudFileError unconfirmedOriginal() noexcept { return CloudFileError(Kind::unconfirmedOriginal); }
    static CloudFileError downloadBusy() noexcept { return CloudFileError(Kind::downloadBusy); }

    Kind kind() const noexcept { return kind_; }
    // The case name, for logs and test output.
    const char* what() const noexcept override;

    friend bool operator==(const CloudFileError& a, const CloudFileError& b) noexcept { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

class CloudEraseError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        unavailable,       // no usable account or a build without sync
        differentAccount,  // the library belongs to another account
    };

    explicit CloudEraseError(Kind kind) noexcept : kind_(kind) {}
    static CloudEraseError unavailable() noexcept { return CloudEraseError(Kind::unavailable); }
    static CloudEraseError differentAccount() noexcept { return CloudEraseError(Kind::differentAccount); }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

    friend bool operator==(const CloudEraseError& a, const CloudEraseError& b) noexcept { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

}  // namespace quillary::cloud_sync
