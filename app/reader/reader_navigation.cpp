// The reader's moves: goToPage and the steps, turns and taps that go through it, the jump-back
// state, scrubbing on the preview strip, the offer banner and what the reader does when its
// position changes.

#include <algorithm>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/reader/reader_view.h"
#include "core/catalog/reading/page_positions.h"
#include "core/catalog/reading/page_spread.h"
#include "core/formats/book_format.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

namespace {

bool isWord(catalog::BookFormat format) {
    return format == catalog::BookFormat::doc || format == catalog::BookFormat::docx;
}

bool isWeb(catalog::BookFormat format) { return !catalog::isPageBased(format) && !catalog::isMicrosoftOffice(format); }

constexpr const char* wordScrollPath = "word";

}  // namespace

void ReaderView::goToPage(std::int64_t position, std::optional<std::string> anchor, bool instant,
                          catalog::PageMove move, std::optional<std::pair<std::int64_t, catalog::JumpOrigin>> origin) {
    state_.instantRequest = instant;
    const std::int64_t count = shownPageCount();
    const auto clamp = [count](std::int64_t p) { return std::max<std::int64_t>(0, std::min(count - 1, p)); };
    const std::int64_t target = clamp(position);
    const ReaderGeometry geometry = this->geometry();
    const std::int64_t start = clamp(origin ? origin->first : state_.page);
    const catalog::JumpOrigin from = origin ? origin->second : jumpOrigin(state_.page);
    state_.jumpBack.record(move, geometry.pagesShown(start), target, from);

    if (instant) {
        state_.pairShift = false;
    } else {
        const page_turn::PageTurnAnimation effect =
            state_.reduceMotion ? page_turn::PageTurnAnimation::instant
                                : page_turn::pageTurnAnimationFromRawValue(state_.animationPreference)
                                      .value_or(page_turn::PageTurnAnimation::instant);
        const std::vector<std::int64_t> before = geometry.pagesShown(state_.page);
        const std::vector<std::int64_t> after = geometry.pagesShown(target);
        state_.pairShift = page_turn::resolved(before, after, effect) == page_turn::PageTurnAnimation::slideOnePage;
    }
    state_.pageForward = target >= state_.page;
    state_.requestedPage = target;
    state_.page = target;
    ++state_.requestID;
    state_.scrollAnchor = std::move(anchor);

    library_.setCurrentPage(book_.id, realPage(target));
    const catalog::Book book = currentBook();
    if (isWord(book.format)) library_.clearWordScrollPosition(book_.id);
    if (book.displayMode == catalog::ReadingDisplayMode::scroll && book.webPages && target >= 0 &&
        target < static_cast<std::int64_t>(book.webPages->size())) {
        const catalog::PublicationPage& at = (*book.webPages)[static_cast<std::size_t>(target)];
        library_.setWebReadingPosition(book_.id, at.path, at.textOffset);
    }
    changed();
}

std::int64_t ReaderView::previousPosition() const {
    const ReaderGeometry geometry = this->geometry();
    const std::vector<std::int64_t> shown = geometry.pagesShown(state_.page);
    const std::int64_t first = shown.empty() ? state_.page : shown.front();
    const std::vector<std::int64_t> before = geometry.pagesShown(std::max<std::int64_t>(first - 1, 0));
    return before.empty() ? std::max<std::int64_t>(first - 1, 0) : before.front();
}

void ReaderView::showPreviousPage() {
    if (state_.page <= 0) return;
    goToPage(previousPosition(), std::nullopt, false, catalog::PageMove::turn);
}

void ReaderView::showNextPage() {
    const std::int64_t next = nextPosition();
    if (next >= shownPageCount()) return;
    goToPage(next, std::nullopt, false, catalog::PageMove::turn);
}

void ReaderView::turnPage(bool forward, bool instant) {
    goToPage(forward ? nextPosition() : previousPosition(), std::nullopt, instant, catalog::PageMove::turn);
}

void ReaderView::stepPage(int step) {
    if (step < 0) {
        showPreviousPage();
    } else if (step > 0) {
        showNextPage();
    }
}

void ReaderView::contentTapped(double x, double y) {
    const int step = catalog::ReadingTapPolicy::pageStep(state_.direction, x, y);
    if (step == 0) {
        // GTK has no implicit animations: the controls change without one.
        toggleControls();
        return;
    }
    stepPage(step);
}

catalog::JumpOrigin ReaderView::jumpOrigin(std::int64_t position) const {
    const catalog::Book book = currentBook();
    catalog::JumpOrigin origin;
    origin.page = realPage(position);
    const bool scroll = book.displayMode == catalog::ReadingDisplayMode::scroll;
    if (isWord(book.format)) {
        if (scroll && position == state_.page && book.scrollPosition &&
            book.scrollPosition->path.view() == wordScrollPath && book.scrollPosition->offset == origin.page)
            origin.location = book.scrollPosition;
    } else if (isWeb(book.format)) {
        if (scroll && position == state_.page && book.scrollPosition) {
            origin.location = book.scrollPosition;
        } else if (book.webPages && position >= 0 && position < static_cast<std::int64_t>(book.webPages->size())) {
            origin.location = (*book.webPages)[static_cast<std::size_t>(position)];
        }
    }
    return origin;
}

std::optional<std::int64_t> ReaderView::jumpBackPage() const {
    const std::optional<catalog::JumpOrigin>& origin = state_.jumpBack.origin;
    if (!origin) return std::nullopt;
    const catalog::Book book = currentBook();
    const std::int64_t count = shownPageCount();
    if (isWeb(book.format) && origin->location && book.webPages) {
        const std::vector<catalog::PublicationPage>& pages = book.webPages->get();
        const std::optional<std::int64_t> index = catalog::pageIndexForLocation(*origin->location, pages);
        if (!index || *index >= count) return std::nullopt;
        return index;
    }
    if (state_.visibility && !state_.visibility->isShown(origin->page)) return std::nullopt;
    const std::int64_t position = state_.visibility ? state_.visibility->shownIndex(origin->page) : origin->page;
    if (position >= count) return std::nullopt;
    return position;
}

std::optional<std::int64_t> ReaderView::jumpBackOfferPage() const {
    const std::optional<std::int64_t> position = jumpBackPage();
    if (!position) return std::nullopt;
    const std::vector<std::int64_t> shown = geometry().pagesShown(state_.page);
    if (std::find(shown.begin(), shown.end(), *position) != shown.end()) return std::nullopt;
    return position;
}

void ReaderView::stripTouchChanged(bool touching) {
    if (touching) {
        state_.stripStart = std::make_pair(state_.page, jumpOrigin(state_.page));
    } else {
        state_.stripStart.reset();
    }
}

void ReaderView::stripSelect(std::int64_t position) {
    goToPage(position, std::nullopt, true, catalog::PageMove::jump, state_.stripStart);
}

std::optional<ReaderOfferBanner> ReaderView::offerBanner() {
    const std::optional<catalog::ReaderOfferKind> kind = offer();
    if (!kind) return std::nullopt;
    ReaderOfferBanner banner;
    banner.kind = *kind;
    switch (*kind) {
        case catalog::ReaderOfferKind::otherDevicePosition: {
            banner.title = "Go to Position from Another Device";
            banner.systemImage = "arrow.triangle.2.circlepath";
            banner.declineLabel = "Stay Here";
            banner.accept = [this] { acceptPositionOffer(); };
            banner.decline = [this] { declinePositionOffer(); };
            break;
        }
        case catalog::ReaderOfferKind::finish:
            banner.title = "Mark as Finished";
            banner.systemImage = "checkmark.seal";
            banner.declineLabel = "Not Now";
            banner.accept = [this] { acceptFinishOffer(); };
            banner.decline = [this] { declineFinishOffer(); };
            break;
        case catalog::ReaderOfferKind::jumpBack:
            banner.title = ui::localizedFormat("Back to Page %lld", {jumpBackOfferPage().value_or(0) + 1});
            banner.systemImage = "arrow.uturn.backward";
            banner.declineLabel = "Dismiss";
            banner.accept = [this] { returnToJumpOrigin(); };
            banner.decline = [this] { dismissJumpBack(); };
            break;
    }
    return banner;
}

void ReaderView::acceptPositionOffer() {
    const std::map<UUID, std::int64_t>& offers = library_.positionOffers().get();
    const auto found = offers.find(book_.id);
    if (found == offers.end()) return;
    const std::int64_t real = found->second;
    if (state_.visibility && !state_.visibility->isShown(real)) return;
    const std::int64_t position = state_.visibility ? state_.visibility->shownIndex(real) : real;
    goToPage(position, std::nullopt, true, catalog::PageMove::otherDevicePosition);
    library_.answerPositionOffer(book_.id);
}

void ReaderView::declinePositionOffer() { library_.answerPositionOffer(book_.id); }

void ReaderView::acceptFinishOffer() {
    state_.finishMoment = library_.setBookFinished(book_.id, true);
    changed();
}

void ReaderView::declineFinishOffer() {
    state_.finishOfferDeclined = true;
    changed();
}

void ReaderView::returnToJumpOrigin() {
    const std::optional<std::int64_t> target = jumpBackOfferPage();
    const std::optional<catalog::JumpOrigin> origin = state_.jumpBack.origin;
    state_.jumpBack.clear();
    if (!origin) return;
    if (target) goToPage(*target, std::nullopt, true, catalog::PageMove::turn);
    const catalog::Book book = currentBook();
    if (book.displayMode == catalog::ReadingDisplayMode::scroll && origin->location) {
        if (isWord(book.format)) {
            library_.setWordReadingPosition(book_.id, origin->location->offset, origin->location->textOffset);
        } else if (isWeb(book.format)) {
            library_.setWebReadingPosition(book_.id, origin->location->path, origin->location->textOffset);
        }
    }
    changed();
}

void ReaderView::dismissJumpBack() {
    state_.jumpBack.clear();
    changed();
}

void ReaderView::currentPageDidChange(std::int64_t, std::int64_t newPage) {
    const std::map<UUID, std::int64_t>& offers = library_.positionOffers().get();
    if (const auto found = offers.find(book_.id); found != offers.end()) {
        const std::int64_t position = state_.visibility ? state_.visibility->shownIndex(found->second) : found->second;
        if (position == newPage) library_.answerPositionOffer(book_.id);
    }
    state_.jumpBack.clearWhenReturned(geometry().pagesShown(newPage), jumpBackPage());
}

}  // namespace quillary::reader
