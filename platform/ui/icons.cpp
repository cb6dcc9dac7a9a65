#include "platform/ui/icons.h"

#include <array>

namespace quillary::ui {

namespace {
// Adwaita 43 has no tag or seal images of its own: the nearest themed icons stand in.
constexpr std::array<SymbolIcon, 77> symbolIconTable{{
    {"tag", "bookmark-new-symbolic"},
    {"tag.fill", "bookmark-new-symbolic"},
    {"tag.circle", "document-edit-symbolic"},
    {"circle.fill", "media-record-symbolic"},
    {"flag.fill", "emoji-flags-symbolic"},
    {"checkmark.seal", "object-select-symbolic"},
    {"xmark.seal", "process-stop-symbolic"},
    {"checkmark.seal.fill", "emblem-ok-symbolic"},
    // The collection icons.
    {"square.stack.3d.up", "view-paged-symbolic"},
    {"books.vertical", "accessories-dictionary-symbolic"},
    {"folder", "folder-symbolic"},
    {"star", "non-starred-symbolic"},
    {"heart", "emblem-favorite-symbolic"},
    {"bookmark", "user-bookmarks-symbolic"},
    {"graduationcap", "x-office-address-book-symbolic"},
    {"briefcase", "emblem-documents-symbolic"},
    {"airplane", "airplane-mode-symbolic"},
    {"music.note", "emblem-music-symbolic"},
    {"paintpalette", "applications-graphics-symbolic"},
    {"atom", "applications-science-symbolic"},
    // Alerts and toasts.
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"checkmark", "object-select-symbolic"},
    // Ratings, flags, filter chips and the cover placeholder.
    {"star.fill", "starred-symbolic"},
    {"flag", "emoji-flags-symbolic"},
    {"flag.slash", "edit-clear-all-symbolic"},
    {"xmark.circle.fill", "edit-clear-symbolic"},
    {"book.closed", "accessories-dictionary-symbolic"},
    // The library window's sidebar, menus and placeholder.
    {"plus", "list-add-symbolic"},
    {"arrow.up", "go-up-symbolic"},
    {"arrow.down", "go-down-symbolic"},
    {"line.3.horizontal", "list-drag-handle-symbolic"},
    {"archivebox", "package-x-generic-symbolic"},
    {"book", "x-office-document-symbolic"},
    {"chevron.backward", "go-previous-symbolic"},
    // The listing's "More" menu and rule banner.
    {"ellipsis.circle", "view-more-symbolic"},
    {"line.3.horizontal.decrease.circle", "view-list-bullet-symbolic"},
    {"line.3.horizontal.decrease.circle.fill", "view-list-bullet-symbolic"},
    {"plus.circle", "list-add-symbolic"},
    // The filter chips: book kinds, periods.
    {"doc.richtext", "x-office-document-symbolic"},
    {"doc.plaintext", "text-x-generic-symbolic"},
    {"doc.text", "x-office-document-symbolic"},
    {"photo", "image-x-generic-symbolic"},
    {"book.pages", "emblem-documents-symbolic"},
    {"calendar.badge.plus", "x-office-calendar-symbolic"},
    {"clock", "document-open-recent-symbolic"},
    // The library toolbar.
    {"gearshape", "emblem-system-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"list.bullet", "view-list-bullet-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"square.stack.3d.down.forward", "view-paged-symbolic"},
    {"rectangle.split.3x1", "view-dual-symbolic"},
    {"sidebar.left", "sidebar-show-symbolic"},
    // The listing's download badge and "Book Options" menu.
    {"icloud.and.arrow.down", "folder-download-symbolic"},
    {"ellipsis", "view-more-horizontal-symbolic"},
    // The listing's cells and their menus.
    {"circle", "radio-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    // The reader's "Text Appearance" sheet.
    {"textformat.size.smaller", "zoom-out-symbolic"},
    {"textformat.size.larger", "zoom-in-symbolic"},
    // The share menu and its file-name item.
    {"square.and.arrow.up", "send-to-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    // The settings' "AI Agents" pane.
    {"doc.on.doc", "edit-copy-symbolic"},
    // The in-book search field.
    {"magnifyingglass", "system-search-symbolic"},
    // The reader's header bar, options menu and page steps; a bookmarked page keeps the icon and
    // says so in its label.
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"chevron.up", "go-up-symbolic"},
    {"chevron.down", "go-down-symbolic"},
    {"textformat.size", "font-x-generic-symbolic"},
    {"bookmark.fill", "user-bookmarks-symbolic"},
    {"printer", "printer-symbolic"},
    // The page browser's hiding and its contents list's folding.
    {"eye", "view-reveal-symbolic"},
    {"eye.slash", "view-conceal-symbolic"},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
    {"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
}};
}  // namespace

std::span<const SymbolIcon> symbolIcons() { return symbolIconTable; }

std::optional<std::string_view> iconName(std::string_view symbol) {
    for (const SymbolIcon& entry : symbolIconTable)
        if (entry.symbol == symbol) return entry.iconName;
    return std::nullopt;
}

}  // namespace quillary::ui
