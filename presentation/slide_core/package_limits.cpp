/*
 * Ties the JSON keys of the write options, both required, to their members in one table that the
 * codec uses.
 */
#include "presentation/slide_core/package_limits.h"

#include "base/json_fields.h"

namespace quillary::json {

constexpr auto writeOptionsFields = fields(field::required("strict", &slides::WriteOptions::strict),
                                           field::required("compress", &slides::WriteOptions::compress));
QUILLARY_JSON_FIELD_CODEC(slides::WriteOptions, writeOptionsFields)

}  // namespace quillary::json
