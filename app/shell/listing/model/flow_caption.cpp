/*
 * Turns an entry into the values of the gallery's caption. flowCaption gathers the title, unread
 * mark, facts and tags, reading the listing for its catalog, tag order and display state. Facts
 * that do not apply are left empty, so the view needs no conditions of its own.
 */
#include "app/shell/listing/model/flow_caption.h"

#include "platform/ui/model/texts.h"

namespace quillary::shell {

BookFacts bookFacts(const catalog::Book& book) {
    BookFacts facts;
    if (book.isFinished) facts.finished = ui::text("Finished");
    if (!book.author.empty()) facts.author = book.author;
    // A book whose page count is not known gets no pages text, rather than a count of zero.
    if (const std::optional<std::int64_t> count = book.knownPageCount()) {
        facts.pages = ui::pluralFormat("%lld page", "%lld pages", *count);
    }
    if (book.rating >= 1) facts.rating = book.rating;
    return facts;
}

EntryFacts entryFacts(const BookEntry& entry) {
    EntryFacts facts;
    if (entry.stack) {
        facts.booksCount = ui::pluralFormat("%lld book", "%lld books", static_cast<std::int64_t>(entry.books.size()));
    } else {
        facts.book = bookFacts(entry.books.front());
    }
    return facts;
}

std::vector<catalog::BookTag> flowCaptionTags(BookListing& listing, const BookEntry& entry) {
    std::vector<catalog::BookTag> tags;
    if (!listing.showsTags) return tags;
    bool tagged = false;
    for (const catalog::Book& book : entry.books) tagged = tagged || !book.tagIDs.empty();
    if (!tagged) return tags;
    // Tags form the outer loop, which keeps the listing's order and adds a tag once even when two
    // books of a stack share it.
    for (const catalog::BookTag& tag : listing.sortedTags()) {
        for (const catalog::Book& book : entry.books) {
            if (book.tagIDs.contains(tag.id)) {
                tags.push_back(tag);
                break;
            }
        }
    }
    return tags;
}

FlowCaption flowCaption(BookListing& listing, const BookEntry& entry) {
    FlowCaption caption;
    if (entry.stack) {
        // The trailing words are given only for a default name; a name of the stack's own stands
        // alone.
        caption.title = StackTitleText{entry.name, entry.namedByDefault,
                                       entry.namedByDefault ? ui::text("and more...") : std::string()};
    } else {
        caption.title = StackTitleText{entry.books.front().title, false, {}};
    }
    const catalog::Catalog& catalog = listing.catalog();
    for (const catalog::Book& book : entry.books) {
        if (catalog.isUnread(book)) {
            caption.unread = true;
            break;
        }
    }
    caption.facts = entryFacts(entry);
    caption.tags = flowCaptionTags(listing, entry);
    caption.showsActions = !listing.selecting;
    return caption;
}

}  // namespace quillary::shell
