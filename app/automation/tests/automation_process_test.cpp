// The automation's routes as real processes on the test's own session bus: `gdbus call` on the
// running instance's interface, `quillary add-books`, `list-tags` and `list-collections` from a
// second process, and a verb with no instance running, which serves itself and ends.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/automation/tests/support/process_bus.h"
#include "app/automation/tests/support/test_pdf.h"

namespace quillary::automation::process_test {
namespace {

class AutomationProcessTest : public testing::ProcessBusFixture {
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

}  // namespace
}  // namespace quillary::automation::process_test
