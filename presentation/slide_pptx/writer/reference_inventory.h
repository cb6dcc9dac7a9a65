#pragma once

// What the writer knows about references between the parts of a package.

#include <optional>
#include <string>
#include <string_view>

namespace quillary::slides {

// The part whose relationships a relationships part holds: "_rels/.rels" answers the empty name
// (the package); "dir/_rels/name.rels" answers "dir/name" (empty segments dropped). Any other
// name is no relationships part and answers nothing.
std::optional<std::string> relationshipsSourcePart(std::string_view name);

}  // namespace quillary::slides
