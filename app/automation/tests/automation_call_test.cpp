// The command line's verbs read into calls, and the service's reading of AddBooks parameters.

#include "app/automation/automation_call.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/automation/automation_service.h"

namespace quillary::automation::call_test {
namespace {

using Strings = std::vector<std::string>;

// Sets only the method and the files. The other fields keep their defaults, so comparing with this
// also checks that the parser filled in no option by itself.
AutomationCall callOf(AutomationMethod method, Strings files = {}) {
    AutomationCall call;
    call.method = method;
    call.files = std::move(files);
    return call;
}

TEST(AutomationVerbs, TheCommandLineIsReadIntoOneCall) {
    struct Case {
        const char* name;
        Strings arguments;
        std::variant<AutomationCall, std::string> expected;
    };
    // The values follow the field order: method, files, title, author, collection, tags and
    // whether to open. Both --tag options end up in the one list, in the order given.
    AutomationCall full{AutomationMethod::addBooks,
                        {"/home/me/a.pdf", "/abs/b.epub", "/home/me/-odd.pdf"},
                        "T",
                        "A",
                        "C",
                        Strings{"x", "y z"},
                        true};
    // Each case expects either a call or an error text. File names are resolved against the folder
    // passed to the parser: "sub/a.pdf" becomes "/home/me/sub/a.pdf", while "/abs/b.epub" stays as
    // it is.
    const Case cases[] = {
        {"every option, both spellings, -- before a name with a dash",
         {"add-books", "--title", "T", "--author=A", "--collection", "C", "--tag", "x", "--tag=y z", "--open", "a.pdf",
          "/abs/b.epub", "--", "-odd.pdf"},
         full},
        {"files only", {"add-books", "sub/a.pdf"}, callOf(AutomationMethod::addBooks, {"/home/me/sub/a.pdf"})},
        {"no files", {"add-books"}, callOf(AutomationMethod::addBooks)},
        {"list tags", {"list-tags"}, callOf(AutomationMethod::listTags)},
        {"list collections", {"list-collections"}, callOf(AutomationMethod::listCollections)},
        {"continue reading", {"continue-reading"}, callOf(AutomationMethod::continueReading)},
        {"unknown option", {"add-books", "--shelf", "x"}, std::string("Unknown option “--shelf”")},
        {"option without value", {"add-books", "a.pdf", "--title"}, std::string("The option “--title” needs a value")},
        {"extra argument", {"list-tags", "now"}, std::string("“now” is not an argument of list-tags")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(parseAutomationVerb(testCase.arguments, "/home/me"), testCase.expected);
    }
    EXPECT_TRUE(isAutomationVerb("list-tags"));
    // The whole word has to match, so a file whose name merely begins with a verb is not taken for
    // one.
    EXPECT_FALSE(isAutomationVerb("list-tags.pdf"));
}

TEST(AutomationVerbs, TheServiceReadsWhatTheCommandLineSendsAndRefusesRelativePaths) {
    const AutomationCall call{AutomationMethod::addBooks, {"/a.pdf"}, "T", "A", "C", Strings{"x"}, true};
    // Sinking the floating reference makes the test its owner, so it has to be released again. The
    // release comes before the result is examined, so the command must hold copies and not point
    // into the variant.
    GVariant* parameters = g_variant_ref_sink(automationParameters(call));
    const auto read = addBooksCommandFromParameters(parameters);
    g_variant_unref(parameters);
    ASSERT_TRUE(std::holds_alternative<AddBooksCommand>(read));
    const AddBooksCommand& command = std::get<AddBooksCommand>(read);
    EXPECT_EQ(command.urls, std::vector<URL>{*URL::fileURL("/a.pdf")});
    EXPECT_EQ(command.metadata.title, "T");
    EXPECT_EQ(command.metadata.author, "A");
    // The call carries a single collection, the import metadata a list, so "C" arrives as a list
    // of one.
    EXPECT_EQ(command.metadata.collections, Strings{"C"});
    EXPECT_EQ(command.metadata.tags, Strings{"x"});
    EXPECT_TRUE(command.opening);

    // A wrong type counts as absent, an unknown key is ignored.
    GVariant* mistyped = g_variant_ref_sink(
        g_variant_new_parsed("(['/a.pdf', '/b.pdf'], {'title': <'T'>, 'author': <42>, 'tags': <'x'>, "
                             "'opening': <'yes'>, 'colour': <'red'>})"));
    const auto loose = addBooksCommandFromParameters(mistyped);
    g_variant_unref(mistyped);
    ASSERT_TRUE(std::holds_alternative<AddBooksCommand>(loose));
    // The title has the right type, yet it is absent as well: two files are given, and a title
    // applies to one file only. Author and tags drop out because of their types.
    EXPECT_EQ(std::get<AddBooksCommand>(loose).metadata, catalog::BookImportMetadata());
    EXPECT_FALSE(std::get<AddBooksCommand>(loose).opening);

    // The empty dictionary needs its type written out, since the parser cannot infer one from
    // "{}". One relative path refuses the whole request, although "/a.pdf" alone would do, and the
    // message names the first path that fails.
    GVariant* relative = g_variant_ref_sink(g_variant_new_parsed("(['/a.pdf', 'b.pdf', ''], @a{sv} {})"));
    EXPECT_EQ(addBooksCommandFromParameters(relative),
              (std::variant<AddBooksCommand, std::string>(
                  std::string("“b.pdf” is not an absolute path. Give each file with its full path."))));
    g_variant_unref(relative);
}

}  // namespace
}  // namespace quillary::automation::call_test
