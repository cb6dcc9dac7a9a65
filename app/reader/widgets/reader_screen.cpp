/*
 * Shows one reader model as a toolbar above an overlay, whose stack holds the book's surface and
 * status pages and whose upper layers hold the strip, indicator, offer and celebration. User
 * actions go to the model as main-executor jobs; its revision then calls refresh(), which pushes
 * the state into the widgets. A surface is made when its row first shows, updated on later passes
 * and dismantled when its row or identity changes. `refreshing_` stops nested passes, and `alive_`
 * guards queued jobs and sheet callbacks that may run after the screen has gone.
 */
#include "app/reader/widgets/reader_screen.h"

#include "app/reader/widgets/native_document_reader_view.h"

#include <adwaita.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/automation/book_printer.h"
#include "app/library_views/finish_celebration_view.h"
#include "app/library_views/model/finish_celebration_model.h"
#include "app/page_turn/controller_input.h"
#include "app/page_turn/reader_back_tap_target.h"
#include "app/page_turn/reader_input.h"
#include "app/page_turn/reader_page_indicator_view.h"
#include "app/page_turn/thickness_scrubber_view.h"
#include "app/reader/common/page_preview.h"
#include "app/reader/reader_page_browser.h"
#include "app/reader/widgets/page_browser_view.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/page_preview_strip_view.h"
#include "app/reader/widgets/pdf_reader_surface_view.h"
#include "app/reader/widgets/reader_offer_view.h"
#include "app/reader/widgets/reader_presentations.h"
#include "app/reader/widgets/reader_toolbar.h"
#include "app/reader/widgets/status_page.h"
#include "app/web_reader/web_spread_surface_view.h"
#include "base/async/job_now.h"
#include "core/formats/book_format.h"
#include "platform/ui/alerts.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::reader {

namespace {

// The paged contents' ground: white 0.96; "Updating Pages…" on the window's material, rounded 12.
void installPagedStyle() {
    // Display-wide rules, so one installation serves later screens as well.
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    // White 0.96 is 0.96 × 255 = 244.8, rounded to 245 a channel.
    provider->load_from_data(
        ".reader-paged { background-color: rgb(245, 245, 245); }\n"
        ".reader-updating { background-color: alpha(@window_bg_color, 0.92); border-radius: 12px;"
        " padding: 16px; box-shadow: 0 1px 4px alpha(black, 0.15); }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

// Builds the fixed widgets once; what depends on the model's state is filled in by refresh().
// focusChanged, dismiss and switching are copied into members before the originals move into the
// model, because showNativeReader() may need them later.
ReaderScreen::ReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                           std::function<void(bool)> focusChanged, ReaderEnvironment environment)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      main_(library.mainExecutor()),
      pdfBox_(Gtk::Orientation::VERTICAL),
      updatingPages_(Gtk::Orientation::HORIZONTAL, 8),
      wordBox_(Gtk::Orientation::VERTICAL),
      webScrollBox_(Gtk::Orientation::VERTICAL),
      indicatorLayer_(Gtk::Orientation::VERTICAL),
      book_(book),
      library_(library),
      focusChanged_(focusChanged),
      dismiss_(environment.dismiss),
      switching_(environment.switching) {
    set_name("readerScreen");
    environment.reduceMotion = !ui::animationsEnabled();
    // A caller's own print action is kept. The default holds the library by reference, so the
    // library has to outlive the model.
    if (!environment.print)
        environment.print = [&library](catalog::Book printed, bool allPages) {
            return automation::BookPrinter::printBook(std::move(printed), library,
                                                      automation::PrintOptions{allPages, std::nullopt, {}});
        };
    // Made before the toolbar, input and presentations, which take their first values from it.
    model_ = std::make_unique<ReaderView>(book, library, std::move(focusChanged), std::move(environment));

    toolbar_ = std::make_unique<ReaderToolbar>(model_->toolbarValues(), model_->toolbarActions(perform()),
                                               ReaderToolbarEmbeds{});
    // The reader's navigation title is empty.
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(toolbar_->widget().gobj()),
                                    gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    append(toolbar_->widget());

    content_.set_name("readerContent");
    content_.set_hexpand(true);
    content_.set_vexpand(true);
    // showContent() dismantles the old surface before it switches the stack, so an animated change
    // would play over an already emptied box.
    content_.set_transition_type(Gtk::StackTransitionType::NONE);

    GtkWidget* waiting =
        addStatusPage(content_, "readerWaiting", NativeDocumentReader::waitingTitle(), "folder-download-symbolic");
    adw_status_page_set_description(ADW_STATUS_PAGE(waiting), NativeDocumentReader::waitingDescription().c_str());
    // Kept as a member because showContent() sets its sensitivity on each pass.
    syncNow_ = Gtk::make_managed<Gtk::Button>(ui::text("Sync Now"));
    syncNow_->set_name("readerSyncNow");
    syncNow_->set_halign(Gtk::Align::CENTER);
    syncNow_->add_css_class("pill");
    syncNow_->signal_clicked().connect([this] { runAsJobNow(main_, [&] { model_->syncNow(); }); });
    adw_status_page_set_child(ADW_STATUS_PAGE(waiting), GTK_WIDGET(syncNow_->gobj()));
    addStatusPage(content_, "readerUnavailable", ui::text("Book Unavailable"), "dialog-warning-symbolic");
    addStatusPage(content_, "readerOpening", ui::text("Opening Book…"), nullptr);
    // Same title as "readerUnavailable", but this page offers a button to the page display choice.
    GtkWidget* pageDisplay =
        addStatusPage(content_, "readerPageDisplay", ui::text("Book Unavailable"), "dialog-warning-symbolic");
    auto* pageDisplayButton = Gtk::make_managed<Gtk::Button>(ui::text("Page Display"));
    pageDisplayButton->set_name("readerPageDisplayButton");
    pageDisplayButton->set_halign(Gtk::Align::CENTER);
    pageDisplayButton->add_css_class("pill");
    pageDisplayButton->signal_clicked().connect([this] { runAsJobNow(main_, [&] { model_->showPageDisplay(); }); });
    adw_status_page_set_child(ADW_STATUS_PAGE(pageDisplay), GTK_WIDGET(pageDisplayButton->gobj()));
    // The paged contents on their grey ground; the probe tells the area's size.
    installPagedStyle();
    pagedBox_.set_name("readerPaged");
    pagedBox_.add_css_class("reader-paged");
    pagedBox_.set_hexpand(true);
    pagedBox_.set_vexpand(true);
    probe_.set_hexpand(true);
    probe_.set_vexpand(true);
    // The probe fills the area only to measure it; as no event target it does not take clicks.
    probe_.set_can_target(false);
    // Only stores the size here; applyProbeSize() hands it to the model later, outside the layout.
    probe_.signal_resize().connect([this](int width, int height) {
        probeSize_ = GraphicsSize{static_cast<double>(width), static_cast<double>(height)};
        applyProbeSize();
    });
    // The probe is the overlay's main child, so its size is that of the whole area, while surfaces
    // and scrubber are laid over it without affecting it.
    pagedBox_.set_child(probe_);
    // The names given to the stack are the ones showContent() selects by; the two have to stay in
    // step.
    content_.add(pagedBox_, "readerPaged");
    pdfBox_.set_name("readerPDF");
    pdfBox_.set_hexpand(true);
    pdfBox_.set_vexpand(true);
    content_.add(pdfBox_, "readerPDF");
    wordBox_.set_name("readerWord");
    content_.add(wordBox_, "readerWord");
    webScrollBox_.set_name("readerWebScroll");
    content_.add(webScrollBox_, "readerWebScroll");

    overlay_.set_name("readerOverlay");
    overlay_.set_child(content_);
    overlay_.set_vexpand(true);
    // "Updating Pages…" in the middle of the web pages while they are paginated again.
    updatingPages_.set_name("readerUpdatingPages");
    updatingPages_.add_css_class("reader-updating");
    updatingPages_.set_halign(Gtk::Align::CENTER);
    updatingPages_.set_valign(Gtk::Align::CENTER);
    // Clicks pass through the notice to the pages below.
    updatingPages_.set_can_target(false);
    updatingPages_.set_visible(false);
    // The spinner has to stay the first child: showContent() finds it with get_first_child() to
    // start and stop it.
    updatingPages_.append(*Gtk::make_managed<Gtk::Spinner>());
    updatingPages_.append(*Gtk::make_managed<Gtk::Label>(ui::text("Updating Pages…")));
    gtk_accessible_update_property(GTK_ACCESSIBLE(updatingPages_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Updating Pages…").c_str(), -1);
    overlay_.add_overlay(updatingPages_);
    // The page-indicator layer: the strip while the controls show, at the bottom.
    indicatorLayer_.set_name("readerIndicatorLayer");
    // Aligned to the end, the layer takes only the height of its children and leaves the rest of
    // the page free.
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
    // When the celebration ends, the model has to drop its moment too. If it stayed in the state,
    // the next showOverlays() would find the two unequal and start the celebration again.
    celebrationEnded_ =
        celebration_->moment().observe([this](const std::optional<library_store::FinishMoment>& moment) {
            if (!moment) runAsJobNow(main_, [&] { model_->finishMomentEnded(); });
        });
    append(overlay_);
    input_ = std::make_unique<page_turn::ReaderInput>(*this, model_->inputKeys(), model_->controllerActions(perform()),
                                                      page_turn::ControllerInput::shared(main_));

    // The host calls this factory when it needs a view; showContent() then puts the host's view
    // into pdfBox_.
    scrollHost_ = std::make_unique<PDFScrollSurfaceHost>(
        [this] {
            auto view = std::make_shared<PagePDFView>(main_);
            view->set_hexpand(true);
            view->set_vexpand(true);
            return view;
        },
        main_);

    // The indicator's visibility depends on the paper's frame. A report made by showPaged() inside
    // a pass is stopped by `refreshing_`, and showIndicator() later in that same pass reads the
    // new frame.
    paperFrame_.setChanged([this](const page_turn::ReaderPaperFrameKey::Value&) { refresh(); });
    // After the swap to the native reader these two handlers no longer tell the model, which
    // showNativeReader() has already sent off screen.
    signal_map().connect([this] {
        if (!native_) runAsJobNow(main_, [&] { model_->appeared(); });
    });
    signal_unmap().connect([this] {
        if (!native_) runAsJobNow(main_, [&] { model_->disappeared(); });
        publishPrintBook();
        // The paged surface goes while its widgets are whole; mapped again, the screen makes it anew.
        dismantlePaged();
    });
    // Made before the first refresh(), which passes the model's flags on to it.
    presentations_ = std::make_unique<ReaderPresentations>(*this, *model_, perform());
    // Observed only once the parts that refresh() updates exist; the direct call below then draws
    // the initial state.
    revision_ = model_->revision().observe([this](std::int64_t) { refresh(); });
    refresh();
}

// Takes the screen apart from the outside in: first what could call back into it, then the
// surfaces, then the remaining children. Surfaces leave their boxes here, while both the boxes and
// the model still exist.
ReaderScreen::~ReaderScreen() {
    *alive_ = false;
    browsing_->set(false);  // the sheet, bound to the window, goes with the reader
    // Nothing redraws while the screen goes (the paper's withdrawal reports a change).
    refreshing_ = true;
    // No model change made by the steps below can reach refresh() any more. The presentations
    // follow while the model they refer to is still there.
    revision_.reset();
    presentations_.reset();
    // The window may outlive the screen, so a print command it still offers is withdrawn; it would
    // call into this reader.
    if (printPublished_ && printWindow_)
        ui::FocusedValues::shared().publish(*printWindow_, automation::printBookKey, {});
    dismantlePaged();
    dismantleWordScroll();
    dismantleWebScroll();
    celebrationEnded_.reset();
    input_.reset();
    backTapTarget_.reset();
    // The view is taken out of its box before its host dismantles it, as in showContent().
    if (placed_) pdfBox_.remove(*placed_);
    placed_ = nullptr;
    scrollHost_->dismantle();
    if (strip_) indicatorLayer_.remove(*strip_);
    strip_ = nullptr;
    if (indicator_) indicatorLayer_.remove(*indicator_);
    indicator_ = nullptr;
}

// The action wrapper handed to the model, toolbar and presentations. Callers pass bodies that
// capture locals by reference, so a body must have finished when this returns and must not be
// stored.
ReaderPerform ReaderScreen::perform() {
    return [this](const std::function<void()>& body) { runAsJobNow(main_, body); };
}

// Replaces this screen's content with the native reader, once and for good: with native_ set,
// refresh() and the map handlers do nothing for the model.
void ReaderScreen::showNativeReader() {
    if (native_) return;
    // The reader's own screen goes off screen (focus, reader count, pinning end), then the native
    // reader comes on (focus, reader count, the page kept for these formats).
    runAsJobNow(main_, [&] { model_->disappeared(); });
    // The subscription goes before the parts it would update, since input_ and presentations_ are
    // emptied below.
    revision_.reset();
    toolbar_->widget().set_visible(false);
    overlay_.set_visible(false);
    input_.reset();  // the native reader's input is its own
    presentations_.reset();
    // Built from the copies the constructor kept, because the originals were moved into the model.
    // The old widgets stay hidden in place until the destructor.
    native_ = Gtk::make_managed<NativeDocumentReaderView>(book_, library_, focusChanged_, dismiss_, switching_);
    append(*native_);
}

// One pass over the whole screen. The order matters: showContent() reports the paper's frame that
// showIndicator() uses for its placement.
void ReaderScreen::refresh() {
    if (native_) return;
    // nativePending_ lets only one swap be queued. The call that queues it does not redraw;
    // further calls before the job runs fall through and redraw as usual.
    if (model_->state().pagesFailed && readsNatively(book_.format, true) && !nativePending_) {
        // Not inside the model's own notification: the swap takes its observers away.
        nativePending_ = true;
        main_.enqueue(Job::function([this, alive = alive_] {
            if (*alive) showNativeReader();
        }));
        return;
    }
    // A call from inside a pass is dropped, not queued. Reports that the pass itself causes
    // therefore cannot recurse into half-updated widgets.
    if (refreshing_) return;
    refreshing_ = true;
    toolbar_->update(model_->toolbarValues(), model_->toolbarActions(perform()));
    input_->update(model_->inputKeys(), model_->controllerActions(perform()));
    showContent();
    showStrip();
    showIndicator();
    showOverlays();
    publishPrintBook();
    if (presentations_) presentations_->refresh();
    showPageBrowser();
    refreshing_ = false;
}

// Picks the stack child for the model's state, then makes or updates the surface of that child and
// dismantles the others. The stack switches last, so the new child already holds its surface when
// it appears.
void ReaderScreen::showContent() {
    syncNow_->set_sensitive(model_->canSyncNow());
    const ReadingSurfaceChoice choice = model_->readingSurface();
    const char* shown = "readerOpening";
    // Outranks the row: an unavailable book shows the waiting page whichever surface the model
    // would choose.
    if (model_->isUnavailable()) {
        shown = "readerWaiting";
    } else {
        switch (choice.row) {
            case ReadingSurfaceRow::unavailable: shown = "readerUnavailable"; break;
            case ReadingSurfaceRow::pageDisplay: shown = "readerPageDisplay"; break;
            case ReadingSurfaceRow::wordScroll: shown = "readerWord"; break;
            case ReadingSurfaceRow::pdfScroll: shown = "readerPDF"; break;
            // Both paged rows share one stack child; showPaged() is given the row to tell them
            // apart.
            case ReadingSurfaceRow::pdfPages:
            case ReadingSurfaceRow::webPages: shown = "readerPaged"; break;
            case ReadingSurfaceRow::webScroll: shown = "readerWebScroll"; break;
            case ReadingSurfaceRow::opening: break;
        }
    }
    // A view makes the comparisons below compare text; comparing the plain pointers would compare
    // addresses.
    const std::string_view name(shown);

    if (name == "readerPDF") {
        scrollHost_->show(model_->pdfScrollSurface(perform()));
        // The host may hand out another view after show(). The old one then leaves the box before
        // the new one enters, and an unchanged view is left in place.
        auto* view = dynamic_cast<PagePDFView*>(scrollHost_->view().get());
        if (view != placed_) {
            if (placed_) pdfBox_.remove(*placed_);
            placed_ = view;
            if (placed_) pdfBox_.append(*placed_);
        }
    } else if (placed_) {
        // Out of the box first, while the host still holds the view.
        pdfBox_.remove(*placed_);
        placed_ = nullptr;
        scrollHost_->dismantle();
    }
    if (name == "readerPaged") {
        showPaged(choice.row, choice.identity);
    } else {
        dismantlePaged();
    }
    if (name == "readerWord") {
        showWordScroll(choice.identity);
    } else {
        dismantleWordScroll();
    }
    if (name == "readerWebScroll") {
        showWebScroll(choice.identity);
    } else {
        dismantleWebScroll();
    }
    // Switched only on a difference, so a pass with the same content leaves the stack alone.
    if (content_.get_visible_child_name() != shown) content_.set_visible_child(shown);
    const bool updating =
        name == "readerPaged" && choice.row == ReadingSurfaceRow::webPages && model_->showsUpdatingPages();
    // The spinner runs only while the notice shows, and nothing is touched when that has not
    // changed.
    if (updatingPages_.get_visible() != updating) {
        updatingPages_.set_visible(updating);
        if (auto* spinner = dynamic_cast<Gtk::Spinner*>(updatingPages_.get_first_child()))
            spinner->set_spinning(updating);
    }
}

// Keeps one host for each identity. A new identity dismantles the old host and makes a fresh one;
// the same identity only gets the new surface values.
void ReaderScreen::showWordScroll(const std::string& identity) {
    if (identity != wordIdentity_) dismantleWordScroll();
    web_reader::WordScrollSurface surface = model_->wordScrollSurface(perform());
    if (!wordHost_) {
        wordIdentity_ = identity;
        // The host takes a copy here because update() below, which also runs on the first pass,
        // receives the surface itself.
        wordHost_ =
            std::make_unique<web_reader::WordScrollHost>(surface, web_reader::WordScrollEnvironment::standard(main_));
        wordWidget_ = wordHost_->make();
        gtk_widget_set_name(wordWidget_, "readerWordView");
        gtk_widget_set_hexpand(wordWidget_, TRUE);
        gtk_widget_set_vexpand(wordWidget_, TRUE);
        // make() returns a plain GtkWidget, so it is wrapped for the gtkmm box.
        wordBox_.append(*Glib::wrap(wordWidget_));
    }
    wordHost_->update(std::move(surface));
}

void ReaderScreen::dismantleWordScroll() {
    if (!wordHost_) return;
    // Out of its box before its web view goes.
    if (wordWidget_) wordBox_.remove(*Glib::wrap(wordWidget_));
    wordWidget_ = nullptr;
    wordHost_->dismantle();
    wordHost_.reset();
    // With no host there is no identity, so the next showWordScroll() starts afresh.
    wordIdentity_.clear();
}

// Follows the same make-then-update pattern as showWordScroll(), with a coordinator that is made
// before the view and passed along with it.
void ReaderScreen::showWebScroll(const std::string& identity) {
    if (identity != webScrollIdentity_) dismantleWebScroll();
    const web_reader::WebReaderSurface surface = model_->webScrollSurface(perform());
    if (!webScrollView_) {
        webScrollIdentity_ = identity;
        webScrollCoordinator_ =
            web_reader::WebReaderSurface::makeCoordinator(web_reader::WebReaderEnvironment::standard(main_));
        webScrollView_ = surface.makeView(*webScrollCoordinator_, main_);
        webScrollView_->widget().set_name("readerWebScrollView");
        webScrollView_->widget().set_hexpand(true);
        webScrollView_->widget().set_vexpand(true);
        webScrollBox_.append(webScrollView_->widget());
    }
    surface.updateView(*webScrollView_, *webScrollCoordinator_);
}

void ReaderScreen::dismantleWebScroll() {
    if (!webScrollView_) return;
    webScrollBox_.remove(webScrollView_->widget());
    // Dismantling needs view and coordinator together, so both are released only afterwards, the
    // view first.
    web_reader::WebReaderSurface::dismantleView(*webScrollView_, *webScrollCoordinator_);
    webScrollView_.reset();
    webScrollCoordinator_.reset();
    webScrollIdentity_.clear();
}

// Gathers a burst of resizes into one job. If 800 × 600 is followed by 810 × 600 before the job
// runs, the second call returns at once and the job hands over 810 × 600, since it reads
// probeSize_ only when it runs.
void ReaderScreen::applyProbeSize() {
    if (sizePending_) return;
    sizePending_ = true;
    // Not inside GTK's allocation: the new size makes, moves and resizes the surface's widgets,
    // and a resize queued while the window lays out is painted without a layout.
    main_.enqueue(Job::function([this, alive = alive_] {
        if (!*alive) return;
        // Cleared before the model is told, so a resize that follows from the new size can queue
        // its own job.
        sizePending_ = false;
        const GraphicsSize size = probeSize_;
        // The row is read when the job runs. If neither paged row shows by then, the size is
        // dropped here, and showPaged() asks for it again later.
        const ReadingSurfaceRow row = model_->readingSurface().row;
        runAsJobNow(main_, [&] {
            if (row == ReadingSurfaceRow::webPages) {
                model_->setWebSize(size);
            } else if (row == ReadingSurfaceRow::pdfPages) {
                model_->setPDFSize(size);
            }
        });
    }));
}

// Makes or updates the surface for a paged row, places it at the layout's frame, then sets the
// scrubber and reports the paper. A new identity, or a change between PDF and web pages, takes the
// old surface down first.
void ReaderScreen::showPaged(ReadingSurfaceRow row, const std::string& identity) {
    if (identity != pagedIdentity_ || (row == ReadingSurfaceRow::webPages) != static_cast<bool>(webDisplay_))
        dismantlePaged();
    // Set after the dismantling, which clears it.
    pagedIdentity_ = identity;
    const ReaderState& state = model_->state();
    // The model keeps one size for each kind of page. Once it matches the probe's size, the check
    // below queues nothing more.
    const GraphicsSize size = row == ReadingSurfaceRow::webPages ? state.webSize : state.pdfSize;
    // The area keeps its size while another child of the stack shows, so a row that comes (or
    // comes back) takes the size the probe measured last.
    if (probeSize_.width > 0 && probeSize_.height > 0 && size != probeSize_) applyProbeSize();
    showPagedGround(row == ReadingSurfaceRow::webPages ? std::optional<std::optional<GraphicsColor>>(state.webMargin)
                                                       : std::nullopt);
    const PagedContent content =
        row == ReadingSurfaceRow::webPages ? model_->webPagedContent(size) : model_->pdfPagedContent(size);
    // The surface waits for the probe's size, so that it is made at its frame and not moved
    // into it while it draws its first pages.
    if (!(size.width > 0 && size.height > 0)) return;
    Gtk::Widget* surfaceWidget = nullptr;
    if (row == ReadingSurfaceRow::pdfPages) {
        // Held by pagedView_ and not by the overlay, so dismantlePaged() has to remove it from the
        // overlay before freeing it.
        if (!pagedView_) {
            pagedView_ = std::make_unique<PDFReaderSurfaceView>(main_);
            pagedView_->set_name("readerPagedSurface");
            pagedBox_.add_overlay(*pagedView_);
        }
        pagedView_->show(model_->pdfPagesSurface(size, perform()));
        surfaceWidget = pagedView_.get();
    } else {
        const web_reader::WebSpreadSurface surface = model_->webPagesSurface(size, perform());
        // The first pass makes coordinator and display and joins them with makeView();
        // updateView() then runs on this pass and on later ones.
        if (!webDisplay_) {
            webCoordinator_ =
                web_reader::WebSpreadSurface::makeCoordinator(web_reader::WebReaderEnvironment::standard(main_));
            webDisplay_ = std::make_shared<web_reader::WebSpreadSurfaceView>(main_);
            surface.makeView(*webCoordinator_, webDisplay_);
            webDisplay_->widget()->set_name("readerWebSpread");
            pagedBox_.add_overlay(*webDisplay_->widget());
        }
        surface.updateView(*webCoordinator_);
        surfaceWidget = webDisplay_->widget();
    }
    // The surface framed to the layout's surface rectangle.
    const GraphicsRect frame = content.layout.surface;
    if (surfaceWidget && frame.width > 0 && frame.height > 0) {
        // Only a changed frame lays the surface out again: a needless resize drops the
        // allocation the surface snapshots its pages from.
        const int x = static_cast<int>(frame.x), y = static_cast<int>(frame.y);
        // Fractions are cut off: a frame of 612.7 × 792.4 asks for 612 × 792, and a change to
        // 612.9 × 792.1 causes no new layout.
        const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
        // GTK reports -1 for a size never requested, so the first real frame always differs and is
        // set.
        int requestedWidth = -1, requestedHeight = -1;
        surfaceWidget->get_size_request(requestedWidth, requestedHeight);
        // With start alignment the two margins act as the surface's x and y within the area; a
        // filling alignment would stretch it.
        if (surfaceWidget->get_halign() != Gtk::Align::START) surfaceWidget->set_halign(Gtk::Align::START);
        if (surfaceWidget->get_valign() != Gtk::Align::START) surfaceWidget->set_valign(Gtk::Align::START);
        if (surfaceWidget->get_margin_start() != x) surfaceWidget->set_margin_start(x);
        if (surfaceWidget->get_margin_top() != y) surfaceWidget->set_margin_top(y);
        if (requestedWidth != width || requestedHeight != height) surfaceWidget->set_size_request(width, height);
    }
    // Added after the surface and so drawn above it. dismantlePaged() removes both, which keeps
    // that order when a surface is made again.
    showScrubber(content);
    // The paper, in the window's coordinates, for the page indicator.
    if (!paperReporter_) paperReporter_ = paperFrame_.reporter();
    graphene_rect_t bounds;
    if (Gtk::Root* root = get_root();
        root && gtk_widget_compute_bounds(GTK_WIDGET(probe_.gobj()), GTK_WIDGET(root->gobj()), &bounds)) {
        // The layout's paper is relative to the probe, so the probe's origin in the window is
        // added: paper at (40, 20) with the probe at (0, 47) is reported at (40, 67). Without a
        // root or bounds nothing is reported.
        const GraphicsRect paper = content.layout.paper;
        paperReporter_->report(
            GraphicsRect{paper.x + bounds.origin.x, paper.y + bounds.origin.y, paper.width, paper.height});
    }
}

// The outer optional tells the kind and the inner one the colour: empty means PDF pages, a value
// holding nothing means web pages without a margin colour, and a value holding a colour means web
// pages on that colour.
void ReaderScreen::showPagedGround(const std::optional<std::optional<GraphicsColor>>& web) {
    // PDF pages lie on white 0.96; web pages on their margin's colour, or on nothing without one.
    const bool grey = !web;
    if (pagedBox_.has_css_class("reader-paged") != grey) {
        if (grey) {
            pagedBox_.add_css_class("reader-paged");
        } else {
            pagedBox_.remove_css_class("reader-paged");
        }
    }
    // PDF pages and web pages without a colour both come down to no margin rule; the class set
    // above tells them apart.
    const std::optional<GraphicsColor> margin = web ? *web : std::nullopt;
    // An unchanged colour skips parsing the CSS again.
    if (margin == pagedMargin_) return;
    pagedMargin_ = margin;
    // Made when a margin first changes, and attached to this box's style context only.
    if (!marginProvider_) {
        marginProvider_ = Gtk::CssProvider::create();
        pagedBox_.get_style_context()->add_provider(marginProvider_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // Whole numbers only: a decimal point would follow the locale's numeric format.
    const auto share = [](double value, int scale) {
        // Clamped before scaling, so out-of-range channels stay valid: 0.5 of 255 is 127.5 and
        // becomes 128, while 1.2 becomes 255.
        return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * scale));
    };
    std::string css;
    if (margin) {
        // Alpha is written from whole thousandths. 0.05 gives 50, then 1050 without its first
        // digit, "050", and so "0.050"; 1.0 gives 1000 and so "1.000". The added 1000 keeps the
        // leading zeros.
        const int alpha = share(margin->alpha, 1000);
        const std::string fraction = std::to_string(1000 + alpha % 1000).substr(1);
        css = "#readerPaged { background-color: rgba(" + std::to_string(share(margin->red, 255)) + "," +
              std::to_string(share(margin->green, 255)) + "," + std::to_string(share(margin->blue, 255)) + "," +
              std::to_string(alpha / 1000) + "." + fraction + "); }";
    }
    // Loading replaces the provider's earlier rules, so an empty string removes the last colour.
    marginProvider_->load_from_data(css);
}

// Follows the layout: removes the scrubber when the content has none, updates an existing one in
// place, and otherwise makes one.
void ReaderScreen::showScrubber(const PagedContent& content) {
    if (!content.scrubber) {
        if (scrubber_) pagedBox_.remove_overlay(*scrubber_);
        scrubber_ = nullptr;
        return;
    }
    if (scrubber_) {
        scrubber_->update(*content.scrubber);
        return;
    }
    PagePreviewSource worker = workerPagePreviews(model_->library().worker());
    // The book passed in is ignored. Book and page map are read from the model at each request, so
    // the source stays right after either changes, though update() never replaces it.
    PagePreviewSource source = [this, worker](catalog::Book, std::int64_t position) {
        return worker(model_->currentBook(), mappedPageIndex(position, model_->pageMap()));
    };
    // A managed widget belongs to the overlay, so removing it may free it; scrubber_ is therefore
    // nulled right after each removal.
    scrubber_ = Gtk::make_managed<page_turn::ThicknessScrubberView>(
        *content.scrubber, model_->scrubberActions(perform()), std::move(source), main_);
    scrubber_->set_name("readerThicknessScrubber");
    pagedBox_.add_overlay(*scrubber_);
}

void ReaderScreen::dismantlePaged() {
    // The paper's withdrawal reports a change: redrawn from inside it, the screen made the surface
    // and a reporter anew while the old reporter was still going (at unmap), which freed the key's
    // reports twice. Nothing redraws until the surface has gone.
    const bool wasRefreshing = std::exchange(refreshing_, true);
    if (scrubber_) pagedBox_.remove_overlay(*scrubber_);
    scrubber_ = nullptr;
    if (pagedView_) {
        // Dismantled while still in the overlay, then removed, then freed.
        pagedView_->dismantle();
        pagedBox_.remove_overlay(*pagedView_);
        pagedView_.reset();
    }
    if (webDisplay_) {
        // The coordinator does the dismantling, so it is released after the display.
        web_reader::WebSpreadSurface::dismantleView(*webCoordinator_);
        pagedBox_.remove_overlay(*webDisplay_->widget());
        webDisplay_.reset();
        webCoordinator_.reset();
    }
    pagedIdentity_.clear();
    // Out of the optional before it withdraws, so the optional is never changed while it goes.
    std::optional<page_turn::ReaderPaperFrameKey::Reporter> reporter = std::move(paperReporter_);
    // A moved-from optional still counts as holding a value. Left like that, showPaged() would
    // keep the spent reporter instead of taking a new one.
    paperReporter_.reset();
    reporter.reset();
    // Restored, not simply cleared: when called from within a pass, the rest of that pass stays
    // guarded.
    refreshing_ = wasRefreshing;
}

// Offers the print command to the window while the screen is mapped and withdraws it otherwise.
// printWindow_ and printPublished_ remember where the command stands, so it can be taken back
// there.
void ReaderScreen::publishPrintBook() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    std::optional<automation::PrintBook> value = get_mapped() ? model_->printBookValue(perform()) : std::nullopt;
    // After a move to another window the old one loses the command first; the new one counts as
    // not yet published.
    if (window != printWindow_ && printPublished_ && printWindow_)
        ui::FocusedValues::shared().publish(*printWindow_, automation::printBookKey, {});
    if (window != printWindow_) printPublished_ = false;
    printWindow_ = window;
    // A screen that has published nothing also withdraws nothing, so it does not blank what
    // something else published under this key in the window.
    if (!window || (!value && !printPublished_)) return;
    // Left empty when there is no value, which publishes the withdrawal.
    std::any published;
    if (value) published = std::move(*value);
    ui::FocusedValues::shared().publish(*window, automation::printBookKey, std::move(published));
    printPublished_ = value.has_value();
}

void ReaderScreen::showPageBrowser() {
    // Only while on screen, as the other presentations: a reader that went shows nothing.
    browsing_->set(model_->isOnScreen() && model_->state().showsPages);
    // The flag above is updated on each pass, but the sheet is bound only once, at the first pass
    // that finds a window.
    if (browserBound_) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    browserBound_ = true;
    // The sheet lives with the window: it reads the flag through a value it shares and is built
    // only while the flag is set, which the screen clears as it goes.
    const std::shared_ptr<quillary::Property<bool>> browsing = browsing_;
    ui::PresentedValue value{[browsing] { return browsing->get(); },
                             [browsing](std::function<void()> changed) {
                                 return browsing->observe([changed = std::move(changed)](const bool&) { changed(); });
                             },
                             [this, browsing, alive = alive_] {
                                 // The shared flag is lowered even when the screen has gone; only
                                 // the message to the model needs it alive.
                                 browsing->set(false);
                                 if (*alive) runAsJobNow(main_, [&] { model_->dismiss(ReaderPresentation::pages); });
                             }};
    ui::bindSheet(*window, std::move(value), ui::SheetOptions{ui::text("Page Navigation"), 720, 640, true},
                  [this](std::function<void()> dismiss) {
                      // The inputs are gathered anew each time the sheet is built, so an opening
                      // starts from the model's present state.
                      PageBrowserInputs inputs = pageBrowserInputs(*model_, perform());
                      // A choice made as the screen goes reaches no reader.
                      inputs.select = [select = std::move(inputs.select), alive = alive_](
                                          std::int64_t page, std::optional<std::string> anchor) {
                          if (*alive) select(page, std::move(anchor));
                      };
                      // The original function moves into the wrapper that replaces it, so the
                      // browser calls through the check unawares.
                      inputs.selectHit = [selectHit = std::move(inputs.selectHit), alive = alive_](
                                             const catalog::TextSearchHit& hit, const std::string& query) {
                          if (*alive) selectHit(hit, query);
                      };
                      inputs.searchChanged = [searchChanged = std::move(inputs.searchChanged), alive = alive_] {
                          if (*alive) searchChanged();
                      };
                      return Gtk::make_managed<PageBrowserView>(std::make_unique<PageBrowser>(std::move(inputs)),
                                                                std::move(dismiss));
                  });
}

// Shows the strip while the controls are visible and a document is open. Later passes hand over
// only the book and values; source and actions stay valid because they ask the model when called.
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
    // Positions count from 0: with 10 pages, a next position of 9 leaves the button on and 10
    // turns it off.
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
    // Each action runs as a job, like the toolbar's.
    PagePreviewStripModel::Actions actions;
    actions.previous = [this] { runAsJobNow(main_, [&] { model_->showPreviousPage(); }); };
    actions.next = [this] { runAsJobNow(main_, [&] { model_->showNextPage(); }); };
    actions.touchChanged = [this](bool touching) { runAsJobNow(main_, [&] { model_->stripTouchChanged(touching); }); };
    actions.select = [this](std::int64_t position) { runAsJobNow(main_, [&] { model_->stripSelect(position); }); };
    // Managed, so the layer owns it; strip_ is only a pointer and is nulled whenever the strip is
    // removed.
    strip_ = Gtk::make_managed<PagePreviewStripView>(std::move(source), main_, displayed, values, std::move(actions));
    strip_->set_name("pagePreviewStrip");
    indicatorLayer_.append(*strip_);
}

// Keeps the indicator while the model has one. Whether it can be seen is a separate value, so
// hiding it does not remove the widget.
void ReaderScreen::showIndicator() {
    if (!model_->hasPageIndicator()) {
        if (indicator_) indicatorLayer_.remove(*indicator_);
        indicator_ = nullptr;
        return;
    }
    const ReaderState& state = model_->state();
    // The layer's frame in the window, against the paper the surfaces report.
    GraphicsRect layer;
    // Measured against the same root as the paper's report, so the two frames can be compared.
    // Without a root or bounds the layer stays an empty rectangle.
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
    // Uses the paper's frame that showContent() may have reported earlier in this pass.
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
        // Set on each pass, as the model's record of the button's frame can change while the
        // target exists.
        backTapTarget_->setBackButtonFrame(state.backButtonFrame);
    }

    std::optional<ReaderOfferBanner> banner = model_->offerBanner();
    const std::optional<catalog::ReaderOfferKind> kind =
        banner ? std::optional<catalog::ReaderOfferKind>(banner->kind) : std::nullopt;
    // The actions are copied out of the banner, a local that is gone by the time a button is
    // clicked.
    if (banner) {
        // The banner's actions run as main-loop jobs, as every action of the screen does.
        ReaderOffer offer{banner->title, banner->systemImage, banner->declineLabel,
                          [this, accept = banner->accept] { runAsJobNow(main_, [&] { accept(); }); },
                          [this, decline = banner->decline] { runAsJobNow(main_, [&] { decline(); }); }};
        // Made for the first offer and then kept, so later offers go through update() and equal
        // texts keep their widgets.
        if (!offerView_) {
            offerView_ = Gtk::make_managed<ReaderOfferView>(offer);
            offerRevealer_.set_child(*offerView_);
        } else {
            offerView_->update(offer);
        }
    }
    // When the offer ends only the revealer closes. The view keeps its last texts, so the banner
    // fades out with its content intact.
    offerRevealer_.set_reveal_child(kind.has_value() && offerView_ != nullptr);

    // Handed over only when it differs, so repeated passes do not restart a celebration that is
    // running.
    if (state.finishMoment && celebration_->moment().get() != state.finishMoment)
        celebration_->setMoment(state.finishMoment);
}

// Formats that read natively from the start get the native reader at once. Others get a
// ReaderScreen, which asks readsNatively() again with true if its pages fail. The result is
// managed, so the container it is added to owns it.
Gtk::Widget* makeReaderScreen(const catalog::Book& book, library_store::LibraryStore& library,
                              std::function<void(bool)> focusChanged, std::function<void()> dismiss,
                              const Property<std::optional<automation::BookSwitching>>* switching) {
    if (readsNatively(book.format, false))
        return Gtk::make_managed<NativeDocumentReaderView>(book, library, std::move(focusChanged), std::move(dismiss),
                                                           switching);
    ReaderEnvironment environment;
    environment.dismiss = std::move(dismiss);
    environment.switching = switching;
    return Gtk::make_managed<ReaderScreen>(book, library, std::move(focusChanged), std::move(environment));
}

}  // namespace quillary::reader
