#include "app/common/cloud_sync/sync_target.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/secrets/testing/keyring_session.h"

namespace quillary::cloud_sync {
namespace {

Json parsed(const char* text) { return json::parse(text); }

TEST(SyncTargetTest, StoredObjectsReadStrictly) {
    struct Case {
        const char* name;
        Json stored;
        SyncTarget expected;
    };
    const SyncTarget none;
    const std::vector<Case> cases = {
        {"a server", parsed(R"({"kind": "server", "url": "https://dav.example.org/ann/Quillary/", "user": "ann"})"),
         SyncTarget::server("https://dav.example.org/ann/Quillary/", "ann")},
        {"a folder", parsed(R"({"kind": "folder", "path": "/home/ann/Sync/Quillary"})"),
         SyncTarget::folderAt("/home/ann/Sync/Quillary")},
        {"none written out", parsed(R"({"kind": "none"})"), none},
        {"an unknown kind", parsed(R"({"kind": "cloud", "path": "/srv/sync"})"), none},
        {"a relative folder", parsed(R"({"kind": "folder", "path": "Sync/Quillary"})"), none},
        {"an empty folder", parsed(R"({"kind": "folder", "path": ""})"), none},
        {"http to a remote host", parsed(R"({"kind": "server", "url": "http://dav.example.org/", "user": "ann"})"),
         none},
        {"http to 127.0.0.1", parsed(R"({"kind": "server", "url": "http://127.0.0.1:8080/dav/", "user": "ann"})"),
         SyncTarget::server("http://127.0.0.1:8080/dav/", "ann")},
        {"http to ::1", parsed(R"({"kind": "server", "url": "http://[::1]:8080/dav/", "user": "ann"})"),
         SyncTarget::server("http://[::1]:8080/dav/", "ann")},
        {"http to localhost", parsed(R"({"kind": "server", "url": "http://localhost/dav/", "user": "ann"})"),
         SyncTarget::server("http://localhost/dav/", "ann")},
        {"a URL with user info",
         parsed(R"({"kind": "server", "url": "https://ann:secret@dav.example.org/", "user": "ann"})"), none},
        {"a URL with a query", parsed(R"({"kind": "server", "url": "https://dav.example.org/?a=1", "user": "ann"})"),
         none},
        {"a URL with a fragment", parsed(R"({"kind": "server", "url": "https://dav.example.org/#top", "user": "ann"})"),
         none},
        {"another scheme", parsed(R"({"kind": "server", "url": "ftp://dav.example.org/", "user": "ann"})"), none},
        {"no host", parsed(R"({"kind": "server", "url": "https:///dav/", "user": "ann"})"), none},
        {"not a URL", parsed(R"({"kind": "server", "url": "dav.example.org", "user": "ann"})"), none},
        {"no user", parsed(R"({"kind": "server", "url": "https://dav.example.org/"})"), none},
        {"an empty user", parsed(R"({"kind": "server", "url": "https://dav.example.org/", "user": ""})"), none},
        {"a number as user", parsed(R"({"kind": "server", "url": "https://dav.example.org/", "user": 7})"), none},
        {"a password in the settings",
         parsed(R"({"kind": "server", "url": "https://dav.example.org/", "user": "ann", "password": "x"})"), none},
        {"a server with a path too",
         parsed(R"({"kind": "server", "url": "https://dav.example.org/", "user": "ann", "path": "/x"})"), none},
        {"a folder path as a list", parsed(R"({"kind": "folder", "path": ["/srv"]})"), none},
        {"a wrong type", parsed(R"(["server", "https://dav.example.org/"])"), none},
        {"a string", Json("server"), none},
        {"no kind", parsed(R"({"path": "/srv/sync"})"), none},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(SyncTarget::fromJSON(entry.stored), entry.expected);
        // A valid target comes back the same through its stored form.
        if (entry.expected.kind != SyncTargetKind::none) {
            EXPECT_EQ(SyncTarget::fromJSON(entry.expected.toJSON()), entry.expected);
        }
    }
    EXPECT_THROW(SyncTarget::folderAt("relative").toJSON(), std::invalid_argument);
    EXPECT_THROW(SyncTarget::server("http://dav.example.org/", "ann").toJSON(), std::invalid_argument);
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

class SyncTargetSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::KeyringSession::start(); }

    test_support::TemporaryFolder folder_{"quillary-sync-target"};
    UserDefaults defaults_{folder_.path() / "settings.json"};
    KeyringSecretStore secrets_{"app.quillary.Quillary.Tests.SyncTarget"};
    SyncTargetSettings settings_{defaults_, secrets_};
};

TEST_F(SyncTargetSettingsTest, ThePasswordLivesInTheKeyringNeverInTheSettingsFile) {
    const std::string password = "correct horse battery staple 7c1e";
    const SyncTarget server = SyncTarget::server("https://dav.example.org/ann/", "ann");
    settings_.setTarget(server, password);

    EXPECT_EQ(settings_.target(), server);
    EXPECT_EQ(settings_.password(), password);
    EXPECT_EQ(secrets_.lookup(server.secretKey()), password);
    const std::string bytes = fileBytes(defaults_.file());
    EXPECT_NE(bytes.find("dav.example.org"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(password), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("correct horse"), std::string::npos) << bytes;

    // The same server again keeps its password unless a new one is given.
    settings_.setTarget(server);
    EXPECT_EQ(settings_.password(), password);
    settings_.setTarget(server, "changed");
    EXPECT_EQ(settings_.password(), "changed");

    // Turning to a folder clears it.
    settings_.setTarget(SyncTarget::folderAt(folder_.path() / "Sync"));
    EXPECT_EQ(settings_.password(), std::nullopt);
    EXPECT_EQ(secrets_.lookup(server.secretKey()), std::nullopt);
    EXPECT_EQ(settings_.target(), SyncTarget::folderAt(folder_.path() / "Sync"));
}

TEST_F(SyncTargetSettingsTest, ANewUserOrURLClearsTheOldSecret) {
    const SyncTarget ann = SyncTarget::server("https://dav.example.org/shared/", "ann");
    const SyncTarget bob = SyncTarget::server("https://dav.example.org/shared/", "bob");
    const SyncTarget moved = SyncTarget::server("https://dav.example.net/shared/", "bob");
    settings_.setTarget(ann, "ann's");
    settings_.setTarget(bob, "bob's");
    EXPECT_EQ(secrets_.lookup(ann.secretKey()), std::nullopt);
    EXPECT_EQ(settings_.password(), "bob's");

    settings_.setTarget(moved, "moved");
    EXPECT_EQ(secrets_.lookup(bob.secretKey()), std::nullopt);
    EXPECT_EQ(settings_.password(), "moved");

    settings_.clearTarget();
    EXPECT_EQ(settings_.target(), SyncTarget());
    EXPECT_EQ(secrets_.lookup(moved.secretKey()), std::nullopt);
    EXPECT_FALSE(defaults_.value(SyncTarget::settingsKey).has_value());
}

TEST_F(SyncTargetSettingsTest, AnInvalidTargetChangesNothing) {
    const SyncTarget server = SyncTarget::server("https://dav.example.org/", "ann");
    settings_.setTarget(server, "kept");
    EXPECT_THROW(settings_.setTarget(SyncTarget::server("http://dav.example.org/", "ann"), "lost"),
                 std::invalid_argument);
    EXPECT_THROW(settings_.setTarget(SyncTarget::folderAt("relative/path")), std::invalid_argument);
    EXPECT_EQ(settings_.target(), server);
    EXPECT_EQ(settings_.password(), "kept");
    settings_.clearTarget();
}

TEST(SyncTargetSettingsChangesTest, APasswordIsThatOfTheTargetAskedAndChangesAreObserved) {
    test_support::TemporaryFolder folder("quillary-sync-target");
    UserDefaults defaults(folder.path() / "settings.json");
    MemorySecretStore secrets;
    SyncTargetSettings settings(defaults, secrets);
    ManualExecutor main;
    int changes = 0;
    Subscription observed = settings.observe(main, [&] { ++changes; });

    const SyncTarget ann = SyncTarget::server("https://dav.example.org/ann/", "ann");
    const SyncTarget bob = SyncTarget::server("https://dav.example.org/bob/", "bob");
    settings.setTarget(ann, "ann's");
    secrets.store(bob.secretKey(), "bob's");
    main.runReady();
    EXPECT_EQ(changes, 1);
    // The target read earlier keeps its own password, whatever the settings name now.
    EXPECT_EQ(settings.password(bob), "bob's");
    EXPECT_EQ(settings.password(ann), "ann's");
    EXPECT_EQ(settings.password(SyncTarget::folderAt("/srv/sync")), std::nullopt);

    settings.setTarget(ann);  // the same target: no change
    main.runReady();
    EXPECT_EQ(changes, 1);
    // A new password for the server already chosen is a change its observers hear of.
    settings.setTarget(ann, "ann's new");
    main.runReady();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(settings.password(), "ann's new");
    settings.setTarget(SyncTarget::folderAt("/srv/sync"));
    main.runReady();
    EXPECT_EQ(changes, 3);
    observed.reset();
    settings.clearTarget();
    settings.setTarget(ann, "again");
    main.runReady();
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace quillary::cloud_sync
