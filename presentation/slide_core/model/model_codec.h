#pragma once

// Declares the JSON codecs of model records without pulling in the JSON library; the
// definitions live beside each record's .cpp file (include "base/json.h" to use them).

#include "base/json_fwd.h"

// Used inside namespace quillary::json.
#define QUILLARY_SLIDES_CODEC(Type)                                    \
    template <>                                                        \
    struct Codec<::quillary::slides::Type, void> {                     \
        static ::quillary::slides::Type decode(const Json& value);     \
        static Json encode(const ::quillary::slides::Type& value);     \
    };
