#include "base/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

#include "base/hex.h"

namespace quillary {

namespace {

// OpenSSL sets itself up on the thread that first uses it. OpenSSL 3.0 then keeps that thread's
// error state without freeing it when the thread ends, so a worker thread hashing first leaked
// it; set up at start, on the main thread, it is freed with OpenSSL's own clean-up at exit.
[[maybe_unused]] const bool sha256OpenSSLReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

}  // namespace

// OpenSSL's digest calls fail only when they cannot allocate, which is what std::bad_alloc says.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    Context() : md(EVP_MD_CTX_new()) {
        if (!md) throw std::bad_alloc();
        if (EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(md);
            throw std::bad_alloc();
        }
    }
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size())
        throw std::bad_alloc();
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
    return digest;
}

std::string Sha256::finishHex() { return toHex(finish()); }

Sha256::Digest Sha256::digest(ByteView bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string Sha256::hex(ByteView bytes) { return toHex(digest(bytes)); }

std::string Sha256::toHex(const Digest& digest) { return hex::encode(digest, hex::LetterCase::lower); }

}  // namespace quillary
