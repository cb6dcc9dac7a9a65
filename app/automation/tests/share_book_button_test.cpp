// The share menu over a real store on a temporary library folder, whose file worker makes real
// copies: its items as the store's availability and sync state say, the copy prepared only when a
// destination is chosen, failures as the window's toast; under a display the button itself, the
// clipboard, xdg-email (a stub first on the PATH that records its arguments) and the listing's
// entry menus holding the button. QUILLARY_SCREENS_DIR names the folder of the screenshots.

#include "app/automation/share_book_button.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/window.h>

#include "app/shell/listing/model/tests/syncing_listing_fixture.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/shell/listing/view/tests/listing_window.h"
#include "base/files.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::automation::share_book_button_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using document_import::ShareFileNaming;
using shell::testing::listingBook;

// What the handlers were handed.
struct Handed {
    std::vector<std::pair<ShareDestination, fs::path>> copies;
    std::vector<std::string> failures;

    ShareHandlers handlers(bool email = true) {
        ShareHandlers handlers;
        handlers.copyFilePath = [this](const fs::path& copy) {
            copies.emplace_back(ShareDestination::copyFilePath, copy);
        };
        handlers.openContainingFolder = [this](const fs::path& copy) {
            copies.emplace_back(ShareDestination::openContainingFolder, copy);
        };
        if (email) {
            handlers.sendByEmail = [this](const fs::path& copy) {
                copies.emplace_back(ShareDestination::sendByEmail, copy);
            };
        }
        handlers.failed = [this](const std::string& message) { failures.push_back(message); };
        return handlers;
    }
};

std::vector<std::string> destinationTitles(const ShareNamingItem& item) {
    std::vector<std::string> titles;
    for (const ShareDestinationItem& destination : item.destinations) titles.push_back(destination.title);
    return titles;
}

class ShareBookButtonTest : public shell::testing::SyncingListingFixture {
protected:
    const UUID here = shell::testing::listingBookID(1);
    const UUID away = shell::testing::listingBookID(2);

    // Book 1 ("Here: 1/2") has its file, book 2 is only in the cloud.
    shell::BookListing& library(bool syncOn = true) {
        catalog::Catalog books;
        books.addBook(listingBook(1, "Here: 1/2"));
        books.addBook(listingBook(2, "Away"));
        return syncingListingOver(books, {away}, syncOn);
    }
    const catalog::Book& bookOf(const UUID& id) {
        for (const catalog::Book& book : store_->catalog().books)
            if (book.id == id) return book;
        throw std::logic_error("no such book");
    }
    void runShare(ShareBookButtonModel& model, ShareFileNaming naming, ShareDestination destination) {
        auto handle = spawn(main_, model.share(naming, destination));
        main_.runUntil([&] { return handle.isDone(); });
        handle.result();
    }
    fs::path sharedFolder(const UUID& id) const { return root_ / "Sharing" / id.uuidString(); }
};

TEST_F(ShareBookButtonTest, TheMenuOffersTheTwoNamingsOrADownloadAsTheStoreHasTheBook) {
    library();
    Handed handed;
    ShareBookButtonModel available(*store_, bookOf(here), std::nullopt, handed.handlers());
    const ShareMenu menu = available.menu().get();
    EXPECT_FALSE(menu.unavailable);
    ASSERT_EQ(menu.shareItems.size(), 2u);
    EXPECT_EQ(menu.shareItems[0].title, "Use Book Title");
    EXPECT_EQ(menu.shareItems[0].symbol, "book.closed");
    EXPECT_EQ(menu.shareItems[0].naming, ShareFileNaming::bookTitle);
    EXPECT_EQ(menu.shareItems[1].title, "Use File Name");
    EXPECT_EQ(menu.shareItems[1].symbol, "doc");
    EXPECT_EQ(menu.shareItems[1].naming, ShareFileNaming::fileName);
    EXPECT_EQ(destinationTitles(menu.shareItems[0]),
              (std::vector<std::string>{"Copy File Path", "Open Containing Folder", "Send by E-Mail…"}));
    EXPECT_TRUE(menu.downloadTitle.empty());
    EXPECT_EQ(ShareBookButtonModel::title(), "Share File");
    EXPECT_FALSE(fs::exists(root_ / "Sharing")) << "nothing is copied before a destination is chosen";

    Handed withoutMail;
    ShareBookButtonModel plain(*store_, bookOf(here), std::nullopt, withoutMail.handlers(false));
    EXPECT_EQ(destinationTitles(plain.menu().get().shareItems[1]),
              (std::vector<std::string>{"Copy File Path", "Open Containing Folder"}));

    ShareBookButtonModel unavailable(*store_, bookOf(away), std::nullopt, handed.handlers());
    EXPECT_TRUE(unavailable.menu().get().unavailable);
    EXPECT_TRUE(unavailable.menu().get().shareItems.empty());
    EXPECT_EQ(unavailable.menu().get().downloadTitle, "Download File");
    EXPECT_EQ(unavailable.menu().get().downloadNote, "The file will be available to share after downloading.");
    EXPECT_TRUE(unavailable.menu().get().downloadEnabled());

    // The pair follows the store: sync off, no download can be asked; the file arriving brings
    // the share items.
    setSyncOn(false);
    EXPECT_FALSE(unavailable.menu().get().downloadEnabled());
    unavailable.download();
    main_.runReady();
    EXPECT_TRUE(priorityBooks().empty()) << "a disabled item asks for nothing";
    setSyncOn(true);
    EXPECT_TRUE(unavailable.menu().get().downloadEnabled());
    unavailable.download();
    main_.runReady();
    EXPECT_EQ(priorityBooks(), std::vector<UUID>{away});
    onMain([&] {
        library_store::testing::internals(*store_).unavailableBookIDs.modify(
            [&](std::set<UUID>& ids) { ids.erase(away); });
    });
    EXPECT_FALSE(unavailable.menu().get().unavailable);
    EXPECT_EQ(unavailable.menu().get().shareItems.size(), 2u);

    // A pair given by the embedding view is the menu's, whatever the store says.
    ShareBookButtonModel given(*store_, bookOf(here), shell::ShareAvailability{true, false}, handed.handlers());
    EXPECT_TRUE(given.menu().get().unavailable);
    EXPECT_FALSE(given.menu().get().downloadEnabled());
    setSyncOn(false);
    EXPECT_TRUE(given.menu().get().unavailable);
}

TEST_F(ShareBookButtonTest, ADownloadNeedsSyncOnFromTheStart) {
    library(false);
    Handed handed;
    ShareBookButtonModel unavailable(*store_, bookOf(away), std::nullopt, handed.handlers());
    EXPECT_TRUE(unavailable.menu().get().unavailable);
    EXPECT_FALSE(unavailable.menu().get().downloadEnabled());
}

TEST_F(ShareBookButtonTest, ChoosingADestinationHandsItTheCopyMadeThroughTheStore) {
    library();
    Handed handed;
    auto model = std::make_shared<ShareBookButtonModel>(*store_, bookOf(here), std::nullopt, handed.handlers());
    runShare(*model, ShareFileNaming::bookTitle, ShareDestination::copyFilePath);
    const fs::path copy = sharedFolder(here) / "bookTitle" / "Here_ 1_2.pdf";
    ASSERT_EQ(handed.copies.size(), 1u);
    EXPECT_EQ(handed.copies[0], std::make_pair(ShareDestination::copyFilePath, copy));
    EXPECT_EQ(files::readTextFile(copy), originalText(here));
    EXPECT_NE(copy, root_ / "Books" / (here.uuidString() + ".pdf"));
    EXPECT_TRUE(store_->sharingBookIDs().get().empty()) << "the claim ended with the copy";

    // The menu's own route: started on the main executor, the model kept alive by the task.
    std::weak_ptr<ShareBookButtonModel> held = model;
    model->choose(ShareFileNaming::fileName, ShareDestination::sendByEmail);
    model.reset();
    EXPECT_FALSE(held.expired());
    main_.runUntil([&] { return handed.copies.size() == 2; });
    EXPECT_EQ(handed.copies[1].first, ShareDestination::sendByEmail);
    EXPECT_EQ(handed.copies[1].second.parent_path(), sharedFolder(here) / "fileName");
    main_.runReady();
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(handed.failures.empty());
}

TEST_F(ShareBookButtonTest, ABookWhoseFileIsAwayFailsAsAMessageAndCopiesNothing) {
    library(false);
    Handed handed;
    ShareBookButtonModel model(*store_, bookOf(away), shell::ShareAvailability{false, false}, handed.handlers());
    runShare(model, ShareFileNaming::bookTitle, ShareDestination::copyFilePath);
    EXPECT_TRUE(handed.copies.empty());
    ASSERT_EQ(handed.failures.size(), 1u);
    EXPECT_EQ(handed.failures[0], "“Away” could not be prepared for sharing. Its file is not on this device.");
    EXPECT_FALSE(fs::exists(sharedFolder(away)));

    // A file gone from under the library: the system's words, never the stored file's path.
    fs::remove(root_ / "Books" / (here.uuidString() + ".pdf"));
    ShareBookButtonModel missing(*store_, bookOf(here), std::nullopt, handed.handlers());
    runShare(missing, ShareFileNaming::bookTitle, ShareDestination::copyFilePath);
    ASSERT_EQ(handed.failures.size(), 2u);
    EXPECT_EQ(handed.failures[1], "“Here: 1/2” could not be prepared for sharing. No such file or directory");
}

// ---- Under a display ---------------------------------------------------------------------------

// Sets PATH for one test and puts it back.
class PathOverride {
public:
    explicit PathOverride(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

Gtk::Widget* findLabel(Gtk::Widget& root, std::string_view part) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&root)) {
        if (label->get_text().raw().find(part) != std::string::npos) return label;
    }
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (Gtk::Widget* found = findLabel(*child, part)) return found;
    return nullptr;
}

shell::EntryCell* cellOf(Gtk::Widget& root, const UUID& id) {
    if (auto* cell = dynamic_cast<shell::EntryCell*>(&root)) {
        if (cell->entry().id == id) return cell;
    }
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (shell::EntryCell* found = cellOf(*child, id)) return found;
    return nullptr;
}

void screenshot(Gtk::Popover& popover, const char* file) {
    const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
    if (!screens) return;
    fs::create_directories(screens);
    EXPECT_TRUE(ui::testing::renderToPNG(popover, fs::path(screens) / file));
}

class ShareBookButtonViewTest : public ShareBookButtonTest {
protected:
    void SetUp() override {
        ShareBookButtonTest::SetUp();
        setenv("GTK_A11Y", "test", 0);
        ui::testing::useDisplay();
    }
    void TearDown() override {
        host_.close();
        if (window_) {
            window_->destroy();
            window_ = nullptr;
            ui::testing::runFor(20ms);
        }
        ShareBookButtonTest::TearDown();
    }

    // The button in a window whose content sits in a toast overlay, as the library window's does.
    ShareBookButton& shown(ShareBookButton* button) {
        window_ = new Gtk::Window();
        window_->set_default_size(400, 300);
        GtkWidget* overlay = adw_toast_overlay_new();
        adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(overlay), GTK_WIDGET(button->gobj()));
        button->set_valign(Gtk::Align::START);
        window_->set_child(*Glib::wrap(overlay));
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return button->get_mapped(); }));
        return *button;
    }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return ui::testing::runUntil(
            [&] {
                main_.runReady();
                return done();
            },
            limit);
    }
    void choose(ShareBookButton& button, const char* action, ShareFileNaming naming) {
        button.actions()->activate_action(action,
                                          Glib::Variant<Glib::ustring>::create(std::string(catalog::rawValue(naming))));
    }
    std::optional<std::string> clipboardText() {
        GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
        struct Read {
            bool done = false;
            std::optional<std::string> text;
        } read;
        gdk_clipboard_read_text_async(
            clipboard, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* read = static_cast<Read*>(data);
                char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
                if (text) read->text = text;
                g_free(text);
                read->done = true;
            },
            &read);
        EXPECT_TRUE(ui::testing::runUntil([&] { return read.done; }));
        return read.text;
    }

    shell::testing::ListingWindow host_;
    Gtk::Window* window_ = nullptr;
};

TEST_F(ShareBookButtonViewTest, CopyFilePathLeavesTheCopysPathOnTheClipboard) {
    library();
    auto& button = shown(Gtk::make_managed<ShareBookButton>(*store_, bookOf(here), std::nullopt));
    EXPECT_EQ(button.get_name(), "shareBookButton");
    choose(button, "copy-file-path", ShareFileNaming::fileName);
    ASSERT_EQ(bookOf(here).fileName, "Here: 1/2.pdf");
    const fs::path copy = sharedFolder(here) / "fileName" / "Here_ 1_2.pdf";
    ASSERT_TRUE(pump([&] { return fs::exists(copy); })) << copy;
    ASSERT_TRUE(pump([&] { return clipboardText() == copy.string(); })) << clipboardText().value_or("(none)");
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ShareBookButtonViewTest, SendByEmailRunsXdgEmailWithTheCopyAsOneArgument) {
    // The stub writes its arguments NUL-separated, then moves the record into place.
    const fs::path bin = folder_.path() / "bin";
    const fs::path record = folder_.path() / "xdg-email-arguments";
    fs::create_directories(bin);
    {
        std::ofstream stub(bin / "xdg-email");
        stub << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record.string() << ".part'\nmv '" << record.string()
             << ".part' '" << record.string() << "'\n";
    }
    fs::permissions(bin / "xdg-email", fs::perms::owner_all);
    const PathOverride path(bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));

    catalog::Catalog books;
    const std::string title = "He said \"hi\" & 'bye' $(touch pwned) `id` ;x";
    books.addBook(listingBook(1, title));
    syncingListingOver(books, {});
    auto& button = shown(Gtk::make_managed<ShareBookButton>(*store_, bookOf(here), std::nullopt));
    EXPECT_EQ(destinationTitles(button.model()->menu().get().shareItems[0]).back(), "Send by E-Mail…");
    choose(button, "send-by-email", ShareFileNaming::bookTitle);
    ASSERT_TRUE(pump([&] { return fs::exists(record); }));

    std::vector<std::string> arguments;
    std::stringstream content(files::readTextFile(record));
    for (std::string argument; std::getline(content, argument, '\0');) arguments.push_back(argument);
    const fs::path copy = sharedFolder(here) / "bookTitle" / (title + ".pdf");
    EXPECT_EQ(arguments, (std::vector<std::string>{"--attach", copy.string()}));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(bin / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

// A folder handler of the test's own, the default for folders through the XDG folders, which GLib
// reads once per process: set before GTK starts.
class FolderHandlerTest : public ShareBookButtonViewTest {
protected:
    void SetUp() override {
        const fs::path data = folder_.path() / "data", config = folder_.path() / "config-home";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        {
            std::ofstream stub(folder_.path() / "open-folder");
            stub << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record_.string() << ".part'\nmv '" << record_.string()
                 << ".part' '" << record_.string() << "'\n";
        }
        fs::permissions(folder_.path() / "open-folder", fs::perms::owner_all);
        std::ofstream(data / "applications" / "quillary-test-folders.desktop")
            << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << (folder_.path() / "open-folder").string()
            << " %u\nMimeType=inode/directory;\n";
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\ninode/directory=quillary-test-folders.desktop\n";
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ShareBookButtonViewTest::SetUp();
    }

    const fs::path record_ = folder_.path() / "opened";
};

TEST_F(FolderHandlerTest, OpenContainingFolderOpensTheCopysFolderWithTheDefaultHandler) {
    library();
    auto& button = shown(Gtk::make_managed<ShareBookButton>(*store_, bookOf(here), std::nullopt));
    choose(button, "open-containing-folder", ShareFileNaming::bookTitle);
    ASSERT_TRUE(pump([&] { return fs::exists(record_); }));
    const std::string opened = files::readTextFile(record_);
    const fs::path folder = sharedFolder(here) / "bookTitle";
    // GIO hands a local folder's %u over as its path.
    EXPECT_EQ(opened, folder.string() + std::string(1, '\0'));
    EXPECT_TRUE(fs::exists(folder / "Here_ 1_2.pdf"));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ShareBookButtonViewTest, WithoutXdgEmailTheItemIsAbsent) {
    const fs::path empty = folder_.path() / "empty-bin";
    fs::create_directories(empty);
    const PathOverride path(empty.string());
    library();
    auto& button = shown(Gtk::make_managed<ShareBookButton>(*store_, bookOf(here), std::nullopt));
    for (const ShareNamingItem& item : button.model()->menu().get().shareItems)
        EXPECT_EQ(destinationTitles(item), (std::vector<std::string>{"Copy File Path", "Open Containing Folder"}));
    // The menu model: one section of two submenus of two items each.
    auto section = button.menuModel()->get_item_link(0, Gio::MenuModel::Link::SECTION);
    ASSERT_TRUE(section);
    ASSERT_EQ(section->get_n_items(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(section->get_item_link(i, Gio::MenuModel::Link::SUBMENU)->get_n_items(), 2);
}

TEST_F(ShareBookButtonViewTest, AFailedPreparationShowsAsTheWindowsToast) {
    library(false);
    auto& button =
        shown(Gtk::make_managed<ShareBookButton>(*store_, bookOf(away), shell::ShareAvailability{false, false}));
    choose(button, "copy-file-path", ShareFileNaming::bookTitle);
    ASSERT_TRUE(pump([&] { return findLabel(*window_, "could not be prepared") != nullptr; }));
    EXPECT_FALSE(fs::exists(sharedFolder(away)));
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST_F(ShareBookButtonViewTest, TheListingsEntryMenuHoldsTheShareMenu) {
    shell::BookListing& listing = library();
    shell::ListingViews views;
    views.shareButton = [](const catalog::Book& book, library_store::LibraryStore& store) {
        return makeShareBookButton(book, store, std::nullopt);
    };
    host_.show(listing, {.title = "Library", .width = 760, .height = 600, .views = views});
    ASSERT_TRUE(ui::testing::runUntil([&] { return host_.widget->body().boundRows() > 0; }));

    struct Case {
        UUID id;
        const char* screen;
        const char* shareScreen;
    };
    for (const Case& each :
         {Case{here, "share111-entry-menu-available.png", "share111-share-menu-available.png"},
          Case{away, "share111-entry-menu-unavailable.png", "share111-share-menu-unavailable.png"}}) {
        SCOPED_TRACE(each.screen);
        shell::EntryCell* cell = cellOf(*host_.widget, each.id);
        ASSERT_NE(cell, nullptr);
        cell->openContextMenu(10, 10);
        ASSERT_TRUE(ui::testing::runUntil([&] { return cell->contextMenu() && cell->contextMenu()->get_mapped(); }));
        auto* share = dynamic_cast<ShareBookButton*>(ui::testing::findByName(*cell->contextMenu(), "entry-menu-share"));
        ASSERT_NE(share, nullptr) << "the share menu is the entry menu's own child";
        ASSERT_TRUE(ui::testing::runUntil([&] { return share->get_mapped(); }));
        ui::testing::runFor(100ms);
        screenshot(*cell->contextMenu(), each.screen);

        share->menuPopover().set_autohide(false);
        share->popup();
        ASSERT_TRUE(ui::testing::runUntil([&] { return share->menuPopover().get_mapped(); }));
        ui::testing::runFor(100ms);
        EXPECT_TRUE(cell->contextMenu()->get_mapped()) << "the entry menu stays open under the share menu";
        const ShareMenu menu = share->model()->menu().get();
        if (each.id == away) {
            EXPECT_TRUE(menu.unavailable);
            EXPECT_TRUE(menu.downloadEnabled());
            Gtk::Widget* note = ui::testing::findByName(share->menuPopover(), "shareBookButton.note");
            ASSERT_NE(note, nullptr);
            EXPECT_TRUE(note->get_mapped());
        } else {
            EXPECT_EQ(menu.shareItems.size(), 2u);
        }
        screenshot(share->menuPopover(), each.shareScreen);
        share->popdown();
        cell->contextMenu()->popdown();
        ASSERT_TRUE(ui::testing::runUntil([&] { return !cell->contextMenu()->get_mapped(); }));
    }
    EXPECT_FALSE(fs::exists(root_ / "Sharing")) << "opening menus copies nothing";
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

}  // namespace
}  // namespace quillary::automation::share_book_button_test
