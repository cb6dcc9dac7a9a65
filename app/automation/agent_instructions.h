#pragma once

// The text the settings' "AI Agents" pane copies: how an automation agent adds books to the
// library through the command line, D-Bus and import packages. Markdown, 43 lines separated by
// single line feeds, no line feed after the last. What it says must stay true of the verbs
// (automation_service.h), the D-Bus interface (automation_call.h) and the import packages.

#include <string_view>

namespace quillary::automation {

extern const std::string_view agentInstructions;

}  // namespace quillary::automation
