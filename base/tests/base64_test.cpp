#include "base/base64.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(asText(*decoded), plain);
    }
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64Test, StrictDecodingRefusesMalformedText) {
    for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zm9v====", "Zg==Zg==", "Zh==", "Zm9=", "*m9v"}) {
        EXPECT_FALSE(base64Decode(text)) << text;
    }
}

// The form that decodes into a kept buffer answers as the other one, whatever the buffer held.
TEST(Base64Test, DecodingIntoAKeptBufferAgrees) {
    Bytes buffer = toBytes("left over from before");
    for (const char* text : {"Zm9vYmFy", "", "Zg==", "Zh==", "Zm9v\n", "Zm9vYg==", "*m9v", "Zm8="}) {
        const auto fresh = base64Decode(text);
        EXPECT_EQ(base64Decode(text, buffer), fresh.has_value()) << text;
        if (fresh) {
            EXPECT_EQ(buffer, *fresh) << text;
        }
    }
}

}  // namespace
}  // namespace quillary
