/*
 * Two GObject classes present the rows to GTK: a list with one slot per row, and an item that
 * holds its own ListingRowPointer. A slot stays null until its position is asked for; the item
 * made then is kept and given out again on later requests. Changes come in through the rows'
 * `spliced` callback, which brings the slots in line first and announces the change afterwards.
 * The list only borrows the rows and unhooks that callback when it is finalized.
 */
#include "app/shell/listing/view/listing_row_model.h"

#include <new>
#include <vector>

namespace quillary::shell {
namespace {

// ---- One row's item ---------------------------------------------------------------------------

struct QuillaryListingRowItem {
    // Has to stay the first member: the casts between GObject pointers and this struct rely on
    // both having the same address.
    GObject parent;
    ListingRowPointer* row;  // owned
};
struct QuillaryListingRowItemClass {
    GObjectClass parent;
};

GType quillary_listing_row_item_get_type();
G_DEFINE_TYPE(QuillaryListingRowItem, quillary_listing_row_item, G_TYPE_OBJECT)

void quillary_listing_row_item_finalize(GObject* object) {
    delete reinterpret_cast<QuillaryListingRowItem*>(object)->row;
    G_OBJECT_CLASS(quillary_listing_row_item_parent_class)->finalize(object);
}
void quillary_listing_row_item_class_init(QuillaryListingRowItemClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = quillary_listing_row_item_finalize;
}
void quillary_listing_row_item_init(QuillaryListingRowItem* item) { item->row = nullptr; }

// ---- The list ---------------------------------------------------------------------------------

struct QuillaryListingRowList {
    GObject parent;
    ListingRows* rows;
    // One slot per row, in row order; a filled slot owns one reference to its item. Held by
    // pointer because GObject allocates the instance without running C++ constructors, so init
    // creates the vector and finalize deletes it.
    std::vector<GObject*>* items;  // null until asked for
    std::size_t made;
};
struct QuillaryListingRowListClass {
    GObjectClass parent;
};

GType quillary_listing_row_list_get_type();
void quillary_listing_row_list_model_init(GListModelInterface* iface);
G_DEFINE_TYPE_WITH_CODE(QuillaryListingRowList, quillary_listing_row_list, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, quillary_listing_row_list_model_init))

void quillary_listing_row_list_finalize(GObject* object) {
    auto* self = reinterpret_cast<QuillaryListingRowList*>(object);
    // The callback captured this object as a bare pointer, so a splice after finalization would
    // reach freed memory. `rows` is still null if the object goes before listingRowModelNew has
    // set it.
    if (self->rows) self->rows->spliced = nullptr;
    for (GObject* item : *self->items) {
        if (item) g_object_unref(item);
    }
    delete self->items;
    G_OBJECT_CLASS(quillary_listing_row_list_parent_class)->finalize(object);
}
void quillary_listing_row_list_class_init(QuillaryListingRowListClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = quillary_listing_row_list_finalize;
}
void quillary_listing_row_list_init(QuillaryListingRowList* self) {
    self->rows = nullptr;
    self->items = new std::vector<GObject*>();
    self->made = 0;
}

GType listingRowItemType(GListModel*) { return quillary_listing_row_item_get_type(); }
guint listingRowCount(GListModel* model) {
    return static_cast<guint>(reinterpret_cast<QuillaryListingRowList*>(model)->items->size());
}
// The caller gets a reference of its own, as get_item requires, while the slot keeps another. A
// position past the end answers null.
gpointer listingRowItem(GListModel* model, guint position) {
    auto* self = reinterpret_cast<QuillaryListingRowList*>(model);
    if (position >= self->items->size()) return nullptr;
    GObject*& item = (*self->items)[position];
    if (!item) {
        auto* made = static_cast<QuillaryListingRowItem*>(g_object_new(quillary_listing_row_item_get_type(), nullptr));
        // Slot and row are matched by position alone, so this relies on every splice having kept
        // the two in step.
        made->row = new ListingRowPointer(self->rows->rows()[position]);
        item = G_OBJECT(made);
        ++self->made;
    }
    return g_object_ref(item);
}
void quillary_listing_row_list_model_init(GListModelInterface* iface) {
    iface->get_item_type = listingRowItemType;
    iface->get_n_items = listingRowCount;
    iface->get_item = listingRowItem;
}

}  // namespace

GListModel* listingRowModelNew(ListingRows& rows) {
    auto* self = static_cast<QuillaryListingRowList*>(g_object_new(quillary_listing_row_list_get_type(), nullptr));
    self->rows = &rows;
    self->items->assign(rows.size(), nullptr);
    // For example, with 5 slots and a splice of position 1, removed 2, added 3, the items in slots
    // 1 and 2 are released, three null slots go in at 1, and the count becomes 6. Items outside
    // the removed range keep their identity.
    rows.spliced = [self](const RowSplice& splice) {
        std::vector<GObject*>& items = *self->items;
        const auto at = items.begin() + static_cast<std::ptrdiff_t>(splice.position);
        for (auto it = at; it != at + static_cast<std::ptrdiff_t>(splice.removed); ++it) {
            if (*it) g_object_unref(*it);
        }
        items.erase(at, at + static_cast<std::ptrdiff_t>(splice.removed));
        // The erase has invalidated `at`, so the position is counted again from begin().
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(splice.position), splice.added, nullptr);
        // Comes last because handlers may ask for the count and for items during the signal and
        // must see the new state.
        g_list_model_items_changed(G_LIST_MODEL(self), static_cast<guint>(splice.position),
                                   static_cast<guint>(splice.removed), static_cast<guint>(splice.added));
    };
    return G_LIST_MODEL(self);
}

const ListingRow& listingRowOfItem(gpointer item) { return **static_cast<QuillaryListingRowItem*>(item)->row; }

ListingRowPointer listingRowPointerOfItem(gpointer item) { return *static_cast<QuillaryListingRowItem*>(item)->row; }

// A running total: it does not go down when a splice releases an item.
std::size_t listingRowModelItemsMade(GListModel* model) {
    return reinterpret_cast<QuillaryListingRowList*>(model)->made;
}

}  // namespace quillary::shell
