/*
 * Renders Markdown by calling a function in the resource folder's scripts and wrapping the HTML it
 * returns in a page. scriptResourceFolder supplies the default folder and does not let a
 * ResourceError out, so a missing folder shows up only in renderMarkdown's check for marked.js.
 */
#include "app/document_import/publication/markdown_conversion.h"

#include <system_error>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "base/files.h"
#include "core/catalog/reading/text_book.h"
#include "platform/js/script_runner.h"
#include "platform/resources/resource_paths.h"

namespace quillary::document_import {

std::filesystem::path scriptResourceFolder() {
    try {
        return resourceFolder();
    } catch (const ResourceError&) {
        // The first place looked in; the conversion that reads from it names the missing file.
        log::info(importLog, "No resource folder", {log::error(std::current_exception())});
        return ResourceLayout::current().resourceFolders.front();
    }
}

std::string renderMarkdown(std::string_view markdown, const std::filesystem::path& resources) {
    const std::filesystem::path marked = resources / "marked.js";
    std::error_code error;
    // The error-code overload does not throw for a path that cannot be examined; such a path
    // counts as missing.
    if (!std::filesystem::is_regular_file(marked, error)) {
        log::info(importLog, "Markdown cannot be converted without marked", {log::file(marked)});
        throw ImportFailure::invalidText();
    }
    // These reads stand outside the try block, so a file error reaches the caller as it is and is
    // not turned into invalidText.
    std::vector<ScriptSource> scripts{
        {files::readTextFile(marked), "marked.js"},
        {files::readTextFile(resources / "marked_anchored_rules.js"), "marked_anchored_rules.js"},
        {files::readTextFile(resources / "markdown_renderer.js"), "markdown_renderer.js"},
    };
    std::string body;
    try {
        body = ScriptRunner::shared().callFunction(scripts, "renderMarkdown", markdown);
    } catch (const ScriptError&) {
        throw ImportFailure::invalidText();
    }
    return catalog::TextBook::htmlPage(body, false);
}

}  // namespace quillary::document_import
