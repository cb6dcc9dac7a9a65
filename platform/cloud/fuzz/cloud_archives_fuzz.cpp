// The two stored forms of the cloud layer on arbitrary bytes: the first byte picks a record's
// system-field archive or a sync engine's state, the rest is the stored bytes. Bytes that read
// must write back to the very same bytes (both forms are written one way only); bytes that do not
// read give no record, or json::Error for the state, and nothing else.

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/testing/fuzzing.h"
#include "platform/cloud/records.h"
#include "platform/cloud/sync_engine.h"

namespace {

using namespace quillary;
using namespace quillary::cloud;

void systemFieldsRoundTrip(ByteView bytes) {
    std::optional<Record> record = Record::fromSystemFields(bytes);
    if (!record) return;
    QUILLARY_FUZZ_CHECK(record->fields.empty());
    Bytes written = encodeSystemFields(*record);
    QUILLARY_FUZZ_CHECK(written == Bytes(bytes.begin(), bytes.end()));
    QUILLARY_FUZZ_CHECK(Record::fromSystemFields(written) == record);
}

void engineStateRoundTrip(ByteView bytes) {
    std::optional<StateSerialization> state;
    try {
        state = StateSerialization::fromJSONBytes(bytes);
    } catch (const json::Error&) {
        return;
    }
    Bytes written = state->toJSONBytes();
    QUILLARY_FUZZ_CHECK(StateSerialization::fromJSONBytes(written) == *state);
    QUILLARY_FUZZ_CHECK(StateSerialization::fromJSONBytes(written).toJSONBytes() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ByteView bytes(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        systemFieldsRoundTrip(bytes);
    } else {
        engineStateRoundTrip(bytes);
    }
    return 0;
}
