#pragma once

#include <gtkmm/application.h>

namespace quillary::shell {

// The application: one library window, titled "Quillary", 1120 × 800 by default.
class QuillaryApp : public Gtk::Application {
public:
    static constexpr const char* applicationID = "app.quillary.Quillary";
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 800;

    static Glib::RefPtr<QuillaryApp> create();

protected:
    QuillaryApp();
    void on_activate() override;
};

}  // namespace quillary::shell
