#pragma once

// Markdown books: the text becomes a complete HTML page through marked and our renderer script
// (raw HTML shown as text, only web and relative links kept, heading ids from their text, tables
// in a scrolling wrapper), run by JavaScriptCore on the script worker thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillary::document_import {

// The program's resource folder (platform/resources), which holds the script resources
// ("marked.js", "marked_anchored_rules.js", "markdown_renderer.js").
std::filesystem::path scriptResourceFolder();

// The HTML page of `markdown` (already decoded text), its article of class "document". A new
// script context serves each call; the caller waits for the script worker, so never call this on
// the main thread. Fails with ImportFailure::invalidText when marked is missing from `resources`
// or any script step fails, and with std::system_error when a resource cannot be read.
std::string renderMarkdown(std::string_view markdown,
                           const std::filesystem::path& resources = scriptResourceFolder());

}  // namespace quillary::document_import
