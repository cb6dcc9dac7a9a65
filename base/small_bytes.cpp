#include "base/small_bytes.h"

#include "base/base64.h"
#include "base/json.h"

namespace quillary::json {

SmallBytes Codec<SmallBytes>::decode(const Json& value) { return SmallBytes(Codec<Bytes>::decode(value)); }

Json Codec<SmallBytes>::encode(const SmallBytes& value) { return Json(base64Encode(value.view())); }

}  // namespace quillary::json
