// The book folder server without a web view: requests as WebKit hands them over (raw URLs),
// answered from real folders on disk through the real thread pool, the main executor driven by the
// test.

#include "app/web_reader/publication_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/async/manual_executor.h"
#include "base/json.h"
#include "base/step_hook.h"
#include "base/testing/temporary_folder.h"

namespace quillary::web_reader::publication_scheme_test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// One request as a view would hand it over; records what it was answered with.
class RecordedTask final : public SchemeTask {
public:
    explicit RecordedTask(std::string uri) : uri_(std::move(uri)) {}
    const std::string& uri() const override { return uri_; }
    void respond(SchemeResponse response) override {
        ++answers;
        this->response = std::move(response);
    }
    void fail(URLErrorCode code) override {
        ++answers;
        failure = code;
    }

    int answers = 0;
    std::optional<SchemeResponse> response;
    std::optional<URLErrorCode> failure;

private:
    std::string uri_;
};

// The answer a case expects: a failure, or the type, encoding name and exact bytes.
struct Expected {
    std::optional<URLErrorCode> failure;
    std::string mimeType;
    std::optional<std::string> textEncoding;
    std::string body;
};

Expected failing(URLErrorCode code) { return {code, {}, {}, {}}; }
Expected serving(std::string mimeType, std::optional<std::string> encoding, std::string body) {
    return {std::nullopt, std::move(mimeType), std::move(encoding), std::move(body)};
}

const std::string chapter =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html "
    "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>One</title></head><body><p>caf\xC3\xA9</p></body></html>";
const std::string chapterHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>";
const std::string chapterRest = chapter.substr(chapterHead.size());
const std::string withoutDoctype = "<html><head><title>Two</title></head><body><p>Two</p></body></html>";
// "日本語の本" in Shift_JIS, which is not UTF-8.
const std::string shiftJIS = "<html><body><p>\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x96\x7B</p></body></html>";
const std::string shiftJISAsUTF8 =
    "<html><body><p>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x9C\xAC</p></body></html>";
const std::string undecodable = "<html><body>\x82\x20</body></html>";
const std::string styleSheet = "p { font-family: \"\xE6\x98\x8E\xE6\x9C\x9D\"; }\n";
const std::string pngBytes = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s;

// A UTF-16LE page with its byte-order mark, and the same page in UTF-8.
std::string utf16Page(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}
const std::string utf16Source = "<!DOCTYPE html><html><body><p>sixteen</p></body></html>";

class PublicationSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = library_.path() / "Books" / "8E3C7B52-51B4-4C2D-9F0A-6A7B8C9D0E1F";
        library_.write("Books/8E3C7B52-51B4-4C2D-9F0A-6A7B8C9D0E1F/Text/CH.XHTML", chapter);
        write("Text/plain.html", withoutDoctype);
        write("Text/sjis.html", shiftJIS);
        write("Text/utf16.htm", utf16Page(utf16Source));
        write("Text/broken.html", undecodable);
        write("Text/caf\xC3\xA9.xhtml", withoutDoctype);  // stored in NFC
        write("Styles/book.css", styleSheet);
        write("Images/a.png", pngBytes);
        write("Misc/data.qqq", "opaque");
        write("Misc/.profile", "hidden");
        write("Misc/empty.css", "");
        fs::create_directory_symlink("../Images", folder_ / "Text/Pictures");  // a link that stays inside
        outside_ = library_.write("Outside/secret.css", "secret");
        fs::create_directory_symlink(outside_.parent_path(), folder_ / "Out");
        fs::create_symlink(outside_, folder_ / "leak.css");
        ASSERT_EQ(::mkfifo((folder_ / "Misc/pipe.css").c_str(), 0600), 0);
    }

    void write(const std::string& path, const std::string& content) {
        library_.write(fs::path("Books/8E3C7B52-51B4-4C2D-9F0A-6A7B8C9D0E1F") / path, content);
    }

    std::shared_ptr<PublicationScheme> makeScheme(bool external) {
        return std::make_shared<PublicationScheme>(folder_, external, main_);
    }

    // Starts the request on the main executor and runs it until it is answered.
    std::shared_ptr<RecordedTask> request(PublicationScheme& scheme, const std::string& uri) {
        auto task = std::make_shared<RecordedTask>(uri);
        main_.runAsJob([&] { scheme.start(task); });
        main_.runUntil([&] { return task->answers > 0 && scheme.tasks().empty(); });
        return task;
    }

    test_support::TemporaryFolder library_;
    fs::path folder_;
    fs::path outside_;
    ManualExecutor main_;
};

TEST_F(PublicationSchemeTest, RequestsAgainstARealFolder) {
    const std::string prefix = PublicationScheme::pagePrefix;
    const std::string page = chapterHead + prefix + chapterRest;
    struct Case {
        const char* uri;
        bool external;
        Expected expected;
    };
    const Case cases[] = {
        {"quillary://book/Text/../Images/a.png", false, serving("image/png", std::nullopt, pngBytes)},
        {"quillary://book/Text/Pictures/a.png", false, serving("image/png", std::nullopt, pngBytes)},
        {"quillary://other-host/Images//./a.png", false, serving("image/png", std::nullopt, pngBytes)},
        {"quillary://book/../Outside/secret.css", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book/Text/..%2F..%2F..%2FOutside/secret.css", false,
         failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book/Out/secret.css", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book/leak.css", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book/", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book/Text/..", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book/Text/CH.XHTML%00.png", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"", false, failing(URLErrorCode::noPermissionsToReadFile)},
        {"quillary://book/Text/missing.xhtml", false, failing(URLErrorCode::fileDoesNotExist)},
        {"quillary://book/Text", false, failing(URLErrorCode::fileDoesNotExist)},
        {"quillary://book/Misc/pipe.css", false, failing(URLErrorCode::fileDoesNotExist)},
        {"quillary://book/Text/broken.html", false, failing(URLErrorCode::fileDoesNotExist)},
        {"quillary://book/Text/broken.html", true, failing(URLErrorCode::fileDoesNotExist)},
        // A fragment or a query changes nothing.
        {"quillary://book/Text/CH.XHTML", false, serving("text/html", "utf-8", page)},
        {"quillary://book/Text/CH.XHTML#section-2", false, serving("text/html", "utf-8", page)},
        {"quillary://book/Text/CH.XHTML?page=3#x", false, serving("text/html", "utf-8", page)},
        {"quillary://book/Text/plain.html", false, serving("text/html", "utf-8", prefix + withoutDoctype)},
        {"quillary://book/Text/sjis.html", false, serving("text/html", "utf-8", prefix + shiftJISAsUTF8)},
        {"quillary://book/Text/utf16.htm", false,
         serving("text/html", "utf-8", "<!DOCTYPE html>" + prefix + utf16Source.substr(15))},
        // An NFD request (e and a combining acute) finds the NFC file.
        {"quillary://book/Text/cafe%CC%81.xhtml", false, serving("text/html", "utf-8", prefix + withoutDoctype)},
        {"quillary://book/Text/caf%C3%A9.xhtml", false, serving("text/html", "utf-8", prefix + withoutDoctype)},
        // Outside content allowed: decoded and re-encoded the same, only without the prefix.
        {"quillary://book/Text/CH.XHTML", true, serving("text/html", "utf-8", chapter)},
        {"quillary://book/Text/sjis.html", true, serving("text/html", "utf-8", shiftJISAsUTF8)},
        {"quillary://book/Text/utf16.htm", true, serving("text/html", "utf-8", utf16Source)},
        // Other files keep their bytes; text types name UTF-8, others no encoding.
        {"quillary://book/Styles/book.css", false, serving("text/css", "utf-8", styleSheet)},
        {"quillary://book/Styles/book.css", true, serving("text/css", "utf-8", styleSheet)},
        {"quillary://book/Misc/empty.css", false, serving("text/css", "utf-8", "")},
        {"quillary://book/Misc/data.qqq", false, serving("application/octet-stream", std::nullopt, "opaque")},
        {"quillary://book/Misc/.profile", false, serving("application/octet-stream", std::nullopt, "hidden")},
    };
    std::shared_ptr<PublicationScheme> closed = makeScheme(false);
    std::shared_ptr<PublicationScheme> open = makeScheme(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + (c.external ? " (external)" : ""));
        std::shared_ptr<RecordedTask> task = request(c.external ? *open : *closed, c.uri);
        EXPECT_EQ(task->answers, 1);
        EXPECT_EQ(task->failure, c.expected.failure);
        if (c.expected.failure) {
            EXPECT_FALSE(task->response);
            continue;
        }
        ASSERT_TRUE(task->response);
        EXPECT_EQ(task->response->mimeType, c.expected.mimeType);
        EXPECT_EQ(task->response->textEncoding, c.expected.textEncoding);
        // The length sent is that of these bytes: the prefixed, re-encoded page for HTML.
        EXPECT_EQ(asText(task->response->body), c.expected.body);
    }
    EXPECT_TRUE(closed->tasks().empty());
    // Nothing was written into the folder.
    EXPECT_FALSE(fs::exists(folder_ / "Text/cafe\xCC\x81.xhtml"));
}

TEST_F(PublicationSchemeTest, PagePrefixFollowsTheDoctypeAndHeadsPagesWithout) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"<!DOCTYPE html><html>", 15},
        {"  \n<!doctype HTML>\n<html>", 18},
        {"<?xml version='1.0'?>\n<!DOCTYPE html>\n<!-- note -->\n<html>", 51},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
         "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"><html>",
         97},
        {"<!--> <!DOCTYPE html><p>", 21},  // a comment that ends at once
        {"<html><head></head></html>", 0},
        {"<?xml version='1.0'?><html>", 0},
        {"<!-- <!DOCTYPE html> --><html>", 0},  // inside a comment it is no doctype
        {"<!-- never closed <!DOCTYPE html>", 0},
        {"<!DOCTYPE html", 0},
        {"text <!DOCTYPE html>", 0},
        {"", 0},
    };
    for (const auto& [page, place] : cases) EXPECT_EQ(PublicationScheme::pagePrefixPlace(page), place) << page;
}

TEST_F(PublicationSchemeTest, RequestedPathsAreDecodedAndStayInside) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"quillary://book/Text/ch01.xhtml", "Text/ch01.xhtml"},
        {"quillary://book/Text/../Images/a.png", "Images/a.png"},
        {"quillary://book//Text/./a.png", "Text/a.png"},
        {"quillary://book/caf%C3%A9%20au%20lait.xhtml?x=1#y", "caf\xC3\xA9 au lait.xhtml"},
        {"quillary://book/a%2Fb.png", "a/b.png"},
        {"quillary://book/100%.html", "100%.html"},  // a lone "%" stays
        {"quillary://book/%zz.html", "%zz.html"},
        {"quillary:Text/a.png", "Text/a.png"},
        {"quillary://book/../a.png", std::nullopt},
        {"quillary://book/Text/%2E%2E/%2e%2e/a.png", std::nullopt},
        {"quillary://book/Text/..", std::nullopt},
        {"quillary://book/./", std::nullopt},
        {"quillary://book", std::nullopt},
        {"quillary://book?x", std::nullopt},
        {"quillary://book/a%00b.png", std::nullopt},
        {"no scheme at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(PublicationScheme::requestedPath(uri), path) << uri;
}

TEST_F(PublicationSchemeTest, TheConstantsAreExactlyWhatPagesAndViewsGet) {
    EXPECT_EQ(PublicationScheme::contentSecurityPolicy.size(), 226u);
    EXPECT_EQ(PublicationScheme::pagePrefix,
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' data: blob:; script-src "
              "'self' 'unsafe-inline' 'unsafe-eval' data: blob:; style-src 'self' 'unsafe-inline' data:; "
              "connect-src 'none'; frame-src 'none'; worker-src 'none'; form-action 'none'; base-uri "
              "'self';\"><meta charset=\"utf-8\">");
    EXPECT_EQ(offlineRuleListIdentifier, "QuillaryOffline-v1");
    EXPECT_EQ(offlineRuleListJSON(),
              R"([{"trigger":{"url-filter":"^[a-zA-Z][a-zA-Z0-9+.-]*:"},"action":{"type":"block"}},)"
              R"({"trigger":{"url-filter":"^quillary:"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^data:"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^blob:"},"action":{"type":"ignore-previous-rules"}}])");
    XdgFolders folders{.data = "/home/reader/.local/share", .config = "/home/reader/.config", .cache = "/var/cache/r"};
    EXPECT_EQ(contentFilterFolder(folders), fs::path("/var/cache/r/Quillary/content-filters"));
}

// Holds the pool thread after its read until the test lets it go.
struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
};
ReadGate* readGate = nullptr;

void holdAfterRead(PublicationScheme::ServeStep) {
    std::unique_lock lock(readGate->mutex);
    readGate->reached = true;
    readGate->changed.notify_all();
    readGate->changed.wait(lock, [] { return readGate->released; });
}

TEST_F(PublicationSchemeTest, ARequestStoppedBeforeItsReadEndsGetsNoAnswer) {
    std::shared_ptr<PublicationScheme> scheme = makeScheme(false);

    // Stopped while the file is read on the pool: the read ends, its answer is dropped.
    ReadGate gate;
    readGate = &gate;
    test_hooks::setStepHook<PublicationScheme::ServeStep>(holdAfterRead);
    auto task = std::make_shared<RecordedTask>("quillary://book/Text/CH.XHTML");
    main_.runAsJob([&] { scheme->start(task); });
    ASSERT_EQ(scheme->tasks().size(), 1u);
    const TaskHandle<> answer = scheme->tasks().begin()->second;
    main_.runReady();  // the answer starts and hands the read to the pool
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.reached; });
    }
    main_.runAsJob([&] { scheme->stop(*task); });
    EXPECT_TRUE(scheme->tasks().empty());
    {
        std::lock_guard lock(gate.mutex);
        gate.released = true;
    }
    gate.changed.notify_all();
    main_.runUntil([&] { return answer.isDone(); });
    test_hooks::setStepHook<PublicationScheme::ServeStep>(nullptr);
    readGate = nullptr;
    EXPECT_EQ(task->answers, 0);

    // Stopped before its answer even started.
    auto early = std::make_shared<RecordedTask>("quillary://book/Images/a.png");
    TaskHandle<> earlyAnswer;
    main_.runAsJob([&] {
        scheme->start(early);
        earlyAnswer = scheme->tasks().at(early.get());
        scheme->stop(*early);
    });
    main_.runUntil([&] { return earlyAnswer.isDone(); });
    EXPECT_EQ(early->answers, 0);
    EXPECT_TRUE(scheme->tasks().empty());

    // Stopping what is not (or no longer) pending does nothing; the server still answers.
    main_.runAsJob([&] { scheme->stop(*early); });
    EXPECT_EQ(request(*scheme, "quillary://book/Images/a.png")->answers, 1);
}

TEST_F(PublicationSchemeTest, LoadFileContentReadsLargeFilesWhole) {
    std::string big(3 * (std::size_t{8} << 20) + 12345, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    write("Images/big.jpg", big);
    const FileResult result = PublicationScheme::loadFileContent(folder_, "Images/big.jpg", false);
    ASSERT_TRUE(std::holds_alternative<FileContent>(result));
    EXPECT_EQ(std::get<FileContent>(result).mimeType, "image/jpeg");
    EXPECT_TRUE(asText(std::get<FileContent>(result).bytes) == big);
}

}  // namespace
}  // namespace quillary::web_reader::publication_scheme_test
