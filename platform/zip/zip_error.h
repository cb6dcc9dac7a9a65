#pragma once

// The one error of the ZIP reader and writer. Running out of memory is std::bad_alloc instead,
// a file call's failure std::system_error with its errno.

#include <exception>
#include <string>

namespace quillary {

class ZIPError : public std::exception {
public:
    // Declaration order of the cases.
    enum class Kind {
        corrupted,          // the container or an entry's data is damaged or malformed
        unsupported,        // well-formed, but read by no one here (a method, an entry too large for zlib)
        encrypted,          // an entry is encrypted
        limitExceeded,      // a budget of the limits, or a ZIP32 field of the writer
        missingEntry,       // no entry of that name
        invalidName,        // the writer was given a name the reader would refuse, or one name twice
        compressionFailed,  // zlib could not deflate
    };

    static ZIPError corrupted(std::string reason) { return ZIPError(Kind::corrupted, std::move(reason)); }
    static ZIPError unsupported(std::string reason) { return ZIPError(Kind::unsupported, std::move(reason)); }
    static ZIPError encrypted() { return ZIPError(Kind::encrypted, "encrypted ZIP"); }
    static ZIPError limitExceeded(std::string budget) { return ZIPError(Kind::limitExceeded, std::move(budget)); }
    static ZIPError missingEntry(std::string name) { return ZIPError(Kind::missingEntry, std::move(name)); }
    static ZIPError invalidName(std::string name) { return ZIPError(Kind::invalidName, std::move(name)); }
    static ZIPError compressionFailed(std::string reason) {
        return ZIPError(Kind::compressionFailed, std::move(reason));
    }

    Kind kind() const noexcept { return kind_; }
    // The reason, the budget or the name, in English ("missing ZIP end record", "ZIP entry count").
    const std::string& detail() const noexcept { return detail_; }
    // The case and the detail in one English sentence, for logs.
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const ZIPError& a, const ZIPError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    ZIPError(Kind kind, std::string detail);

    Kind kind_;
    std::string detail_;
    std::string what_;
};

}  // namespace quillary
