#pragma once

// The reader's offer banner: one action and a way to decline it, in a capsule over the page
// ("readerOffer", its buttons "readerOffer.accept" and "readerOffer.decline"). Equal offers are
// not rebuilt. Main thread.

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>
#include <string>

namespace quillary::reader {

struct ReaderOffer {
    std::string title;         // localized text key
    std::string systemImage;   // symbol name
    std::string declineLabel;  // localized text key
    std::function<void()> accept;
    std::function<void()> decline;

    // The texts and the symbol; the actions are not compared.
    friend bool operator==(const ReaderOffer& a, const ReaderOffer& b) {
        return a.title == b.title && a.systemImage == b.systemImage && a.declineLabel == b.declineLabel;
    }
};

class ReaderOfferView : public Gtk::Box {
public:
    explicit ReaderOfferView(ReaderOffer offer);
    // New values: the actions are always taken, the widgets rebuilt only for other texts.
    void update(ReaderOffer offer);
    int rebuildCount() const { return rebuilds_; }

private:
    void rebuild();

    ReaderOffer offer_;
    int rebuilds_ = 0;
};

}  // namespace quillary::reader
