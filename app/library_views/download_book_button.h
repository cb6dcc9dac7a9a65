#pragma once

// The download control of one book over DownloadBookButtonModel
// (model/download_book_button_model.h): a flat button "Download File" or "Remove Download", hidden
// while the model shows none. Without a removal request its own "Remove Download?" alert is bound
// to the window it sits in once realized. Main thread only.

#include <functional>
#include <memory>

#include <gtkmm/box.h>

#include "app/library_views/model/download_book_button_model.h"

namespace Gtk {
class Button;
}

namespace quillary::library_views {

class DownloadBookButton : public Gtk::Box {
public:
    // Named "downloadBookButton"; its button "downloadBookButton.button".
    DownloadBookButton(library_store::LibraryStore& library, const catalog::Book& book,
                       DownloadBookButtonModel::RequestRemoval requestRemoval);

    const std::shared_ptr<DownloadBookButtonModel>& model() const { return model_; }
    Gtk::Button& button() { return *button_; }

private:
    void show(const DownloadFace& face);
    void bindToWindow();

    std::shared_ptr<DownloadBookButtonModel> model_;
    Gtk::Button* button_ = nullptr;
    Subscription faceChanges_;
    bool bound_ = false;
};

// The slot's view: a DownloadBookButton.
Gtk::Widget* makeDownloadBookButton(const catalog::Book& book, library_store::LibraryStore& library,
                                    std::function<void(const catalog::Book&)> requestRemoval);

}  // namespace quillary::library_views
