/*
 * Answers a web view's requests for book files. A request's URL is reduced to a path inside the
 * folder, the file is opened beneath that folder and read on the thread pool, and the result is
 * sent from the main executor. HTML pages get the policy prefix on the way, placed so that a
 * doctype still counts. The map of running tasks ties start, stop and serveFile together:
 * whichever of stop and serveFile removes the entry first decides whether an answer goes out. The
 * rules that block other URLs are generated at the end.
 */
#include "app/web_reader/publication_scheme.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "app/web_reader/web_reader_log.h"
#include "base/async/attempt.h"
#include "base/async/thread_pool.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/step_hook.h"
#include "base/utf8.h"
#include "core/catalog/package_file.h"
#include "core/catalog/reading/text_book.h"
#include "platform/file_types/file_types.h"
#include "platform/zip/zip_names.h"

namespace quillary::web_reader {

namespace {

namespace fs = std::filesystem;

// Percent escapes decoded as URLs decode them: a "%" without two digits after it stays as it is.
std::string decodedURLPath(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "a%2" is copied as it stands, and so is "%zz".
        if (text[i] == '%' && i + 2 < text.size()) {
            if (auto byte = hex::decodeByte(text[i + 1], text[i + 2])) {
                decoded.push_back(static_cast<char>(*byte));
                // With the loop's own step this skips the whole escape. The decoded byte is not
                // looked at again: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

// Needs at <= text.size(); beyond that the unsigned subtraction would wrap round and the length
// test would pass.
bool startsWithAt(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Only the text is lowered, so the prefix must be given in lower case. The same bound on at holds
// as in startsWithAt.
bool startsWithAtIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Where a comment that starts at `at` ends (one past its last character), as HTML reads it; npos
// when it runs to the end of the page.
std::size_t commentEnd(std::string_view page, std::size_t at) {
    const std::size_t body = at + 4;  // after "<!--"
    // HTML ends "<!-->" and "<!--->" at once. Without these two tests the search below would run
    // on to a later "-->" and swallow the markup between.
    if (startsWithAt(page, body, ">")) return body + 1;
    if (startsWithAt(page, body, "->")) return body + 2;
    const std::size_t closed = page.find("-->", body);
    const std::size_t bang = page.find("--!>", body);
    if (closed == std::string_view::npos && bang == std::string_view::npos) return std::string_view::npos;
    // npos is the largest size, so an ending that was not found never wins the comparison. In
    // "<!--a--!>" bang is 5 and the comment ends at 9.
    if (bang < closed) return bang + 4;
    return closed + 3;
}

std::string lowerCaseASCII(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// The lower-case extension of the last segment of a path ("" when it has none).
std::string pathExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A name that only starts with a dot, such as ".hidden", has no extension, while
    // "Text/Ch1.XHTML" gives "xhtml". Cutting at the slash first keeps a dot in a folder name out
    // of it.
    if (dot == std::string_view::npos || dot == 0) return {};
    return lowerCaseASCII(name.substr(dot + 1));
}

// The URL error an open or read that failed with `error` answers.
URLErrorCode urlErrorOfErrno(int error) {
    // EXDEV is what Linux reports when a lookup confined to a folder would leave it. Other errors,
    // a refused permission among them, are answered as a missing file.
    return error == EXDEV ? URLErrorCode::noPermissionsToReadFile : URLErrorCode::fileDoesNotExist;
}

// Opens `path` beneath the folder; a path missing as given is tried once more in NFC.
std::variant<catalog::FileDescriptor, URLErrorCode> openInFolder(const fs::path& folder, std::string_view path) {
    try {
        return catalog::openFileInPackage(folder, fs::path(std::string(path)));
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        // Only a missing file is worth a second try, and only valid UTF-8 can be normalised.
        if (code != ENOENT || !utf8::isValid(path)) return urlErrorOfErrno(code);
    }
    // An "e" followed by a combining acute accent becomes the single character "é", for example.
    // When nothing changes, a second open would only fail again.
    const std::string normal = zip::canonicalName(path);
    if (normal == path) return URLErrorCode::fileDoesNotExist;
    // NFC of a path that stayed inside the folder stays inside: no "/", "." or NUL is made.
    try {
        return catalog::openFileInPackage(folder, fs::path(normal));
    } catch (const std::system_error& error) {
        return urlErrorOfErrno(error.code().value());
    }
}

// The whole content of an open regular file, read straight into its buffer.
std::optional<Bytes> readWholeFile(int descriptor, std::uint64_t expectedSize) {
    constexpr std::size_t piece = std::size_t{8} << 20;  // between cancellation checks
    Bytes bytes(static_cast<std::size_t>(expectedSize));
    // The first `filled` bytes of the buffer are file content and the rest is room still to be
    // read into; the loop keeps this true at each step.
    std::size_t filled = 0;
    while (true) {
        checkCancellation();
        if (filled == bytes.size()) {
            // At the expected end: a file that grew goes on; one byte tells.
            std::uint8_t probe = 0;
            const ssize_t count = ::read(descriptor, &probe, 1);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) return std::nullopt;
            if (count == 0) return bytes;
            // Say 100 bytes were expected and the file now has 150. The probe is kept as byte 101,
            // the buffer gains 8 MiB of room, the next read brings 49 bytes, and the one after
            // finds the end and trims the buffer to 150.
            bytes.push_back(probe);
            bytes.resize(std::max(bytes.size(), filled + 1 + piece));
            filled += 1;
            continue;
        }
        const std::size_t wanted = std::min(piece, bytes.size() - filled);
        const ssize_t count = ::read(descriptor, bytes.data() + filled, wanted);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) {
            // Without the trim the unread tail of the buffer would be sent as if it were content.
            bytes.resize(filled);  // shorter than it was
            return bytes;
        }
        filled += static_cast<std::size_t>(count);
    }
}

// The folder and path are taken by value because a coroutine keeps its parameters in its own
// frame; references could dangle once the work moves to another thread.
Task<FileResult> loadFileContentOffMain(fs::path folder, std::string path, bool external) {
    FileResult result = PublicationScheme::loadFileContent(folder, path, external);
    reachedStep(PublicationScheme::ServeStep::fileRead);
    co_return result;
}

Json offlineRule(std::string_view filter, std::string_view action) {
    Json trigger = Json::object();
    trigger["url-filter"] = filter;
    Json type = Json::object();
    type["type"] = action;
    Json rule = Json::object();
    rule["trigger"] = std::move(trigger);
    rule["action"] = std::move(type);
    return rule;
}

}  // namespace

// Built during static initialisation, so the static initialisers of other source files must not
// read it.
const std::string PublicationScheme::pagePrefix =
    std::string(pagePrefixStart) + std::string(contentSecurityPolicy) + std::string(pagePrefixEnd);

PublicationScheme::PublicationScheme(fs::path folder, bool external, Executor& mainExecutor)
    : folder_(std::move(folder)), external_(external), mainExecutor_(mainExecutor) {}

std::optional<std::string> PublicationScheme::requestedPath(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view rest = uri.substr(colon + 1);
    if (rest.starts_with("//")) {
        const std::size_t pathStart = rest.find_first_of("/?#", 2);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    // Cut before decoding, so that an escaped "%3F" or "%23" stays part of a file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decoding comes before the split, so "%2e%2e" is treated as ".." and "%2F" as a separator.
    // Splitting first would let both past the check for climbing out.
    const std::string decoded = decodedURLPath(rest);
    // System calls end a path at the first NUL, so a different file from the one checked here
    // would be opened.
    if (decoded.find('\0') != std::string::npos) return std::nullopt;

    // These are views into `decoded`, which must stay alive and unchanged until the path is
    // joined.
    std::vector<std::string_view> segments;
    std::string_view remaining = decoded;
    while (true) {
        const std::size_t slash = remaining.find('/');
        const std::string_view segment = remaining.substr(0, slash);
        if (segment == "..") {
            // In "a/../../b" the first ".." removes "a" and the second finds nothing left, so the
            // request is refused even though "b" follows.
            if (segments.empty()) return std::nullopt;  // above the folder
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        remaining.remove_prefix(slash + 1);
    }
    if (segments.empty()) return std::nullopt;  // the folder itself
    std::string path;
    for (std::string_view segment : segments) {
        if (!path.empty()) path.push_back('/');
        path.append(segment);
    }
    return path;
}

// Steps over one leading construct per round and moves place only once a doctype has been seen.
// For an XML declaration of 21 characters, a newline and "<!DOCTYPE html>" the answer is 37, just
// after the doctype.
std::size_t PublicationScheme::pagePrefixPlace(std::string_view page) {
    std::size_t at = 0;
    std::size_t place = 0;
    bool doctype = false;
    while (true) {
        while (at < page.size() && isHTMLSpace(page[at])) ++at;
        std::size_t end = std::string_view::npos;
        // Comments are tested before the general "<!" case, which would end them at the first ">"
        // inside.
        if (startsWithAt(page, at, "<!--")) {
            end = commentEnd(page, at);
        } else if (startsWithAtIgnoringCase(page, at, "<!doctype")) {
            end = page.find('>', at);
            if (end != std::string_view::npos) ++end;
            doctype = doctype || end != std::string_view::npos;
        } else if (startsWithAt(page, at, "<?") || startsWithAt(page, at, "<!")) {
            // An XML declaration or another processing instruction, read by HTML as a comment up to ">".
            end = page.find('>', at);
            if (end != std::string_view::npos) ++end;
        }
        // Reached at the first tag or text, at the end of the page, or at a construct that is
        // never closed. In the other cases end lies past at, so the loop moves forward.
        if (end == std::string_view::npos) break;
        at = end;
        if (doctype) place = at;
    }
    return doctype ? place : 0;
}

FileResult PublicationScheme::loadFileContent(const fs::path& folder, std::string_view path, bool external) {
    std::variant<catalog::FileDescriptor, URLErrorCode> opened = openInFolder(folder, path);
    if (auto* failure = std::get_if<URLErrorCode>(&opened)) return *failure;
    // Borrowed from `opened`, which has to stay in scope until the reading is done.
    const int descriptor = std::get<catalog::FileDescriptor>(opened).get();
    struct stat info {};
    // Asks the open descriptor rather than the path, so the file checked is the file read, even if
    // the path is replaced meanwhile.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return URLErrorCode::fileDoesNotExist;
    std::optional<Bytes> bytes = readWholeFile(descriptor, static_cast<std::uint64_t>(info.st_size));
    if (!bytes) return URLErrorCode::fileDoesNotExist;

    const std::string extension = pathExtension(path);
    if (std::find(htmlExtensions.begin(), htmlExtensions.end(), extension) == htmlExtensions.end()) {
        const std::optional<std::string_view> type = mimeTypeForKnownExtension(extension);
        return FileContent{std::move(*bytes), std::string(type.value_or(fallbackMIMEType))};
    }
    std::optional<std::string> text = catalog::TextBook::decodeText(*bytes);
    if (!text) return URLErrorCode::fileDoesNotExist;
    // The text is a decoded copy, so the raw bytes are freed before the output buffer is reserved;
    // a large page is then held twice at most, not three times.
    bytes->clear();
    bytes->shrink_to_fit();
    const std::string_view page = *text;
    const std::size_t place = external ? 0 : pagePrefixPlace(page);
    const std::string_view prefix = external ? std::string_view() : std::string_view(pagePrefix);
    Bytes sent;
    sent.reserve(page.size() + prefix.size());
    const ByteView before = asBytes(page.substr(0, place));
    const ByteView inserted = asBytes(prefix);
    const ByteView after = asBytes(page.substr(place));
    sent.insert(sent.end(), before.begin(), before.end());
    sent.insert(sent.end(), inserted.begin(), inserted.end());
    sent.insert(sent.end(), after.begin(), after.end());
    // XHTML goes out as HTML too. The prefix holds unclosed meta elements, which an XML parser
    // would reject.
    return FileContent{std::move(sent), "text/html"};
}

void PublicationScheme::start(std::shared_ptr<SchemeTask> task) {
    std::optional<std::string> path = requestedPath(task->uri());
    if (!path) {
        task->fail(URLErrorCode::noPermissionsToReadFile);
        return;
    }
    // Taken before the task is moved into the lambda, since the map key is still needed then.
    const SchemeTask* identity = task.get();
    std::shared_ptr<PublicationScheme> self = shared_from_this();
    // The lambda holds a shared pointer to the server, because serveFile uses its members after
    // the read has returned.
    tasks_[identity] = spawn(mainExecutor_, [self, task = std::move(task), path = std::move(*path)]() mutable {
        return self->serveFile(std::move(task), std::move(path));
    });
}

void PublicationScheme::stop(const SchemeTask& task) {
    auto found = tasks_.find(&task);
    if (found == tasks_.end()) return;
    TaskHandle<> answer = std::move(found->second);
    // The entry is gone before the cancel, so anything the cancel sets off finds the request
    // already forgotten. An unknown or answered task is ignored above.
    tasks_.erase(found);
    answer.cancel();
}

Task<void> PublicationScheme::serveFile(std::shared_ptr<SchemeTask> task, std::string path) {
    // attempt turns an exception into an outcome, so an unexpected error still ends in a failure
    // sent to the web view rather than in a request left hanging.
    const Outcome<FileResult> read =
        co_await attempt(on(ThreadPool::shared(), loadFileContentOffMain(folder_, std::move(path), external_)));
    // Back on the main executor. A stopped request was forgotten already and gets nothing.
    if (isCancelled() || read.wasCancelled()) co_return;
    // Erased before any answer is sent, so a stop that arrives during respond or fail finds
    // nothing to cancel.
    tasks_.erase(task.get());
    if (!read) {
        log::failure(webReaderLog, log::Level::debug, "A book file could not be served", read.error(),
                     {log::field("URL", task->uri())});
        task->fail(URLErrorCode::fileDoesNotExist);
        co_return;
    }
    const FileResult& result = read.value();
    if (const auto* failure = std::get_if<URLErrorCode>(&result)) {
        task->fail(*failure);
        co_return;
    }
    FileContent content = std::get<FileContent>(std::move(read).value());
    SchemeResponse response;
    // Has to come before the next line, which moves the MIME type away. "text/css" is labelled
    // UTF-8; "image/png" gets no encoding.
    response.textEncoding = content.mimeType.starts_with("text/") ? std::optional<std::string>("utf-8") : std::nullopt;
    response.mimeType = std::move(content.mimeType);
    response.body = std::move(content.bytes);
    task->respond(std::move(response));
}

std::string offlineRuleListJSON() {
    Json rules = Json::array();
    // The order carries the meaning: ignore-previous-rules lifts only what stands before it, so
    // the block must come first. An https: URL matches this rule alone and is blocked; a quillary:
    // URL also matches the next one and loads.
    rules.push_back(offlineRule("^[a-zA-Z][a-zA-Z0-9+.-]*:", "block"));
    rules.push_back(offlineRule("^quillary:", "ignore-previous-rules"));
    rules.push_back(offlineRule("^data:", "ignore-previous-rules"));
    rules.push_back(offlineRule("^blob:", "ignore-previous-rules"));
    return json::writeCompact(rules);
}

fs::path contentFilterFolder(const XdgFolders& folders) { return folders.cache / "Quillary" / "content-filters"; }

Task<ContentRuleList> compileOfflineRules(Executor& mainExecutor, fs::path storeFolder) {
    // The rule text is generated for each call and compiled under one fixed identifier.
    return compileContentRules(mainExecutor, std::move(storeFolder), std::string(offlineRuleListIdentifier),
                               offlineRuleListJSON());
}

}  // namespace quillary::web_reader
