// The automation's routes as real processes on the test's own session bus: `gdbus call` on the
// running instance's interface, `quillary add-books`, `list-tags` and `list-collections` from a
// second process, and a verb with no instance running, which serves itself and ends.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/automation/agent_instructions.h"
#include "app/automation/tests/support/test_pdf.h"
#include "app/shell/tests/support/process_bus.h"
#include "base/testing/corpus.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::automation::process_test {
namespace {

class AutomationProcessTest : public shell::testing::ProcessBusFixture {
protected:
    std::string file(const std::string& name) const { return (files_ / name).string(); }
    void writeBroken(const std::string& name) { std::ofstream(files_ / name, std::ios::binary) << "no PDF here"; }
    Finished gdbus(const std::string& method, std::vector<std::string> arguments) {
        std::vector<std::string> argv{"gdbus",
                                      "call",
                                      "--session",
                                      "--dest",
                                      "app.quillary.Quillary",
                                      "--object-path",
                                      "/app/quillary/Quillary",
                                      "--method",
                                      "app.quillary.Quillary.Automation." + method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return finish(start(argv));
    }
    static std::string failedError(const std::string& text) {
        return "Error: GDBus.Error:app.quillary.Quillary.Error.Failed: " + text + "\n";
    }
};

TEST_F(AutomationProcessTest, TheRunningInstanceAnswersGDBusAndTheVerbsOfASecondProcess) {
    testing::writeTitledPDF(files_ / "a.pdf", "Alpha");
    testing::writeTitledPDF(files_ / "b.pdf", "Beta");
    testing::writeTitledPDF(files_ / "c.pdf", "Gamma");
    writeBroken("broken.pdf");
    const Started instance = quillary({});
    ASSERT_TRUE(waitForInstance());

    const Finished added =
        gdbus("AddBooks", {"['" + file("a.pdf") + "', '" + file("b.pdf") + "']",
                           "{'author': <'Ada Lovelace'>, 'collection': <'Research'>, 'tags': <['To Read', 'AI']>}"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "(['Alpha', 'Beta'],)\n");

    const Finished relative = gdbus("AddBooks", {"['a.pdf']", "{}"});
    EXPECT_EQ(relative.status, 1);
    EXPECT_EQ(relative.err, failedError("“a.pdf” is not an absolute path. Give each file with its full path."));
    const Finished failing = gdbus("AddBooks", {"['" + file("broken.pdf") + "']", "{}"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err, failedError("This file could not be added:\nbroken.pdf\n"
                                       "Check that the file is readable, valid and not password protected."));
    const Finished none = gdbus("AddBooks", {"@as []", "{}"});
    EXPECT_EQ(none.err, failedError("No usable files were given."));

    EXPECT_EQ(gdbus("ListTags", {}).out, "(['AI', 'To Read'],)\n");
    EXPECT_EQ(gdbus("ListCollections", {}).out, "(['Research'],)\n");

    // The verbs from a second process: relative paths are the caller's.
    const Finished verbAdd = run({"add-books", "--title", "Chosen", "--tag", "Later", "c.pdf"});
    EXPECT_EQ(verbAdd.status, 0) << verbAdd.err;
    EXPECT_EQ(verbAdd.out, "Chosen\n");
    const Finished tags = run({"list-tags"});
    EXPECT_EQ(tags.status, 0) << tags.err;
    EXPECT_EQ(tags.out, "AI\nLater\nTo Read\n");
    const Finished collections = run({"list-collections"});
    EXPECT_EQ(collections.status, 0) << collections.err;
    EXPECT_EQ(collections.out, "Research\n");
    const Finished verbFailing = run({"add-books", "broken.pdf"});
    EXPECT_EQ(verbFailing.status, 1);
    EXPECT_EQ(verbFailing.out, "");
    EXPECT_EQ(verbFailing.err,
              "This file could not be added:\nbroken.pdf\n"
              "Check that the file is readable, valid and not password protected.\n");
    const Finished unreadable = run({"add-books", "--shelf", "x", "a.pdf"});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_TRUE(unreadable.err.starts_with("quillary: Unknown option “--shelf”\nUsage:\n")) << unreadable.err;

    ASSERT_TRUE(quitInstance());
    const Finished ended = finish(instance);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err.find("WARNING"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("CRITICAL"), std::string::npos) << ended.err;
}

TEST_F(AutomationProcessTest, WithNoInstanceAVerbServesItselfEndsAndTwoAtOnceBothAnswer) {
    testing::writeTitledPDF(files_ / "a.pdf", "Alpha");
    const Finished empty = run({"list-tags"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_FALSE(instanceOwnsName());

    const Finished added = run({"add-books", "--collection", "Shelf", "--tag", "One", "a.pdf"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Alpha\n");
    EXPECT_FALSE(instanceOwnsName());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const Started tags = quillary({"list-tags"});
        const Started collections = quillary({"list-collections"});
        const Started again = quillary({"list-tags"});
        const Finished tagsDone = finish(tags);
        const Finished collectionsDone = finish(collections);
        const Finished againDone = finish(again);
        EXPECT_EQ(tagsDone.status, 0) << tagsDone.err;
        EXPECT_EQ(tagsDone.out, "One\n");
        EXPECT_EQ(collectionsDone.status, 0) << collectionsDone.err;
        EXPECT_EQ(collectionsDone.out, "Shelf\n");
        EXPECT_EQ(againDone.status, 0) << againDone.err;
        EXPECT_EQ(againDone.out, "One\n");
        for (const Finished* done : {&tagsDone, &collectionsDone, &againDone}) {
            EXPECT_EQ(done->err.find("WARNING"), std::string::npos) << done->err;
            EXPECT_EQ(done->err.find("CRITICAL"), std::string::npos) << done->err;
        }
    }
    EXPECT_FALSE(instanceOwnsName());
}

TEST_F(AutomationProcessTest, ContinueReadingWithNoInstanceOpensItsWindowAndGoesOnAsTheApplication) {
    const Started reading = quillary({"continue-reading"});
    ASSERT_TRUE(waitForInstance());
    // The library window comes once the library has loaded and 0.4 s have passed.
    std::size_t windows = 0;
    for (int look = 0; look < 300 && windows == 0; ++look) {
        windows = shell::testing::exportedWindows(connection_).size();
        if (windows == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(windows, 1u);
    // Asked again of the running instance: it answers, and the window it has stays the one.
    const Finished again = run({"continue-reading"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(shell::testing::exportedWindows(connection_).size(), 1u);
    ASSERT_TRUE(quitInstance());
    const Finished ended = finish(reading);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err.find("WARNING"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("CRITICAL"), std::string::npos) << ended.err;
}

// The lines of the agent instructions.
std::vector<std::string> instructionLines() {
    std::vector<std::string> lines;
    std::string text(agentInstructions);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

TEST_F(AutomationProcessTest, EachCommandOfTheAgentInstructionsRunAsWrittenSucceeds) {
    const std::optional<std::filesystem::path> epubs = test_support::corpusFolder("epub/w3c-epub-tests");
    if (!epubs) GTEST_SKIP() << "no public corpus beside the checkout";
    const std::vector<std::string> lines = instructionLines();
    ASSERT_EQ(lines.size(), 43u);
    // The commands: the shell blocks' lines, the several-files example and the package's.
    std::vector<std::string> commands;
    bool inShell = false;
    for (const std::string& line : lines) {
        if (line == "```sh") {
            inShell = true;
        } else if (line == "```") {
            inShell = false;
        } else if (inShell) {
            commands.push_back(line);
        }
    }
    const std::regex quoted("`(quillary [^`]*)`");
    for (const std::string& line : lines) {
        for (std::sregex_iterator match(line.begin(), line.end(), quoted), end; match != end; ++match)
            commands.push_back((*match)[1]);
    }
    ASSERT_EQ(commands.size(), 5u);

    // The fixture paths: the home folder's files and the package, made from the text's manifest.
    const std::string home = files_.string() + "/";
    testing::writeTitledPDF(files_ / "Downloads" / "paper.pdf", "Downloaded Paper");
    testing::writeTitledPDF(files_ / "a.pdf", "Alpha");
    std::filesystem::copy_file(*epubs / "cnt-xhtml-support.epub", files_ / "b.epub");
    const std::filesystem::path package = files_ / "books.quillaryimport";
    testing::writeTitledPDF(package / "paper.pdf", "Packaged Paper");
    {
        std::ofstream manifest(package / "manifest.json", std::ios::binary);
        for (std::size_t i = 29; i <= 36; ++i) manifest << lines[i] << "\n";
    }
    const Started instance = quillary({});
    ASSERT_TRUE(waitForInstance());

    const std::string programFolder = std::filesystem::path(QUILLARY_EXECUTABLE).parent_path().string();
    const auto runAsWritten = [&](const std::string& command) {
        std::string line = replaced(replaced(command, "/home/me/", home), "/path/", home);
        return finish(start({"/bin/sh", "-c", "PATH=\"" + programFolder + ":$PATH\" " + line}));
    };
    const Finished added = runAsWritten(commands[0]);
    EXPECT_EQ(added.status, 0) << commands[0] << "\n" << added.err;
    EXPECT_EQ(added.out, "Attention Is All You Need\n");
    const Finished tags = runAsWritten(commands[1]);
    EXPECT_EQ(tags.status, 0) << tags.err;
    EXPECT_EQ(tags.out, "AI\nTo Read\n");
    const Finished collections = runAsWritten(commands[2]);
    EXPECT_EQ(collections.status, 0) << collections.err;
    EXPECT_EQ(collections.out, "Research\n");
    const Finished several = runAsWritten(commands[3]);
    EXPECT_EQ(several.status, 0) << commands[3] << "\n" << several.err;
    EXPECT_TRUE(several.out.starts_with("Alpha\n")) << several.out;
    EXPECT_EQ(std::count(several.out.begin(), several.out.end(), '\n'), 2) << several.out;
    const Finished packaged = runAsWritten(commands[4]);
    EXPECT_EQ(packaged.status, 0) << commands[4] << "\n" << packaged.err;

    // The package's book arrives through the import queue: four books, two of them the paper.
    const auto storedBooks = [&] {
        try {
            return catalog::CatalogDatabase(data_ / "Quillary").load().books.size();
        } catch (const std::exception&) {
            return std::size_t(0);
        }
    };
    for (int look = 0; look < 600 && storedBooks() < 4; ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(storedBooks(), 4u);
    ASSERT_TRUE(quitInstance());
    const Finished ended = finish(instance);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err.find("CRITICAL"), std::string::npos) << ended.err;
    const catalog::Catalog library = catalog::CatalogDatabase(data_ / "Quillary").load();
    int papers = 0;
    for (const catalog::Book& book : library.books) papers += book.title == "Attention Is All You Need";
    EXPECT_EQ(papers, 2);
}

}  // namespace
}  // namespace quillary::automation::process_test
