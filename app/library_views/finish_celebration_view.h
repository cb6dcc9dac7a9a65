#pragma once

// The finish celebration over a reader, over FinishCelebrationModel
// (model/finish_celebration_model.h): an overlay child that shows one card while the moment is
// present (the seal, "Finished!", "Finished books: %lld"). A new moment's card springs in (response
// 0.4 s, damping 0.55: the seal grows from 0.3 and turns from −25°); with the desktop's animations
// off it fades in over 0.2 s alone. The task's clearing fades it out over 0.3 s; a reader's
// clearing removes it at once. It takes no clicks and is hidden from accessibility (the model
// announces instead). Main thread only.

#include <memory>

#include <gtkmm/box.h>

#include "app/library_views/model/finish_celebration_model.h"

typedef struct _AdwAnimation AdwAnimation;

namespace quillary::library_views {

class FinishCelebrationView : public Gtk::Box {
public:
    // Named "finishCelebration"; the card "finishCelebration.card".
    explicit FinishCelebrationView(std::shared_ptr<FinishCelebrationModel> model);
    ~FinishCelebrationView() override;

    const std::shared_ptr<FinishCelebrationModel>& model() const { return model_; }
    // The card on screen (also while it fades out), or null.
    Gtk::Widget* card() const { return card_; }

private:
    class Seal;
    void momentChanged(const std::optional<library_store::FinishMoment>& moment);
    void showCard(const library_store::FinishMoment& moment);
    void removeCard();
    void stopAnimation();
    void setProgress(double progress);
    void fade(double from, double to, double seconds, bool removeAtEnd);

    std::shared_ptr<FinishCelebrationModel> model_;
    Subscription momentChanges_;
    std::optional<UUID> shownID_;
    Gtk::Widget* card_ = nullptr;
    Seal* seal_ = nullptr;
    AdwAnimation* animation_ = nullptr;
    guint fadeTick_ = 0;
};

}  // namespace quillary::library_views
