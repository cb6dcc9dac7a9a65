#include "app/library_views/model/tag_edit_model.h"

#include <utility>

#include "app/library_store/library_store.h"
#include "base/async/job_now.h"
#include "core/catalog/catalog.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

TagEditModel::TagEditModel(library_store::LibraryStore& library, TagEdit edit, std::function<void()> dismiss)
    : library_(library), draft_(std::move(edit.tag)), isNew_(edit.isNew), dismiss_(std::move(dismiss)) {
    catalogChanges_ = library_.observeCatalog([this](const catalog::Catalog&) { changed(); });
}

void TagEditModel::setName(std::string name) {
    if (name == draft_.name) return;
    draft_.name = std::move(name);
    changed();
}

void TagEditModel::setColor(std::optional<catalog::IconColor> color) {
    if (color == draft_.color) return;
    draft_.color = color;
    changed();
}

std::string TagEditModel::cleanedName() const { return catalog::BookTag::normalizedName(draft_.name); }

catalog::BookTag TagEditModel::previewTag() const {
    std::string name = cleanedName();
    if (name.empty()) name = ui::text("Tag");
    return {draft_.id, std::move(name), draft_.color};
}

bool TagEditModel::nameIsTaken() const {
    const std::string cleaned = cleanedName();
    // A blank name is refused for being blank, not taken: the footer keeps its hint.
    if (cleaned.empty()) return false;
    const std::string key = catalog::BookTag::matchingKey(cleaned);
    for (const catalog::BookTag& tag : library_.catalog().tags) {
        if (tag.id == draft_.id) continue;
        if (catalog::BookTag::matchingKey(tag.name) == key) return true;
    }
    return false;
}

TagEditModel::Footer TagEditModel::footer() const {
    if (nameIsTaken()) return {ui::text("Another tag already has this name."), true};
    return {ui::text("Spaces inside a name are kept. Spaces, tabs and line breaks at either end are removed."), false};
}

std::string TagEditModel::title() const { return ui::text(isNew_ ? "New Tag" : "Edit Tag"); }

std::string TagEditModel::confirmTitle() const { return ui::text(isNew_ ? "Create" : "Save"); }

void TagEditModel::confirm() {
    // The button's action runs outside the main executor's jobs when GTK calls it.
    runAsJobNow(library_.mainExecutor(), [&] {
        if (isNew_) {
            (void)library_.addTag(cleanedName(), draft_.color);
        } else {
            catalog::BookTag edited = draft_;
            edited.name = cleanedName();
            (void)library_.updateTag(edited);
        }
    });
    if (dismiss_) dismiss_();
}

void TagEditModel::cancel() {
    if (dismiss_) dismiss_();
}

}  // namespace quillary::library_views
