/*
 * Supplies one fixed confirmation message, looked up through ui::text on each call, so no
 * translated string is kept here.
 */
#include "app/widgets/model/download_texts.h"

#include "platform/ui/model/texts.h"

namespace quillary::library_views {

std::string removeDownloadAlertMessage() {
    return ui::text(
        "This frees space on this device. The original stays in the cloud folder, and your book details, "
        "collections and reading position are kept. Opening or sharing the book downloads it again. The "
        "cloud folder must be reachable.");
}

}  // namespace quillary::library_views
