#pragma once

// The book folder server: every web view that shows a web publication reads the book's folder
// through it, as quillary://book/ followed by a file's path inside the folder. Requests stay inside
// the folder, HTML pages are decoded, carry the content-security policy (unless the book may load
// outside content) and go out as UTF-8, and other files go out as they are with the MIME type of
// their extension. The offline rule list completes the confinement by blocking every URL whose
// scheme is not the book scheme, data: or blob:.
//
// One server per web view, served through WebView::serveScheme under `scheme`. Start and stop run
// on the main thread; the read runs on the shared thread pool and the answer is sent from the main
// executor, where a request stopped meanwhile is never answered. The folder is only ever read.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "platform/settings/xdg_folders.h"
#include "platform/web_view/content_rules.h"
#include "platform/web_view/scheme_dispatch.h"

namespace quillary::web_reader {

// What a file of the folder is sent as: the bytes and their MIME type.
struct FileContent {
    Bytes bytes;
    std::string mimeType;

    friend bool operator==(const FileContent&, const FileContent&) = default;
};

// The answer of one read: the content, or the URL error the request fails with.
using FileResult = std::variant<FileContent, URLErrorCode>;

class PublicationScheme final : public SchemeHandler, public std::enable_shared_from_this<PublicationScheme> {
public:
    // The step of an answer that tests follow (base/step_hook.h): the file has been read, on the
    // thread pool, and the answer has not gone back to the main executor yet.
    enum class ServeStep { fileRead };

    static constexpr std::string_view scheme = "quillary";
    static constexpr std::string_view bookURLPrefix = "quillary://book/";

    // 226 characters.
    static constexpr std::string_view contentSecurityPolicy =
        "default-src 'self' data: blob:; script-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; "
        "style-src 'self' 'unsafe-inline' data:; connect-src 'none'; frame-src 'none'; worker-src 'none'; "
        "form-action 'none'; base-uri 'self';";
    // The page prefix is these two around the policy, with nothing between them.
    static constexpr std::string_view pagePrefixStart = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    static constexpr std::string_view pagePrefixEnd = "\"><meta charset=\"utf-8\">";
    static const std::string pagePrefix;

    // Compared after lower-casing.
    static constexpr std::array<std::string_view, 3> htmlExtensions{"html", "htm", "xhtml"};
    static constexpr std::string_view fallbackMIMEType = "application/octet-stream";

    // Serves `folder`; `external`: the book may load outside content, so pages go out without the
    // prefix. Made shared (the answer tasks hold the server while they run).
    PublicationScheme(std::filesystem::path folder, bool external, Executor& mainExecutor);

    const std::filesystem::path& folder() const { return folder_; }
    bool external() const { return external_; }
    // The requests being answered, by the task's identity: from the start of a request until its
    // answer is sent or it is stopped.
    const std::map<const SchemeTask*, TaskHandle<>>& tasks() const { return tasks_; }

    // Fails a request at once with noPermissionsToReadFile when its path leaves the folder, names
    // the folder itself or holds a NUL; otherwise starts serveFile for it.
    void start(std::shared_ptr<SchemeTask> task) override;
    // Forgets the request and cancels its answer; nothing more is sent for it.
    void stop(const SchemeTask& task) override;

    // The answer to one request: the read on the thread pool, then, on the main executor and
    // unless the request was stopped, the response or the failure.
    Task<void> serveFile(std::shared_ptr<SchemeTask> task, std::string path);

    // The path a book URL names inside the folder: the URL's path percent-decoded, without its
    // leading "/", "." and empty segments dropped and ".." taking the segment before away. Host,
    // query and fragment play no part. Nothing when the path climbs above the folder, names the
    // folder itself, or holds a NUL once decoded (and for text without a scheme).
    static std::optional<std::string> requestedPath(std::string_view uri);

    // Reads the file at `path` (as requestedPath gives it) beneath `folder`, following links only
    // while they stay beneath it; a path not found as given is looked for in NFC, the form chapter
    // files are stored under. HTML pages are decoded (UTF-16 with a byte-order mark, else UTF-8,
    // else Shift_JIS), prefixed unless `external`, and sent as UTF-8 "text/html"; every other file
    // goes out as it is, typed by its extension (fallbackMIMEType for one no table knows).
    // noPermissionsToReadFile for a path that leads outside; fileDoesNotExist for a file that is
    // missing, a folder, not a regular file, unreadable, or a page that does not decode.
    static FileResult loadFileContent(const std::filesystem::path& folder, std::string_view path, bool external);

    // Where the prefix goes in a decoded page: after the leading white space, comments, processing
    // instructions (the XML declaration) and the doctype when the page has a doctype, so that the
    // page keeps its standards mode; at the very front when it has none.
    static std::size_t pagePrefixPlace(std::string_view page);

private:
    std::filesystem::path folder_;
    bool external_;
    Executor& mainExecutor_;
    std::map<const SchemeTask*, TaskHandle<>> tasks_;
};

// The offline rule list: blocks every URL that has a scheme, then lets book URLs, data: and blob:
// through again. Its JSON is compact, keys in the order trigger ("url-filter") and action ("type").
inline constexpr std::string_view offlineRuleListIdentifier = "QuillaryOffline-v1";
std::string offlineRuleListJSON();

// Where compiled rule lists are kept: <XDG cache>/Quillary/content-filters.
std::filesystem::path contentFilterFolder(const XdgFolders& folders);

// The offline rule list, compiled anew in `storeFolder`. Fails as compileContentRules does.
Task<ContentRuleList> compileOfflineRules(Executor& mainExecutor, std::filesystem::path storeFolder);

}  // namespace quillary::web_reader
