#include "base/sha1.h"

#include <openssl/evp.h>

#include <new>

namespace quillary {

std::array<std::uint8_t, 20> sha1Digest(ByteView bytes) {
    std::array<std::uint8_t, 20> digest{};
    unsigned int length = 0;
    // EVP_Digest fails only when it cannot allocate its context.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length != digest.size())
        throw std::bad_alloc();
    return digest;
}

}  // namespace quillary
