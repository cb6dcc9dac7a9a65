#pragma once

// A stack's title as text; its look in a label is in app/widgets/stack_title_label.h.

#include <cstddef>
#include <optional>
#include <string>

namespace quillary::shell {

// A stack's title: the name as plain text, and for a default name a space and "and more..." in
// the subheadline size and the secondary colour. The name is never read as markup.
struct StackTitle {
    std::string text;                        // the name, or the name, a space and the suffix
    std::optional<std::size_t> suffixStart;  // byte offset of the styled suffix (the space included)
};
StackTitle stackTitle(const std::string& name, bool namedByDefault);

}  // namespace quillary::shell
