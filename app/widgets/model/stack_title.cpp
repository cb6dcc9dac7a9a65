/*
 * Builds a stack's title and records where its suffix begins.
 */
#include "app/widgets/model/stack_title.h"

#include "platform/ui/model/texts.h"

namespace quillary::shell {

StackTitle stackTitle(const std::string& name, bool namedByDefault) {
    if (!namedByDefault) return StackTitle{name, std::nullopt};
    // For "Books" the offset is 5, the byte index of the joining space.
    return StackTitle{name + " " + ui::text("and more..."), name.size()};
}

}  // namespace quillary::shell
