#pragma once

// The one encoder and decoder of the payloads the sync controller puts into cloud records and
// reads back: compact JSON through the value's Codec (base/json.h), keys in the order the codec
// writes them (no sorting, no pretty printing), bytes as Base64 text and dates as seconds since
// 1 January 2001. The batch builder encodes with the first; the decoding of fetched records uses
// the second.

#include "base/bytes.h"
#include "base/json.h"

namespace quillary::cloud_sync {

template <class T>
Bytes encodeCloudPayload(const T& value) {
    return toBytes(json::writeCompact(json::encode(value)));
}

// Throws json::Error for bytes that are not JSON of the type (nested deeper than json::maxDepth
// included).
template <class T>
T decodeCloudPayload(ByteView bytes) {
    return json::decode<T>(json::parse(asText(bytes)));
}

}  // namespace quillary::cloud_sync
