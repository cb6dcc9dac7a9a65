#pragma once

// The settings' "AI Agents" pane: one button that copies agentInstructions to the clipboard, its
// label turning to "Copied" once it has (and staying so while the pane lives; another press copies
// again). It reads nothing from the library and changes nothing in it.

#include <functional>
#include <string>
#include <string_view>

#include "base/async/property.h"

namespace Gtk {
class Widget;
}

namespace quillary::automation {

class AgentSettingsModel {
public:
    static constexpr const char* header = "AI Agents";
    static constexpr const char* footer =
        "AI agents can add books with a title, collections and tags. Paste these instructions into your agent. "
        "The same commands are also available over D-Bus.";

    struct Label {
        std::string text;  // localized
        std::string icon;  // the icon theme's name
        friend bool operator==(const Label&, const Label&) = default;
    };

    // False when the pane is made.
    Property<bool>& copied() { return copied_; }
    // "Copy Instructions for AI Agents" with the copy icon, "Copied" with a check mark once copied.
    Label copyLabel() const;
    // Hands agentInstructions to `put` (which replaces what the clipboard held), then marks it copied.
    void copyInstructions(const std::function<void(std::string_view)>& put);

private:
    Property<bool> copied_{false};
};

// The pane as a preferences group: header "AI Agents", the copy button ("agentCopyInstructions"),
// the footer below it ("agentFooter"). Main thread only.
Gtk::Widget* makeAgentSettings();

}  // namespace quillary::automation
