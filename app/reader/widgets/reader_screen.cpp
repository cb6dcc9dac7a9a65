#include "app/reader/widgets/reader_screen.h"

#include <adwaita.h>

#include "app/library_views/finish_celebration_view.h"
#include "app/library_views/model/finish_celebration_model.h"
#include "app/page_turn/controller_input.h"
#include "app/page_turn/reader_back_tap_target.h"
#include "app/page_turn/reader_input.h"
#include "app/page_turn/reader_page_indicator_view.h"
#include "app/reader/common/page_preview.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/page_preview_strip_view.h"
#include "app/reader/widgets/reader_offer_view.h"
#include "app/reader/widgets/reader_toolbar.h"
#include "base/async/job_now.h"
#include "core/formats/book_format.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::reader {

namespace {

// A status page named `name`, as the content's stack child of the same name.
GtkWidget* readerStatusPage(Gtk::Stack& stack, const char* name, const std::string& title, const char* icon) {
    GtkWidget* page = adw_status_page_new();
    gtk_widget_set_name(page, name);
    adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
    if (icon) adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon);
    gtk_widget_set_hexpand(page, true);
    gtk_widget_set_vexpand(page, true);
    stack.add(*Glib::wrap(page), name);
    return page;
}

}  // namespace

ReaderScreen::ReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                           std::function<void(bool)> focusChanged, ReaderEnvironment environment)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      main_(library.mainExecutor()),
      pdfBox_(Gtk::Orientation::VERTICAL),
      indicatorLayer_(Gtk::Orientation::VERTICAL) {
    set_name("readerScreen");
    environment.reduceMotion = !ui::animationsEnabled();
    model_ = std::make_unique<ReaderView>(book, library, std::move(focusChanged), std::move(environment));

    // Until the commands come, only "Library" acts.
    ReaderToolbarActions actions;
    actions.back = [this] { runAsJobNow(main_, [&] { model_->backToLibrary(); }); };
    actions.backButtonMoved = [this](double x, double y, double width, double height) {
        runAsJobNow(main_, [&] { model_->setBackButtonFrame(GraphicsRect{x, y, width, height}); });
    };
    toolbar_ = std::make_unique<ReaderToolbar>(toolbarValues(), actions, ReaderToolbarEmbeds{});
    // The reader's navigation title is empty.
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(toolbar_->widget().gobj()),
                                    gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    append(toolbar_->widget());

    content_.set_name("readerContent");
    content_.set_hexpand(true);
    content_.set_vexpand(true);
    content_.set_transition_type(Gtk::StackTransitionType::NONE);

    GtkWidget* waiting =
        readerStatusPage(content_, "readerWaiting", ui::text("Waiting for Book"), "folder-download-symbolic");
    adw_status_page_set_description(ADW_STATUS_PAGE(waiting), ui::text(waitingDescription).c_str());
    syncNow_ = Gtk::make_managed<Gtk::Button>(ui::text("Sync Now"));
    syncNow_->set_name("readerSyncNow");
    syncNow_->set_halign(Gtk::Align::CENTER);
    syncNow_->add_css_class("pill");
    syncNow_->signal_clicked().connect([this] { runAsJobNow(main_, [&] { model_->syncNow(); }); });
    adw_status_page_set_child(ADW_STATUS_PAGE(waiting), GTK_WIDGET(syncNow_->gobj()));
    readerStatusPage(content_, "readerUnavailable", ui::text("Book Unavailable"), "dialog-warning-symbolic");
    readerStatusPage(content_, "readerOpening", ui::text("Opening Book…"), nullptr);
    pdfBox_.set_name("readerPDF");
    pdfBox_.set_hexpand(true);
    pdfBox_.set_vexpand(true);
    content_.add(pdfBox_, "readerPDF");

    overlay_.set_name("readerOverlay");
    overlay_.set_child(content_);
    overlay_.set_vexpand(true);
    // The page-indicator layer: the strip while the controls show, at the bottom.
    indicatorLayer_.set_name("readerIndicatorLayer");
    indicatorLayer_.set_valign(Gtk::Align::END);
    indicatorLayer_.set_hexpand(true);
    overlay_.add_overlay(indicatorLayer_);
    // The offer banner at the top, fading in and out.
    offerRevealer_.set_name("readerOffer");
    offerRevealer_.set_valign(Gtk::Align::START);
    offerRevealer_.set_halign(Gtk::Align::CENTER);
    offerRevealer_.set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    offerRevealer_.set_transition_duration(200);
    offerRevealer_.set_reveal_child(false);
    overlay_.add_overlay(offerRevealer_);
    // The finish celebration over everything.
    announcer_ = std::make_unique<library_views::SilentAnnouncer>();
    celebration_ = std::make_shared<library_views::FinishCelebrationModel>(main_, *announcer_);
    auto* celebration = Gtk::make_managed<library_views::FinishCelebrationView>(celebration_);
    celebration->set_can_target(false);
    overlay_.add_overlay(*celebration);
    celebrationEnded_ =
        celebration_->moment().observe([this](const std::optional<library_store::FinishMoment>& moment) {
            if (!moment) runAsJobNow(main_, [&] { model_->finishMomentEnded(); });
        });
    append(overlay_);
    // Keys and the controller: no keys and no actions until the reader's commands come.
    input_ = std::make_unique<page_turn::ReaderInput>(*this, false, page_turn::ControllerActions{},
                                                      page_turn::ControllerInput::shared(main_));

    scrollHost_ = std::make_unique<PDFScrollSurfaceHost>(
        [this] {
            auto view = std::make_shared<PagePDFView>(main_);
            view->set_hexpand(true);
            view->set_vexpand(true);
            return view;
        },
        main_);

    paperFrame_.setChanged([this](const page_turn::ReaderPaperFrameKey::Value&) { refresh(); });
    signal_map().connect([this] { runAsJobNow(main_, [&] { model_->appeared(); }); });
    signal_unmap().connect([this] { runAsJobNow(main_, [&] { model_->disappeared(); }); });
    revision_ = model_->revision().observe([this](std::int64_t) { refresh(); });
    refresh();
}

ReaderScreen::~ReaderScreen() {
    revision_.reset();
    celebrationEnded_.reset();
    input_.reset();
    backTapTarget_.reset();
    if (placed_) pdfBox_.remove(*placed_);
    placed_ = nullptr;
    scrollHost_->dismantle();
    if (strip_) indicatorLayer_.remove(*strip_);
    strip_ = nullptr;
    if (indicator_) indicatorLayer_.remove(*indicator_);
    indicator_ = nullptr;
}

catalog::ReaderToolbarValues ReaderScreen::toolbarValues() const {
    const ReaderState& state = model_->state();
    const catalog::Book book = model_->displayedBook();
    const bool isPDF = catalog::isPageBased(book.format) || catalog::isMicrosoftOffice(book.format);
    catalog::ReadingOptionsValues options(book, isPDF, state.usesSpread, state.coverIsSinglePage, state.external,
                                          state.direction, state.animationPreference, state.showsHiddenPages, false,
                                          model_->isUnavailable(), false);
    return catalog::ReaderToolbarValues(book, state.page, std::nullopt, isPDF, false, state.controlsVisible, {},
                                        std::move(options));
}

void ReaderScreen::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    ReaderToolbarActions actions;
    actions.back = [this] { runAsJobNow(main_, [&] { model_->backToLibrary(); }); };
    actions.backButtonMoved = [this](double x, double y, double width, double height) {
        runAsJobNow(main_, [&] { model_->setBackButtonFrame(GraphicsRect{x, y, width, height}); });
    };
    toolbar_->update(toolbarValues(), actions);
    showContent();
    showStrip();
    showIndicator();
    showOverlays();
    refreshing_ = false;
}

void ReaderScreen::showContent() {
    const ReaderState& state = model_->state();
    syncNow_->set_sensitive(model_->canSyncNow());
    const char* shown = "readerOpening";
    if (model_->isUnavailable())
        shown = "readerWaiting";
    else if (state.loadFailed)
        shown = "readerUnavailable";
    else if (state.document)
        shown = "readerPDF";

    if (std::string_view(shown) == "readerPDF") {
        PDFScrollSurface surface;
        surface.document = state.document;
        if (state.visibility) surface.hiddenPages = state.visibility->hiddenPages();
        surface.initialPage = state.page;
        surface.requestedPage = state.requestedPage;
        surface.requestID = state.requestID;
        surface.contentTapped = [this] { runAsJobNow(main_, [&] { model_->toggleControls(); }); };
        surface.pageChanged = [this](std::int64_t page) {
            runAsJobNow(main_, [&] {
                if (page != model_->state().page) model_->surfacePageChanged(page);
            });
        };
        scrollHost_->show(surface);
        auto* view = dynamic_cast<PagePDFView*>(scrollHost_->view().get());
        if (view != placed_) {
            if (placed_) pdfBox_.remove(*placed_);
            placed_ = view;
            if (placed_) pdfBox_.append(*placed_);
        }
    } else if (placed_) {
        pdfBox_.remove(*placed_);
        placed_ = nullptr;
        scrollHost_->dismantle();
    }
    if (content_.get_visible_child_name() != shown) content_.set_visible_child(shown);
}

void ReaderScreen::showStrip() {
    const ReaderState& state = model_->state();
    const bool wanted = state.controlsVisible && state.document && !model_->isUnavailable();
    if (!wanted) {
        if (strip_) indicatorLayer_.remove(*strip_);
        strip_ = nullptr;
        return;
    }
    const catalog::Book displayed = model_->displayedBook();
    PagePreviewStripModel::Values values;
    values.pageCount = model_->shownPageCount();
    values.page = state.page;
    values.direction = state.direction;
    values.previousEnabled = state.page > 0;
    values.nextEnabled = model_->nextPosition() < model_->shownPageCount();
    if (strip_) {
        strip_->update(displayed, values);
        return;
    }
    // Thumbnails of positions show the real page at that place of the shown list.
    PagePreviewSource worker = workerPagePreviews(model_->library().worker());
    PagePreviewSource source = [this, worker](catalog::Book, std::int64_t position) {
        return worker(model_->currentBook(), mappedPageIndex(position, model_->pageMap()));
    };
    PagePreviewStripModel::Actions actions;
    actions.previous = [this] { runAsJobNow(main_, [&] { model_->showPreviousPage(); }); };
    actions.next = [this] { runAsJobNow(main_, [&] { model_->showNextPage(); }); };
    actions.touchChanged = [](bool) {};
    actions.select = [this](std::int64_t position) {
        runAsJobNow(main_, [&] { model_->requestPage(position, true); });
    };
    strip_ = Gtk::make_managed<PagePreviewStripView>(std::move(source), main_, displayed, values, std::move(actions));
    strip_->set_name("pagePreviewStrip");
    indicatorLayer_.append(*strip_);
}

void ReaderScreen::showIndicator() {
    if (!model_->hasPageIndicator()) {
        if (indicator_) indicatorLayer_.remove(*indicator_);
        indicator_ = nullptr;
        return;
    }
    const ReaderState& state = model_->state();
    // The layer's frame in the window, against the paper the surfaces report.
    GraphicsRect layer;
    if (Gtk::Root* root = get_root()) {
        graphene_rect_t bounds;
        if (gtk_widget_compute_bounds(GTK_WIDGET(overlay_.gobj()), GTK_WIDGET(root->gobj()), &bounds))
            layer = {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    }
    page_turn::ReaderPageIndicator values;
    values.page = state.page;
    values.count = model_->shownPageCount();
    values.direction = state.direction;
    values.previousEnabled = state.page > 0;
    values.nextEnabled = model_->nextPosition() < model_->shownPageCount();
    values.previous = [this] { runAsJobNow(main_, [&] { model_->showPreviousPage(); }); };
    values.next = [this] { runAsJobNow(main_, [&] { model_->showNextPage(); }); };
    values.visible =
        model_->showsPageIndicatorNow(page_turn::ReaderPageIndicator::placement(paperFrame_.value(), layer));
    if (!indicator_) {
        indicator_ = Gtk::make_managed<page_turn::ReaderPageIndicatorView>(values);
        indicatorLayer_.append(*indicator_);
    } else {
        indicator_->update(values);
    }
    // Hidden from accessibility while the controls show.
    gtk_accessible_update_state(GTK_ACCESSIBLE(indicator_->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, state.controlsVisible,
                                -1);
}

void ReaderScreen::showOverlays() {
    const ReaderState& state = model_->state();
    // A click where the back button was still leaves while the controls hide.
    if (state.controlsVisible) {
        backTapTarget_.reset();
    } else {
        if (!backTapTarget_)
            backTapTarget_ = std::make_unique<page_turn::ReaderBackTapTarget>(
                overlay_, [this] { runAsJobNow(main_, [&] { model_->backToLibrary(); }); });
        backTapTarget_->setBackButtonFrame(state.backButtonFrame);
    }

    const std::optional<catalog::ReaderOfferKind> kind = model_->offer();
    if (kind) {
        ReaderOffer offer;
        if (*kind == catalog::ReaderOfferKind::otherDevicePosition) {
            offer = {"Go to Position from Another Device", "arrow.triangle.2.circlepath", "Stay Here",
                     [this] { runAsJobNow(main_, [&] { model_->acceptPositionOffer(); }); },
                     [this] { runAsJobNow(main_, [&] { model_->declinePositionOffer(); }); }};
        } else if (*kind == catalog::ReaderOfferKind::finish) {
            offer = {"Mark as Finished", "checkmark.seal", "Not Now",
                     [this] { runAsJobNow(main_, [&] { model_->acceptFinishOffer(); }); },
                     [this] { runAsJobNow(main_, [&] { model_->declineFinishOffer(); }); }};
        }
        if (!offer.title.empty()) {
            if (!offerView_) {
                offerView_ = Gtk::make_managed<ReaderOfferView>(offer);
                offerRevealer_.set_child(*offerView_);
            } else {
                offerView_->update(offer);
            }
        }
    }
    offerRevealer_.set_reveal_child(kind.has_value() && offerView_ != nullptr &&
                                    *kind != catalog::ReaderOfferKind::jumpBack);
    offerKind_ = kind;

    if (state.finishMoment && celebration_->moment().get() != state.finishMoment)
        celebration_->setMoment(state.finishMoment);
}

Gtk::Widget* makeReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                              std::function<void(bool)> focusChanged, std::function<void()> dismiss,
                              const Property<std::optional<automation::BookSwitching>>* switching) {
    ReaderEnvironment environment;
    environment.dismiss = std::move(dismiss);
    environment.switching = switching;
    return Gtk::make_managed<ReaderScreen>(book, library, std::move(focusChanged), std::move(environment));
}

}  // namespace quillary::reader
