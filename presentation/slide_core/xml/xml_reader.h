#pragma once

// The bounded XML reader (MarkupNode::parse and MarkupNode::parseFragment are declared with the
// tree). Helpers shared with other readers of package XML.

#include "base/bytes.h"
#include "presentation/slide_core/package_limits.h"

namespace quillary::slides {

// Whether "<!DOCTYPE" or "<!ENTITY" occurs anywhere in the bytes, at any alignment, encoded as
// UTF-8, UTF-16 or UTF-32 of either byte order. Context is not looked at: a comment counts too.
bool containsForbiddenDeclaration(ByteView data);

// The limits under which generated fragments are parsed: the standard limits.
PackageLimits fragmentLimits();

}  // namespace quillary::slides
