// The files other devices leave on a sync target, on arbitrary bytes: the first byte picks the
// kind (record, log segment, zone, identity, device file, subscription, a PROPFIND answer, a
// component name), the rest is the file. A file that reads must write back to bytes that read
// the same; one that does not read fails with CloudError and nothing else.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/testing/fuzzing.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/target/target_layout.h"
#include "platform/cloud/target/webdav_multistatus.h"

namespace {

using namespace quillary::cloud;
using namespace quillary::cloud::target;

template <class Decode, class Encode>
void roundTrip(std::string_view text, Decode decode, Encode encode) {
    try {
        auto value = decode(text);
        std::string written = encode(value);
        QUILLARY_FUZZ_CHECK(decode(written) == value);
    } catch (const CloudError&) {}
}

void names(std::string_view text) {
    std::optional<std::string> name = decodeName(text);
    if (name) QUILLARY_FUZZ_CHECK(encodeName(*name) == text);
    std::string encoded = encodeName(text);
    QUILLARY_FUZZ_CHECK(encoded.find('/') == std::string::npos && encoded != "." && encoded != "..");
    std::optional<std::string> back = decodeName(encoded);
    if (back) QUILLARY_FUZZ_CHECK(*back == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 8) {
        case 0: roundTrip(text, decodeRecordFile, encodeRecordFile); break;
        case 1: roundTrip(text, decodeSegment, encodeSegment); break;
        case 2: roundTrip(text, decodeZoneFile, encodeZoneFile); break;
        case 3: roundTrip(text, decodeIdentity, [](const std::string& id) { return encodeIdentity(id); }); break;
        case 4: roundTrip(text, decodeDeviceFile, encodeDeviceFile); break;
        case 5: roundTrip(text, decodeSubscription, encodeSubscription); break;
        case 6: try { parseMultistatus(text);
            } catch (const CloudError&) {}
            break;
        default: names(text); break;
    }
    return 0;
}
