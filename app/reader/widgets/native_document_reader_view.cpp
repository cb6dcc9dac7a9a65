#include "app/reader/widgets/native_document_reader_view.h"

#include <adwaita.h>
#include <gio/gio.h>
#include <giomm/themedicon.h>
#include <gtkmm/window.h>

#include "app/automation/book_switcher_button.h"
#include "app/automation/share_book_button.h"
#include "app/library_views/book_details_view.h"
#include "app/library_views/finish_celebration_view.h"
#include "app/library_views/model/finish_celebration_model.h"
#include "app/page_turn/controller_input.h"
#include "app/page_turn/reader_input.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/status_page.h"
#include "app/widgets/model/finish_book_button_model.h"
#include "app/widgets/model/flag_book_button_model.h"
#include "base/async/job_now.h"
#include "base/log.h"
#include "platform/ui/alerts.h"
#include "platform/ui/icons.h"
#include "platform/ui/model/texts.h"
#include "platform/ui/toasts.h"

namespace quillary::reader {

namespace fs = std::filesystem;

namespace {

constexpr log::Domain nativeViewLog("reader");

Glib::ustring nativeIcon(std::string_view symbol) {
    const auto icon = ui::iconName(symbol);
    return icon ? Glib::ustring(icon->data(), icon->size()) : Glib::ustring();
}

}  // namespace

NativeDocumentReader::Launcher desktopLauncher(Gtk::Widget& near) {
    GdkDisplay* display = gtk_widget_get_display(near.gobj());
    return [display](const fs::path& copy, std::function<void(bool)> done) {
        GFile* file = g_file_new_for_path(copy.c_str());
        char* uri = g_file_get_uri(file);
        GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
        auto* held = new std::function<void(bool)>(std::move(done));
        g_app_info_launch_default_for_uri_async(
            uri, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
                GError* error = nullptr;
                const bool launched = g_app_info_launch_default_for_uri_finish(result, &error);
                if (!launched) {
                    log::info(nativeViewLog, "No application opened a book's copy",
                              {log::field("reason", error ? error->message : "")});
                    g_clear_error(&error);
                }
                if (*done) (*done)(launched);
            },
            held);
        if (context) g_object_unref(context);
        g_free(uri);
        g_object_unref(file);
    };
}

// ---- The surface --------------------------------------------------------------------------------

NativeDocumentSurfaceView::NativeDocumentSurfaceView(library_store::LibraryStore& library, const catalog::Book& book,
                                                     fs::path url, std::string title, std::function<void()> openWith,
                                                     NativeSurfaceOptions options)
    : Gtk::Box(Gtk::Orientation::VERTICAL), main_(library.mainExecutor()) {
    set_name("nativeDocumentSurface");
    set_hexpand(true);
    set_vexpand(true);
    pages_.set_hexpand(true);
    pages_.set_vexpand(true);
    pages_.set_transition_type(Gtk::StackTransitionType::NONE);
    addStatusPage(pages_, "nativeOpening", NativeDocumentSurface::openingText(), nullptr);
    pdfBox_.set_name("nativePDF");
    pdfBox_.set_hexpand(true);
    pdfBox_.set_vexpand(true);
    pages_.add(pdfBox_, "nativePDF");
    thumbnailPage_ = addStatusPage(pages_, "nativeThumbnail", title, "x-office-document-symbolic");
    openWith_ = Gtk::make_managed<Gtk::Button>(NativeDocumentSurface::openWithText());
    openWith_->set_name("nativeOpenWith");
    openWith_->set_halign(Gtk::Align::CENTER);
    openWith_->add_css_class("pill");
    openWith_->add_css_class("suggested-action");
    openWith_->signal_clicked().connect([this, openWith = std::move(openWith)] {
        if (openWith) runAsJobNow(main_, [&] { openWith(); });
    });
    adw_status_page_set_child(ADW_STATUS_PAGE(thumbnailPage_), GTK_WIDGET(openWith_->gobj()));
    append(pages_);

    scrollHost_ = std::make_unique<PDFScrollSurfaceHost>(
        [this] {
            auto view = std::make_shared<PagePDFView>(main_);
            view->set_hexpand(true);
            view->set_vexpand(true);
            return view;
        },
        main_);
    model_ =
        std::make_unique<NativeDocumentSurface>(library, book, std::move(url), std::move(title), std::move(options));
    contentChanges_ = model_->content().observe([this](const NativeDocumentContent& content) { show(content); });
    show(model_->content().get());
}

NativeDocumentSurfaceView::~NativeDocumentSurfaceView() {
    contentChanges_.reset();
    if (placed_) pdfBox_.remove(*placed_);
    placed_ = nullptr;
    scrollHost_->dismantle();
    model_.reset();
}

void NativeDocumentSurfaceView::show(const NativeDocumentContent& content) {
    using Kind = NativeDocumentContent::Kind;
    if (content.kind == Kind::document && content.document) {
        // Read-only and reporting no pages: the book's position is not this PDF's.
        PDFScrollSurface surface;
        surface.document = content.document;
        surface.contentTapped = [] {};
        surface.pageChanged = [](std::int64_t) {};
        scrollHost_->show(surface);
        auto* view = dynamic_cast<PagePDFView*>(scrollHost_->view().get());
        if (view != placed_) {
            if (placed_) pdfBox_.remove(*placed_);
            placed_ = view;
            if (placed_) pdfBox_.append(*placed_);
        }
        pages_.set_visible_child("nativePDF");
        return;
    }
    if (placed_) {
        pdfBox_.remove(*placed_);
        placed_ = nullptr;
        scrollHost_->dismantle();
    }
    if (content.kind == Kind::thumbnail) {
        GdkPaintable* picture = nullptr;
        if (content.thumbnail) {
            GBytes* bytes = g_bytes_new(content.thumbnail->data(), content.thumbnail->size());
            GError* error = nullptr;
            GdkTexture* texture = gdk_texture_new_from_bytes(bytes, &error);
            g_bytes_unref(bytes);
            if (texture) picture = GDK_PAINTABLE(texture);
            g_clear_error(&error);
        }
        if (picture) {
            adw_status_page_set_paintable(ADW_STATUS_PAGE(thumbnailPage_), picture);
            g_object_unref(picture);
        } else {
            adw_status_page_set_icon_name(ADW_STATUS_PAGE(thumbnailPage_), "x-office-document-symbolic");
        }
        pages_.set_visible_child("nativeThumbnail");
        return;
    }
    pages_.set_visible_child("nativeOpening");
}

// ---- The reader ---------------------------------------------------------------------------------

NativeDocumentReaderView::NativeDocumentReaderView(
    catalog::Book book, library_store::LibraryStore& library, std::function<void(bool)> focusChanged,
    std::function<void()> dismiss, const quillary::Property<std::optional<automation::BookSwitching>>* switching,
    NativeSurfaceOptions options)
    : Gtk::Box(Gtk::Orientation::VERTICAL), main_(library.mainExecutor()), options_(std::move(options)) {
    set_name("nativeDocumentReader");
    model_ = std::make_unique<NativeDocumentReader>(std::move(book), library, std::move(focusChanged),
                                                    std::move(dismiss), switching);
    launcher_ = desktopLauncher(*this);

    bar_ = Glib::wrap(adw_header_bar_new());
    bar_->set_name("nativeReaderToolbar");
    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action("details", [this] { runAsJobNow(main_, [&] { model_->editDetails(); }); });
    actions_->add_action("flag", [this] {
        runAsJobNow(main_, [&] {
            const auto values = model_->toolbarValues();
            shell::FlagBookButtonModel(model_->library(), values.bookID, values.isFlagged).press();
        });
    });
    actions_->add_action("finish", [this] {
        runAsJobNow(main_, [&] {
            library_views::FinishBookButtonModel{model_->toolbarValues().isFinished,
                                                 [this](bool finished) { model_->setFinished(finished); }}
                .press();
        });
    });
    bar_->insert_action_group("native", actions_);
    append(*bar_);

    content_.set_name("nativeReaderContent");
    content_.set_hexpand(true);
    content_.set_vexpand(true);
    content_.set_transition_type(Gtk::StackTransitionType::NONE);
    GtkWidget* waiting =
        addStatusPage(content_, "nativeWaiting", NativeDocumentReader::waitingTitle(), "folder-download-symbolic");
    adw_status_page_set_description(ADW_STATUS_PAGE(waiting), NativeDocumentReader::waitingDescription().c_str());
    overlay_.set_name("nativeReaderOverlay");
    overlay_.set_child(content_);
    overlay_.set_vexpand(true);
    // The finish celebration over the content, the reader's own.
    announcer_ = std::make_unique<library_views::SilentAnnouncer>();
    celebration_ = std::make_shared<library_views::FinishCelebrationModel>(main_, *announcer_);
    auto* celebration = Gtk::make_managed<library_views::FinishCelebrationView>(celebration_);
    celebration->set_can_target(false);
    overlay_.add_overlay(*celebration);
    celebrationEnded_ =
        celebration_->moment().observe([this](const std::optional<library_store::FinishMoment>& moment) {
            if (!moment && model_->finishMoment()) runAsJobNow(main_, [&] { model_->clearFinishMoment(); });
        });
    append(overlay_);
    // Keys off; of the controller only the menu, which dismisses, while no sheet is up.
    input_ = std::make_unique<page_turn::ReaderInput>(overlay_, false, page_turn::ControllerActions{},
                                                      page_turn::ControllerInput::shared(main_));

    signal_map().connect([this] {
        runAsJobNow(main_, [&] { model_->appeared(); });
        bindDetailsSheet();
    });
    signal_unmap().connect([this] { runAsJobNow(main_, [&] { model_->disappeared(); }); });
    revision_ = model_->revision().observe([this](std::int64_t) { refresh(); });
    editingChanges_ = editing_->observe([this](const bool& editing) {
        if (!editing && model_->editingBook()) runAsJobNow(main_, [&] { model_->detailsDismissed(); });
    });
    refresh();
}

NativeDocumentReaderView::~NativeDocumentReaderView() {
    revision_.reset();
    celebrationEnded_.reset();
    input_.reset();
    editingChanges_.reset();
    editing_->set(false);  // the sheet, bound to the window, goes with the reader
    model_.reset();
}

void NativeDocumentReaderView::bindDetailsSheet() {
    if (sheetBound_) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    sheetBound_ = true;
    // The sheet lives with the window: it reads the flag through a value it shares, and builds
    // its form only while the flag is set, which the reader clears as it goes.
    const std::shared_ptr<quillary::Property<bool>> editing = editing_;
    ui::PresentedValue value{[editing] { return editing->get(); },
                             [editing](std::function<void()> changed) {
                                 return editing->observe([changed = std::move(changed)](const bool&) { changed(); });
                             },
                             [editing] { editing->set(false); }};
    ui::bindSheet(*window, std::move(value), ui::SheetOptions{NativeDocumentReader::bookDetailsTitle(), 480, 720, true},
                  [this](std::function<void()> dismiss) {
                      return library_views::makeBookDetailsView(
                          model_->currentBook(), model_->library(), std::move(dismiss),
                          [](const catalog::Book& shared, library_store::LibraryStore& store) {
                              return automation::makeShareBookButton(shared, store, std::nullopt);
                          });
                  });
}

void NativeDocumentReaderView::rebuildToolbar(const catalog::NativeReaderToolbarValues& values) {
    AdwHeaderBar* bar = ADW_HEADER_BAR(bar_->gobj());
    for (Gtk::Widget* item : barItems_) adw_header_bar_remove(bar, item->gobj());
    barItems_.clear();
    ++toolbarBuilds_;

    std::optional<automation::BookSwitching> switching;
    if (!values.switcherBooks.empty()) {
        automation::BookSwitching shown;
        shown.route.books = values.switcherBooks;
        shown.open = [this](const UUID& id) { model_->openBook(id); };
        switching = shown;
    }
    auto* switcher = Gtk::make_managed<automation::BookSwitcherButton>(model_->library(), values.bookID, switching);
    adw_header_bar_pack_start(bar, GTK_WIDGET(switcher->gobj()));
    barItems_.push_back(switcher);

    auto menu = Gio::Menu::create();
    auto first = Gio::Menu::create();
    auto details = Gio::MenuItem::create(NativeDocumentReader::bookDetailsTitle(), "native.details");
    details->set_icon(Gio::ThemedIcon::create(nativeIcon("info.circle")));
    first->append_item(details);
    first->append(shell::FlagBookButtonModel(model_->library(), values.bookID, values.isFlagged).title(),
                  "native.flag");
    first->append(library_views::FinishBookButtonModel{values.isFinished, {}}.title(), "native.finish");
    auto share = Gio::MenuItem::create("", "");
    share->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create("share"));
    first->append_item(share);
    menu->append_section(first);

    auto* button = Gtk::make_managed<Gtk::MenuButton>();
    button->set_name("nativeReadingOptions");
    button->set_icon_name(nativeIcon("ellipsis.circle"));
    button->set_tooltip_text(NativeDocumentReader::readingOptionsTitle());
    auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(menu);
    popover->set_name("nativeReadingOptionsMenu");
    auto* shareButton = Gtk::make_managed<automation::ShareBookButton>(
        model_->library(), model_->currentBook(), shell::ShareAvailability{values.fileUnavailable, values.canDownload});
    popover->add_child(*shareButton, "share");
    button->set_popover(*popover);
    adw_header_bar_pack_end(bar, GTK_WIDGET(button->gobj()));
    barItems_.push_back(button);
}

void NativeDocumentReaderView::refresh() {
    if (editing_->get() != model_->editingBook()) editing_->set(model_->editingBook());
    page_turn::ControllerActions actions;
    if (auto menu = model_->menuAction()) actions.menu = std::move(*menu);
    if (input_->actions().menu.has_value() != actions.menu.has_value()) input_->update(false, std::move(actions));
    if (model_->finishMoment() != celebration_->moment().get()) celebration_->setMoment(model_->finishMoment());
    const catalog::NativeReaderToolbarValues values = model_->toolbarValues();
    if (shownValues_ != values) {
        shownValues_ = values;
        rebuildToolbar(values);
    }
    const NativeReaderContent content = model_->content();
    if (content.waiting) {
        content_.set_visible_child("nativeWaiting");
        return;
    }
    if (!surface_) {
        surface_ = Gtk::make_managed<NativeDocumentSurfaceView>(
            model_->library(), model_->book(), content.url, content.title,
            [this] {
                // A failure is told as the window's toast, when the reader stands in one.
                model_->chooseOpenWith(launcher_, [this](const std::string& message) {
                    if (Gtk::Widget* overlay = ui::ToastOverlay::above(*this))
                        ui::ToastOverlay::showOn(*overlay, message);
                    else
                        log::info(nativeViewLog, "Open With did not open the book", {log::field("reason", message)});
                });
            },
            options_);
        content_.add(*surface_, "nativeSurface");
    } else {
        surface_->model().update(content.url, content.title);
    }
    content_.set_visible_child("nativeSurface");
}

}  // namespace quillary::reader
