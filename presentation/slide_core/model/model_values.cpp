/*
 * Maps the small value types of the model to and from JSON. For a type, a constexpr table pairs
 * JSON keys with member pointers, and the macro after it builds the codec that the header
 * declares. Nested values, such as the references of a native feature, go through their own codec.
 * The key strings are the stored format, so a member can be renamed freely but a key cannot.
 */
#include "presentation/slide_core/model/model_values.h"

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::json {

using namespace quillary::slides;

constexpr auto sizeFields = fields(field::required("width", &Size::width), field::required("height", &Size::height));
QUILLARY_JSON_FIELD_CODEC(Size, sizeFields)

constexpr auto rectFields = fields(field::required("x", &Rect::x), field::required("y", &Rect::y),
                                   field::required("width", &Rect::width), field::required("height", &Rect::height));
QUILLARY_JSON_FIELD_CODEC(Rect, rectFields)

constexpr auto insetsFields =
    fields(field::required("top", &Insets::top), field::required("left", &Insets::left),
           field::required("bottom", &Insets::bottom), field::required("right", &Insets::right));
QUILLARY_JSON_FIELD_CODEC(Insets, insetsFields)

constexpr auto packagePartFields =
    fields(field::required("path", &PackagePart::path), field::optional("contentType", &PackagePart::contentType),
           field::required("compressedSize", &PackagePart::compressedSize),
           field::required("expandedSize", &PackagePart::expandedSize));
// contentType is the one optional key, because a package may declare no type for a part.
QUILLARY_JSON_FIELD_CODEC(PackagePart, packagePartFields)

constexpr auto partReferenceFields = fields(field::required("relationshipID", &PartReference::relationshipID),
                                            field::optional("path", &PartReference::path),
                                            field::optional("externalTarget", &PartReference::externalTarget));
// Just the id is required: a reference whose id did not resolve has neither path nor
// externalTarget and must still be representable.
QUILLARY_JSON_FIELD_CODEC(PartReference, partReferenceFields)

constexpr auto nativeFeatureDescriptorFields = fields(
    field::required("part", &NativeFeatureDescriptor::part), field::required("name", &NativeFeatureDescriptor::name),
    field::required("namespace", &NativeFeatureDescriptor::namespaceURI),
    field::required("xml", &NativeFeatureDescriptor::xml),
    field::required("references", &NativeFeatureDescriptor::references));
// The key "namespace" is a reserved word in C++, so the member behind it has a different name.
QUILLARY_JSON_FIELD_CODEC(NativeFeatureDescriptor, nativeFeatureDescriptorFields)

}  // namespace quillary::json
