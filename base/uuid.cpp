/*
 * Makes, reads and prints UUIDs, with the 16 bytes kept in the order of the text. The random call
 * fills them from a per-thread engine and then fixes the version and variant bits; parse undoes
 * uuidString, and both leave the digits to the hex helpers.
 */
#include "base/uuid.h"

#include <random>

#include "base/hex.h"

namespace quillary {

namespace {

// One generator per thread, seeded from the operating system.
std::mt19937_64& generator() {
    // Seeded on a thread's first call; as no other thread uses this engine, no lock is needed.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return engine;
}

}  // namespace

UUID UUID::random() {
    Bytes bytes{};
    auto& engine = generator();
    for (int half = 0; half < 2; ++half) {
        std::uint64_t value = engine();
        for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // This byte keeps four random bits and byte 8 keeps six, which leaves 122 random bits in all.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t byteIndex = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Reading i + 1 stays in range because the size is exactly 36: the last pair is 34 and 35.
        std::optional<std::uint8_t> byte = hex::decodeByte(text[i], text[i + 1]);
        if (!byte) return std::nullopt;
        bytes[byteIndex++] = *byte;
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        hex::appendByte(text, bytes_[i], hex::LetterCase::upper);
    }
    return text;
}

bool UUID::isNil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace quillary
