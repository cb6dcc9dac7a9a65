#include "app/shell/slots.h"

namespace quillary::shell {

std::vector<std::string> ShellSlots::emptySlots() const {
    std::vector<std::string> names;
    const auto check = [&names](const auto& slot) {
        if (!slot.isFilled()) names.push_back(slot.name());
    };
    check(readerView);
    check(readingSettingsView);
    check(readerInput);
    check(bookDetailsView);
    check(collectionDetailsView);
    check(tagManagerView);
    check(coverFlow);
    check(bookshelfWall);
    check(downloadBookButton);
    check(bookCommands);
    check(automation);
    check(shareBookButton);
    check(cellularDownloadConfirmation);
    check(cloudSync);
    check(webPagePreviews);
    return names;
}

ShellSlots& shellSlots() {
    static ShellSlots slots;
    return slots;
}

}  // namespace quillary::shell
