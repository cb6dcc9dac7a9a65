#pragma once

// The error of the catalog's storage.

#include <cstdint>
#include <exception>
#include <string>

namespace quillary::catalog {

class CatalogError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        storage,             // SQLite result code and the connection's error text (empty when none)
        unsupportedVersion,  // stored data of a newer version than this system reads
    };

    static CatalogError storage(std::int32_t code, std::string message);
    static CatalogError unsupportedVersion();

    Kind kind() const { return kind_; }
    // Meaningful for storage errors only; 0 and empty otherwise.
    std::int32_t code() const { return code_; }
    const std::string& message() const { return message_; }

    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const CatalogError& a, const CatalogError& b) {
        return a.kind_ == b.kind_ && a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    CatalogError(Kind kind, std::int32_t code, std::string message);

    Kind kind_;
    std::int32_t code_;
    std::string message_;
    std::string description_;
};

}  // namespace quillary::catalog
