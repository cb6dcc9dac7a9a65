/*
 * Replaces GLib's log writer with one that records the messages of a single test domain, then
 * checks what the log functions send through it. A test logs, the recorder turns the structured
 * fields it receives into a map, and the test reads them back. The record, the G_MESSAGES_DEBUG
 * variable and GLib's debug flag belong to the whole process, so the fixture sets them to a known
 * state before each test and puts the two switches back afterwards. The writer itself stays in
 * place once installed.
 */
#include "base/log.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/uuid.h"

namespace quillary {
namespace log_test {
namespace {

constexpr log::Domain testLog("log_test");

struct LoggedMessage {
    GLogLevelFlags level;
    std::map<std::string, std::string> fields;
};

// Shared by the writer, which has no fixture to reach, and the tests. Nothing locks it, so a test
// has to log on its own thread.
std::vector<LoggedMessage>& loggedMessages() {
    static std::vector<LoggedMessage> messages;
    return messages;
}

// Keeps this test's messages and hands every other one on as usual.
GLogWriterOutput recordingLogWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    // The mask drops GLib's fatal and recursion flags, which can ride along with the level, so
    // tests can compare with a plain level constant.
    LoggedMessage message{static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), {}};
    for (gsize i = 0; i < count; ++i) {
        const char* value = static_cast<const char*>(fields[i].value);
        // GLib gives a NUL-terminated value the length -1. With any other length the value need
        // not end in NUL, so exactly that many bytes are copied.
        message.fields[fields[i].key] =
            fields[i].length < 0 ? std::string(value) : std::string(value, static_cast<std::size_t>(fields[i].length));
    }
    // A message without a domain gets an empty entry here, which differs from the test domain, so
    // it is passed on too. The default writer gets the level with its flags still set.
    if (message.fields["GLIB_DOMAIN"] != testLog.name()) return g_log_writer_default(level, fields, count, nullptr);
    loggedMessages().push_back(std::move(message));
    return G_LOG_WRITER_HANDLED;
}

// Counts how often its text is asked for.
struct CountingError : std::exception {
    explicit CountingError(int& calls) : calls(&calls) {}
    const char* what() const noexcept override {
        ++*calls;
        return "counted failure";
    }
    // A pointer, because std::make_exception_ptr copies the exception and the copies must add to
    // the same counter. The counter has to outlive them.
    int* calls;
};

// Can be caught only by its own type or by catch (...), so it leads to the text used when there is
// no what() to ask.
struct NotAStandardException {};

// Each test starts with debug output off (whatever the environment says) and the record empty.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The initializer of a static runs once per process, in the first test's SetUp. GLib
        // allows the writer to be set only once, so calling it for each test would abort the
        // second one.
        static const bool installed = [] {
            g_log_set_writer_func(recordingLogWriter, nullptr, nullptr);
            return true;
        }();
        (void)installed;
        // Copied before the variable is removed, since the pointer from getenv need not stay valid
        // after that.
        if (const char* debug = std::getenv("G_MESSAGES_DEBUG")) savedDebug_ = debug;
        g_unsetenv("G_MESSAGES_DEBUG");
        // A switch apart from the variable: either one alone can let debug and info messages
        // through, so both are saved and turned off.
        savedDebugEnabled_ = g_log_get_debug_enabled();
        g_log_set_debug_enabled(FALSE);
        loggedMessages().clear();
    }
    void TearDown() override {
        if (savedDebug_) {
            g_setenv("G_MESSAGES_DEBUG", savedDebug_->c_str(), TRUE);
        } else {
            g_unsetenv("G_MESSAGES_DEBUG");
        }
        g_log_set_debug_enabled(savedDebugEnabled_);
        loggedMessages().clear();
    }

private:
    // Empty when the variable was not set, which TearDown must tell apart from a variable set to
    // an empty text.
    std::optional<std::string> savedDebug_;
    gboolean savedDebugEnabled_ = FALSE;
};

TEST_F(LogTest, ADomainIsTheModuleUnderTheProgramsName) {
    // Being constexpr, this compiles only if the prefix and the module name can be joined at
    // compile time.
    constexpr log::Domain store("library_store");
    EXPECT_STREQ(store.name(), "Quillary.library_store");
    EXPECT_STREQ(testLog.name(), "Quillary.log_test");
}

TEST_F(LogTest, AWarningReachesTheWriterWithItsDomainAndFields) {
    const UUID book = UUID::random();
    const std::filesystem::path file = "/library/Books/a book.pdf";
    log::warning(testLog, "The staging folder stays",
                 {log::operation("removeDownload"), log::book(book), log::file(file), log::field("PAGE", 12)});

    ASSERT_EQ(loggedMessages().size(), 1u);
    const LoggedMessage& message = loggedMessages().front();
    EXPECT_EQ(message.level, G_LOG_LEVEL_WARNING);
    // Uses find because the message is const and because a missing field must look different from
    // an empty one.
    const auto field = [&](const char* key) {
        const auto found = message.fields.find(key);
        return found == message.fields.end() ? std::string("(absent)") : found->second;
    };
    EXPECT_EQ(field("GLIB_DOMAIN"), "Quillary.log_test");
    // GLib writes syslog priorities, where a smaller number is more severe: 4 for a warning, 6 for
    // info, 7 for debug.
    EXPECT_EQ(field("PRIORITY"), "4");
    EXPECT_EQ(field("OPERATION"), "removeDownload");
    EXPECT_EQ(field("BOOK_ID"), book.uuidString());
    EXPECT_EQ(field("FILE"), "/library/Books/a book.pdf");
    EXPECT_EQ(field("PAGE"), "12");
    EXPECT_EQ(field("ERROR"), "(absent)");
    // The terminal shows only MESSAGE: the sentence with its context.
    EXPECT_EQ(field("MESSAGE"), "The staging folder stays (OPERATION=removeDownload, BOOK_ID=" + book.uuidString() +
                                    ", FILE=/library/Books/a book.pdf, PAGE=12)");
    // The call site has to be named, not the logging code. Only the file name is looked for, as
    // the path before it depends on how the build names its sources.
    EXPECT_NE(field("CODE_FILE").find("log_test.cpp"), std::string::npos);
    EXPECT_NE(field("CODE_LINE"), "(absent)");
}

TEST_F(LogTest, ACaughtErrorIsLoggedWithItsText) {
    try {
        throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
    } catch (const std::system_error&) {
        // No error is passed, so it has to come from the exception being handled; the call belongs
        // inside a catch block.
        log::caught(testLog, log::Level::warning, "The catalog was not saved", {log::operation("save")});
    }
    ASSERT_EQ(loggedMessages().size(), 1u);
    // Built afresh instead of written out, because the system's wording of an error code differs
    // between platforms.
    const std::string text = std::system_error(std::make_error_code(std::errc::no_space_on_device), "write").what();
    EXPECT_EQ(loggedMessages()[0].fields["ERROR"], text);
    EXPECT_EQ(loggedMessages()[0].fields["MESSAGE"], "The catalog was not saved: " + text + " (OPERATION=save)");

    // A given error the same way; no error, no message.
    log::failure(testLog, log::Level::warning, "Refused", std::make_exception_ptr(NotAStandardException()));
    // A null error adds no message, so the count below stays at 2: the caught error and the
    // refused one.
    log::failure(testLog, log::Level::warning, "Nothing went wrong", nullptr);
    ASSERT_EQ(loggedMessages().size(), 2u);
    EXPECT_EQ(loggedMessages()[1].fields["MESSAGE"], "Refused: an exception that is not a std::exception");
}

TEST_F(LogTest, DisabledDebugAndInfoFormatNothingAndReachNoWriter) {
    int calls = 0;
    const std::exception_ptr error = std::make_exception_ptr(CountingError(calls));
    EXPECT_FALSE(log::enabled(testLog, log::Level::debug));
    EXPECT_FALSE(log::enabled(testLog, log::Level::info));
    EXPECT_TRUE(log::enabled(testLog, log::Level::warning));

    log::debug(testLog, "hidden", {log::error(error)});
    log::info(testLog, "hidden", {log::error(error)});
    log::failure(testLog, log::Level::debug, "hidden", error);
    try {
        // Rethrown only to have an exception in flight, since log::caught is not given one.
        std::rethrow_exception(error);
    } catch (...) {
        log::caught(testLog, log::Level::info, "hidden");
    }
    EXPECT_TRUE(loggedMessages().empty());
    EXPECT_EQ(calls, 0) << "a disabled message asked for the error's text";

    // Another module's domain named does not turn this one on.
    g_setenv("G_MESSAGES_DEBUG", "Quillary.library_store", TRUE);
    log::debug(testLog, "hidden", {log::error(error)});
    EXPECT_TRUE(loggedMessages().empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(LogTest, DebugAndInfoShowWhereGLibShowsThem) {
    int calls = 0;
    const std::exception_ptr error = std::make_exception_ptr(CountingError(calls));
    for (const char* setting : {"Quillary.log_test", "all"}) {
        SCOPED_TRACE(setting);
        loggedMessages().clear();
        // Reset together with the record, so the count of 2 at the end of the loop holds for each
        // setting by itself.
        calls = 0;
        g_setenv("G_MESSAGES_DEBUG", setting, TRUE);
        EXPECT_TRUE(log::enabled(testLog, log::Level::debug));
        log::debug(testLog, "shown", {log::error(error)});
        log::failure(testLog, log::Level::info, "shown", error);
        ASSERT_EQ(loggedMessages().size(), 2u);
        EXPECT_EQ(loggedMessages()[0].level, G_LOG_LEVEL_DEBUG);
        EXPECT_EQ(loggedMessages()[0].fields["PRIORITY"], "7");
        EXPECT_EQ(loggedMessages()[0].fields["MESSAGE"], "shown: counted failure");
        EXPECT_EQ(loggedMessages()[1].level, G_LOG_LEVEL_INFO);
        EXPECT_EQ(loggedMessages()[1].fields["PRIORITY"], "6");
        EXPECT_EQ(calls, 2);  // once for each message
    }

    // With the variable gone, the flag alone has to let the message through.
    g_unsetenv("G_MESSAGES_DEBUG");
    g_log_set_debug_enabled(TRUE);
    loggedMessages().clear();
    log::info(testLog, "shown");
    EXPECT_EQ(loggedMessages().size(), 1u);
}

TEST_F(LogTest, DescribeGivesTheErrorsText) {
    EXPECT_EQ(log::describe(std::make_exception_ptr(std::runtime_error("broken"))), "broken");
    EXPECT_EQ(log::describe(std::make_exception_ptr(NotAStandardException())),
              "an exception that is not a std::exception");
    // A null exception_ptr must not be rethrown to find its text, so it has a text of its own.
    EXPECT_EQ(log::describe(nullptr), "no error");
}

}  // namespace
}  // namespace log_test
}  // namespace quillary
