#include "platform/image/image_encoder.h"

#include <libheif/heif.h>
#include <vips/vips.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/vips_support.h"

namespace quillary {

using namespace vips_support;

std::string_view caseName(EncodedImageType type) {
    switch (type) {
        case EncodedImageType::heic: return "heic";
        case EncodedImageType::jpeg: return "jpeg";
        case EncodedImageType::png: return "png";
    }
    return "";
}

namespace {

// x265's presets for a picture that is mostly plain and one with detail. On one intra picture
// nearly all of "ultrafast"'s saving is its 16-pixel smallest block, which is also what costs its
// bytes: over the corpus' 23 covers (CPU time of the whole attempt order, one thread) it took 0.37×
// of "medium" for 1.19× the bytes and 3 covers fitted only at a smaller side; "superfast" took
// 1.07× for 1.01×. So a bounded encoding tries "ultrafast" first and "medium" only when that is
// too large: what fits is found at the same attempt as with "medium" alone.
constexpr const char* quickPreset = "ultrafast";
constexpr const char* carefulPreset = "medium";

// The processors this thread may run on now (its affinity), which x265 does not look at.
int usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool succeeded(heif_error error) { return error.code == heif_error_Ok; }

// One HEVC encoder, set up once with its preset and kept: each picture then only sets its quality.
// libheif's encoders may not be used by two threads at once.
class HEVCEncoder {
public:
    explicit HEVCEncoder(const char* preset) {
        context_ = heif_context_alloc();
        if (!context_ || !succeeded(heif_context_get_encoder_for_format(context_, heif_compression_HEVC, &encoder_))) {
            encoder_ = nullptr;
            return;
        }
        // Another HEVC encoder may not know these parameters.
        heif_encoder_set_parameter_string(encoder_, "preset", preset);
        // x265 sizes its threads for the whole machine: a worker pool of every processor plus
        // several frame encoders, which a single picture cannot use but still starts and waits
        // for. One frame encoder and a pool of the processors we may use give the same bytes
        // (rows still run in wavefronts) in less time.
        heif_encoder_set_parameter_string(encoder_, "x265:frame-threads", "1");
        heif_encoder_set_parameter_string(encoder_, "x265:pools", std::to_string(usableProcessorCount()).c_str());
    }
    ~HEVCEncoder() {
        if (encoder_) heif_encoder_release(encoder_);
        if (context_) heif_context_free(context_);
    }
    HEVCEncoder(const HEVCEncoder&) = delete;
    HEVCEncoder& operator=(const HEVCEncoder&) = delete;

    // Nothing when there is no HEVC encoder or it refuses the quality.
    heif_encoder* at(int quality) {
        if (!encoder_ || !succeeded(heif_encoder_set_lossy_quality(encoder_, quality))) return nullptr;
        return encoder_;
    }

private:
    heif_context* context_ = nullptr;
    heif_encoder* encoder_ = nullptr;
};

// The encoders of one preset, each lent to one picture at a time and kept for the next. An x265
// encoder holds about 20 MiB of analysis buffers and a frame thread while it lives: one kept by
// every thread that ever encoded (the whole shared pool, for both presets) held over 600 MiB
// after an import. Lent, there are as many as pictures were ever encoded at once.
class EncoderShelf {
public:
    class Loan {
    public:
        Loan(EncoderShelf& shelf, std::unique_ptr<HEVCEncoder> encoder) : shelf_(shelf), encoder_(std::move(encoder)) {}
        ~Loan() { shelf_.giveBack(std::move(encoder_)); }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;

        heif_encoder* at(int quality) { return encoder_->at(quality); }

    private:
        EncoderShelf& shelf_;
        std::unique_ptr<HEVCEncoder> encoder_;
    };

    explicit EncoderShelf(const char* preset) : preset_(preset) {}

    Loan borrow() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<HEVCEncoder> encoder = std::move(idle_.back());
                idle_.pop_back();
                return Loan(*this, std::move(encoder));
            }
        }
        return Loan(*this, std::make_unique<HEVCEncoder>(preset_));
    }

    // Kept for the process's life: an encoder released after libheif's own statics are gone
    // would call into a plugin that has been torn down.
    static EncoderShelf& quick() {
        static auto* shelf = new EncoderShelf(quickPreset);
        return *shelf;
    }
    static EncoderShelf& careful() {
        static auto* shelf = new EncoderShelf(carefulPreset);
        return *shelf;
    }

    void releaseIdle() {
        std::vector<std::unique_ptr<HEVCEncoder>> released;
        std::lock_guard lock(mutex_);
        released.swap(idle_);
    }

private:
    void giveBack(std::unique_ptr<HEVCEncoder> encoder) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(encoder));
    }

    const char* const preset_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<HEVCEncoder>> idle_;
};

// HEIC straight through libheif's HEVC encoder: the same encoder libvips would drive, without
// the detours that made libvips' saver several times slower here.
std::optional<Bytes> encodeHEIC(const Image& image, heif_encoder* encoder) {
    if (!encoder) return std::nullopt;
    const Pixels pixels = image.pixels();
    const int width = static_cast<int>(pixels.size.width);
    const int height = static_cast<int>(pixels.size.height);
    const bool alpha = pixels.bands == 4;

    heif_context* context = heif_context_alloc();
    heif_image* picture = nullptr;
    heif_image_handle* handle = nullptr;
    std::optional<Bytes> result;
    do {
        if (!context) break;
        if (!succeeded(heif_image_create(width, height, heif_colorspace_RGB,
                                         alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                         &picture))) {
            break;
        }
        if (!succeeded(heif_image_add_plane(picture, heif_channel_interleaved, width, height, 8))) break;
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        if (!plane) break;
        const std::size_t row = static_cast<std::size_t>(width) * pixels.bands;
        for (int y = 0; y < height; ++y) {
            std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, pixels.data.data() + y * row, row);
        }
        if (!succeeded(heif_context_encode_image(context, picture, encoder, nullptr, &handle))) break;
        Bytes out;
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* target) {
            auto* bytes = static_cast<Bytes*>(target);
            const auto* from = static_cast<const std::uint8_t*>(data);
            bytes->insert(bytes->end(), from, from + size);
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        if (!succeeded(heif_context_write(context, &writer, &out))) break;
        result = std::move(out);
    } while (false);
    if (handle) heif_image_handle_release(handle);
    if (picture) heif_image_release(picture);
    if (context) heif_context_free(context);
    return result;
}

class VipsImageEncoder final : public ImageEncoder {
public:
    std::optional<Bytes> encode(const Image& image, EncodedImageType type, double quality) override {
        if (type == EncodedImageType::heic) {
            if (!image) return std::nullopt;
            EncoderShelf::Loan encoder = EncoderShelf::careful().borrow();
            return encodeHEIC(image, encoder.at(heifQuality(quality)));
        }
        return encodeOther(image, type, quality);
    }

    std::optional<Bytes> encodeWithin(const Image& image, EncodedImageType type, double quality,
                                      std::size_t byteLimit) override {
        if (type != EncodedImageType::heic) return encodeOther(image, type, quality);
        if (!image) return std::nullopt;
        {
            EncoderShelf::Loan encoder = EncoderShelf::quick().borrow();
            std::optional<Bytes> quick = encodeHEIC(image, encoder.at(heifQuality(quality)));
            if (quick && quick->size() <= byteLimit) return quick;
        }
        return encode(image, type, quality);
    }

private:
    static int heifQuality(double quality) {
        return std::max(1, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
    }

    std::optional<Bytes> encodeOther(const Image& image, EncodedImageType type, double quality) {
        if (!image) return std::nullopt;
        initialize();
        const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
        void* buffer = nullptr;
        std::size_t length = 0;
        int failed = 0;
        switch (type) {
            case EncodedImageType::heic: return std::nullopt;  // encode() takes it
            case EncodedImageType::jpeg: {
                const Image flat = image.flattenedOnWhite();
                failed = vips_jpegsave_buffer(flat.vipsImage(), &buffer, &length, "Q", std::max(q, 1), "strip", TRUE,
                                              "optimize_coding", TRUE, nullptr);
                break;
            }
            case EncodedImageType::png:
                failed = vips_pngsave_buffer(image.vipsImage(), &buffer, &length, "strip", TRUE, nullptr);
                break;
        }
        if (failed != 0 || !buffer) {
            clearError();
            g_free(buffer);
            return std::nullopt;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        Bytes result(bytes, bytes + length);
        g_free(buffer);
        return result;
    }
};

}  // namespace

ImageEncoder& ImageEncoder::standard() {
    static VipsImageEncoder encoder;
    return encoder;
}

void ImageEncoder::releaseIdleEncoders() {
    EncoderShelf::quick().releaseIdle();
    EncoderShelf::careful().releaseIdle();
}

}  // namespace quillary
