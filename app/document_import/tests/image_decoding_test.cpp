#include "app/document_import/previews/image_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/document_import/tests/test_support.h"

namespace quillary::document_import {
namespace {

using testing::encodedPicture;
using testing::pictureOf;
using testing::runTask;
using testing::TemporaryFolder;
using testing::writeBytes;

// Records every attempt and answers from a script: data of a chosen size naming its attempt, or
// nothing.
class ScriptedEncoder final : public ImageEncoder {
public:
    struct Attempt {
        EncodedImageType type;
        std::int64_t side;
        double quality;
        friend bool operator==(const Attempt&, const Attempt&) = default;
    };
    std::function<std::optional<std::size_t>(const Attempt&)> answer;
    std::vector<Attempt> attempts;

    std::optional<Bytes> encode(const Image& image, EncodedImageType type, double quality) override {
        const Attempt attempt{type, image.size().longerSide(), quality};
        attempts.push_back(attempt);
        const std::optional<std::size_t> size = answer(attempt);
        if (!size) return std::nullopt;
        Bytes data(*size, 0);
        const std::string name = std::string(caseName(type)) + " " + std::to_string(attempt.side) + " " +
                                 std::to_string(quality);
        std::copy_n(name.begin(), std::min(name.size(), data.size()), data.begin());
        return data;
    }
};

// The standard encoder, recording what each attempt gave; `refuseHEIC` stands for a system
// without an HEVC encoder.
class RecordingEncoder final : public ImageEncoder {
public:
    struct Attempt {
        EncodedImageType type;
        std::int64_t side;
        double quality;
        std::optional<Bytes> result;
    };
    std::vector<Attempt> attempts;
    bool refuseHEIC = false;

    std::optional<Bytes> encode(const Image& image, EncodedImageType type, double quality) override {
        return encodeWithin(image, type, quality, SIZE_MAX);
    }
    std::optional<Bytes> encodeWithin(const Image& image, EncodedImageType type, double quality,
                                      std::size_t byteLimit) override {
        std::optional<Bytes> result;
        if (!refuseHEIC || type != EncodedImageType::heic) {
            result = ImageEncoder::standard().encodeWithin(image, type, quality, byteLimit);
        }
        attempts.push_back({type, image.size().longerSide(), quality, result});
        return result;
    }
};

// Random pixels: no encoder makes them small, so a cover of them falls through the attempts.
Image noiseOf(std::int64_t width, std::int64_t height) {
    Pixels pixels;
    pixels.size = {width, height};
    pixels.data.resize(static_cast<std::size_t>(width * height * 3));
    std::uint32_t state = 12345;
    for (std::uint8_t& value : pixels.data) {
        state = state * 1'664'525u + 1'013'904'223u;
        value = static_cast<std::uint8_t>(state >> 24);
    }
    return Image::fromPixels(pixels);
}

TEST(ImageDecodingTest, SizesBelowOneActAsOne) {
    const Bytes photo = encodedPicture(300, 200);
    for (double size : {0.0, -5.0, 1.0, 0.5}) {
        SCOPED_TRACE(size);
        const std::optional<Image> image = ImageDecoding::thumbnail(photo, size);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size().longerSide(), 1);
    }
    EXPECT_EQ(ImageDecoding::thumbnail(photo, 150)->size(), (PixelSize{150, 100}));
}

TEST(ImageDecodingTest, PixelSidesAndFilesWithoutDecoding) {
    EXPECT_EQ(ImageDecoding::largerPixelSide(encodedPicture(1000, 1500)), 1500.0);
    EXPECT_EQ(
        ImageDecoding::largerPixelSide(testing::pngClaiming(encodedPicture(4, 4, EncodedImageType::png), 40'000, 3)),
        40'000.0);

    TemporaryFolder folder;
    writeBytes(folder.path() / "photo.jpg", encodedPicture(640, 480));
    EXPECT_EQ(ImageDecoding::thumbnailFromFile(folder.path() / "photo.jpg", 64)->size(), (PixelSize{64, 48}));
    EXPECT_FALSE(ImageDecoding::thumbnailFromFile(folder.path() / "missing.jpg", 64));
    EXPECT_FALSE(ImageDecoding::thumbnailFromFile(folder.path(), 64));
}

TEST(ImageDecodingTest, WhatIsNoImageGivesNothingAndNoEncodingIsTried) {
    ScriptedEncoder encoder;
    encoder.answer = [](const ScriptedEncoder::Attempt&) { return std::optional<std::size_t>(10); };
    for (const Bytes& data : {Bytes{}, toBytes("just text"), toBytes("%PDF-1.7")}) {
        EXPECT_FALSE(ImageDecoding::thumbnail(data, 100));
        EXPECT_FALSE(ImageDecoding::largerPixelSide(data));
        EXPECT_FALSE(ImageDecoding::coverThumbnailData(data, encoder));
    }
    EXPECT_TRUE(encoder.attempts.empty());
}

TEST(ImageDecodingTest, CoversTryHEICThenJPEGAtEachSideAndQuality) {
    const Bytes photo = encodedPicture(3000, 2000);
    using Attempt = ScriptedEncoder::Attempt;
    const auto heic = EncodedImageType::heic;
    const auto jpeg = EncodedImageType::jpeg;

    ScriptedEncoder first;  // the first HEIC fits
    first.answer = [](const Attempt&) { return std::optional<std::size_t>(196'608); };
    EXPECT_EQ(ImageDecoding::coverThumbnailData(photo, first)->size(), 196'608u);
    EXPECT_EQ(first.attempts, (std::vector<Attempt>{{heic, 1280, 0.82}}));

    ScriptedEncoder second;  // one byte too many at 0.82, so 0.72
    second.answer = [](const Attempt& a) { return std::optional<std::size_t>(a.quality > 0.8 ? 196'609 : 100); };
    EXPECT_EQ(ImageDecoding::coverThumbnailData(photo, second)->size(), 100u);
    EXPECT_EQ(second.attempts, (std::vector<Attempt>{{heic, 1280, 0.82}, {heic, 1280, 0.72}}));

    ScriptedEncoder noHEIC;  // no HEIC encoder: JPEG from the largest side on
    noHEIC.answer = [](const Attempt& a) -> std::optional<std::size_t> {
        if (a.type == EncodedImageType::heic) return std::nullopt;
        return a.side <= 900 ? 5000 : 300'000;
    };
    ASSERT_TRUE(ImageDecoding::coverThumbnailData(photo, noHEIC));
    std::vector<Attempt> expected;
    for (std::int64_t side : {1280, 1024, 900, 768, 640}) {
        expected.push_back({heic, side, 0.82});
        expected.push_back({heic, side, 0.72});
    }
    for (std::int64_t side : {1280, 1024, 900}) {
        expected.push_back({jpeg, side, 0.82});
        if (side != 900) expected.push_back({jpeg, side, 0.72});
    }
    EXPECT_EQ(noHEIC.attempts, expected);

    ScriptedEncoder nothingFits;
    nothingFits.answer = [](const Attempt&) { return std::optional<std::size_t>(1'000'000); };
    EXPECT_FALSE(ImageDecoding::coverThumbnailData(photo, nothingFits));
    EXPECT_EQ(nothingFits.attempts.size(), 20u);
}

TEST(ImageDecodingTest, RealEncodingsKeepTheStoredFormAndItsSizeChecks) {
    const auto heic = EncodedImageType::heic;
    const auto jpeg = EncodedImageType::jpeg;
    // The attempt order, as far as each case gets.
    std::vector<std::tuple<EncodedImageType, std::int64_t, double>> order;
    for (EncodedImageType type : {heic, jpeg}) {
        for (std::int64_t side : {1280, 1024, 900, 768, 640}) {
            for (double quality : {0.82, 0.72}) order.emplace_back(type, side, quality);
        }
    }
    struct Case {
        const char* name;
        Image picture;
        bool refuseHEIC;
        std::optional<ImageFileType> storedType;  // none: the one of the last attempt
    };
    const Case cases[] = {
        {"a photo fits as HEIC at the first attempt", testing::gradientOf(1000, 1500), false, ImageFileType::heif},
        {"without HEIC it is a JPEG", testing::gradientOf(1000, 1500), true, ImageFileType::jpeg},
        {"noise falls through the sizes and qualities", noiseOf(1600, 1600), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEncoder encoder;
        encoder.refuseHEIC = c.refuseHEIC;
        const std::optional<Bytes> cover = ImageDecoding::coverThumbnailData(c.picture, encoder);
        ASSERT_TRUE(cover);
        EXPECT_LE(cover->size(), 196'608u);
        ASSERT_FALSE(encoder.attempts.empty());
        const EncodedImageType lastType = encoder.attempts.back().type;
        EXPECT_EQ(images::inspect(*cover)->type,
                  c.storedType.value_or(lastType == heic ? ImageFileType::heif : ImageFileType::jpeg));
        EXPECT_LE(images::inspect(*cover)->storedSize.longerSide(), 1280);
        // The cover is the last attempt made, every one before it failed or was too large, and a
        // second quality was encoded only after the first did not fit.
        ASSERT_LE(encoder.attempts.size(), order.size());
        for (std::size_t index = 0; index < encoder.attempts.size(); ++index) {
            const RecordingEncoder::Attempt& attempt = encoder.attempts[index];
            EXPECT_EQ(std::tuple(attempt.type, attempt.side, attempt.quality), order[index]) << index;
            if (index + 1 < encoder.attempts.size()) {
                EXPECT_TRUE(!attempt.result || attempt.result->size() > 196'608u) << index;
            }
        }
        EXPECT_EQ(encoder.attempts.back().result, cover);
    }
}

TEST(ImageDecodingTest, SidesAPictureIsNoLargerThanAreEncodedOnceForThemAll) {
    using Attempt = ScriptedEncoder::Attempt;
    struct Case {
        std::int64_t width, height;
        std::vector<std::int64_t> sides;  // tried for each type, at both qualities
    };
    for (const Case& c : {Case{1000, 700, {1000, 900, 768, 640}}, Case{500, 400, {500}},
                          Case{1280, 900, {1280, 1024, 900, 768, 640}}, Case{700, 1281, {1280, 1024, 900, 768, 640}}}) {
        SCOPED_TRACE(c.width);
        ScriptedEncoder nothingFits;
        nothingFits.answer = [](const Attempt&) { return std::optional<std::size_t>(1'000'000); };
        EXPECT_FALSE(ImageDecoding::coverThumbnailData(encodedPicture(c.width, c.height), nothingFits));
        std::vector<Attempt> expected;
        for (EncodedImageType type : {EncodedImageType::heic, EncodedImageType::jpeg}) {
            for (std::int64_t side : c.sides) {
                expected.push_back({type, side, 0.82});
                expected.push_back({type, side, 0.72});
            }
        }
        EXPECT_EQ(nothingFits.attempts, expected);
    }
}

TEST(ImageDecodingTest, RealCoversAreHEICWithinTheLimitsAndUpright) {
    const Bytes photo =
        ImageEncoder::standard().encode(testing::gradientOf(1000, 1500), EncodedImageType::jpeg, 0.9).value();
    const std::optional<Bytes> cover = ImageDecoding::coverThumbnailData(photo);
    ASSERT_TRUE(cover);
    EXPECT_LE(cover->size(), 196'608u);
    const std::optional<ImageFileInfo> info = images::inspect(*cover);
    EXPECT_EQ(info->type, ImageFileType::heif);
    EXPECT_EQ(info->storedSize, (PixelSize{853, 1280}));

    // A photo stored on its side with an EXIF turn gives a standing cover, red half on top.
    const Image sideways = testing::gradientOf(1600, 1200);  // red left, blue right
    const Bytes turned = testing::withOrientation(sideways, 6);
    const std::optional<Bytes> upright = ImageDecoding::coverThumbnailData(turned);
    ASSERT_TRUE(upright);
    const std::optional<Image> decoded = images::decode(*upright);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), (PixelSize{960, 1280}));
    const Pixels pixels = decoded->pixels();
    auto at = [&](std::int64_t x, std::int64_t y) {
        return pixels.data.data() + (y * pixels.size.width + x) * pixels.bands;
    };
    EXPECT_GT(at(480, 300)[0], at(480, 300)[2]);  // red above
    EXPECT_GT(at(480, 980)[2], at(480, 980)[0]);  // blue below
}

TEST(ImageDecodingTest, AtMostTwoDecodesRunAtOnceAndEachCallerGetsItsOwn) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    ManualExecutor main;
    std::vector<TaskHandle<std::optional<Image>>> handles;
    for (int index = 0; index < 6; ++index) {
        handles.push_back(spawn(main, ImageDecoding::decode([&, index]() -> std::optional<Image> {
                                    const int now = ++running;
                                    int seen = most.load();
                                    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                    --running;
                                    if (index == 3) throw std::runtime_error("broken image");
                                    return pictureOf(index + 1, 1);
                                })));
    }
    main.runUntil([&] {
        return std::all_of(handles.begin(), handles.end(), [](const auto& handle) { return handle.isDone(); });
    });
    EXPECT_EQ(most.load(), 2);
    for (int index = 0; index < 6; ++index) {
        const std::optional<Image> image = handles[index].result();
        if (index == 3) {
            EXPECT_FALSE(image);  // a failing decode gives nothing
        } else {
            EXPECT_EQ(image->size().width, index + 1);
        }
    }
}

}  // namespace
}  // namespace quillary::document_import
