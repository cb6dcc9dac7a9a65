/*
 * Shows GTK's native open dialog and turns its answer into one PickedFiles: the chosen URLs,
 * cancelled or failed. open() builds the dialog and keeps the callback; the response signal leads
 * to answered(), which reads the files, tears the dialog down and then calls back. The destructor,
 * a second open() and an answer all end a dialog through close(), and chooser_ is null while none
 * is up.
 */
#include "app/shell/file_picker.h"

#include <gtk/gtk.h>

#include <gtkmm/window.h>

#include <string>

#include "app/document_import/import/library_file_worker.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

namespace {

class NativeFilePicker : public FilePicker {
public:
    ~NativeFilePicker() override { close(); }

    void open(Gtk::Window& parent, std::function<void(PickedFiles)> finished) override {
        // A dialog still up from an earlier open() goes away here, and its callback is dropped
        // uncalled.
        close();
        finished_ = std::move(finished);
        chooser_ = gtk_file_chooser_native_new(ui::text("Add Books").c_str(), parent.gobj(),
                                               GTK_FILE_CHOOSER_ACTION_OPEN, ui::text("Add").c_str(), nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser_), TRUE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, ui::text("Books and Documents").c_str());
        for (std::string_view type : document_import::importableContentTypes()) {
            gtk_file_filter_add_mime_type(filter, std::string(type).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser_), filter);
        // The chooser holds its own reference to the filter, so the one from gtk_file_filter_new
        // is given up.
        g_object_unref(filter);
        g_signal_connect(chooser_, "response", G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer self) {
                             static_cast<NativeFilePicker*>(self)->answered(response);
                         }),
                         this);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
    }

    void close() override {
        if (!chooser_) return;
        // chooser_ is cleared first, so a nested close() returns at once.
        GtkFileChooserNative* chooser = std::exchange(chooser_, nullptr);
        // Disconnected before the dialog is destroyed, so that no response can reach this object
        // afterwards.
        g_signal_handlers_disconnect_by_data(chooser, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
        g_object_unref(chooser);
        finished_ = {};
    }

private:
    void answered(int response) {
        PickedFiles result = PickedFiles::cancelled();
        if (response == GTK_RESPONSE_ACCEPT) {
            result = PickedFiles::picked({});
            GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser_));
            for (guint index = 0; index < g_list_model_get_n_items(files); ++index) {
                auto* file = static_cast<GFile*>(g_list_model_get_item(files, index));
                char* path = g_file_get_path(file);
                std::optional<URL> url = path ? URL::fileURL(path) : std::nullopt;
                g_free(path);
                g_object_unref(file);
                // A file the system cannot hand over as a local file cannot be opened.
                if (!url) {
                    // One such file fails the whole pick: the URLs gathered so far are discarded
                    // with the old result.
                    result = PickedFiles::failed();
                    break;
                }
                result.urls.push_back(*url);
            }
            g_object_unref(files);
        }
        // Moved out before close(), which empties finished_. The call comes last and uses only
        // locals, so the callback may open the picker again.
        auto finished = std::move(finished_);
        close();
        if (finished) finished(std::move(result));
    }

    GtkFileChooserNative* chooser_ = nullptr;
    std::function<void(PickedFiles)> finished_;
};

}  // namespace

std::unique_ptr<FilePicker> makeNativeFilePicker() { return std::make_unique<NativeFilePicker>(); }

}  // namespace quillary::shell
