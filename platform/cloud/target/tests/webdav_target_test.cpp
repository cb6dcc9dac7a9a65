// What only a WebDAV target does: the server's own refusals (from the real Apache), faults it
// may give (from a proxy between the transport and Apache), the URLs it is reached at, the
// metered network, and the poll that stands in for pushes.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/files.h"
#include "base/step_hook.h"
#include "platform/cloud/target/target_layout.h"
#include "platform/cloud/target/testing/fault_proxy.h"
#include "platform/cloud/target/tests/target_sites.h"

namespace quillary::cloud::target::webdav_target_test {
namespace {

using test_sites::Devices;
using test_sites::WebDavSite;
using testing::ApacheServer;
using testing::FaultProxy;
using testing::PlannedFault;
namespace fs = std::filesystem;

const ZoneID shelf{"Shelf"};

Record shelfNote(const std::string& name, std::string text) {
    Record record("Note", RecordID{name, shelf});
    record.set("text", std::move(text));
    return record;
}

// Fixture with two ways to one Apache site: at() takes any URL, usually the server's own, and
// throughProxy() goes by way of the proxy, where a test can plan faults and count requests. The
// proxy needs the server's port, so site_ is declared before proxy_.
class WebDavTarget : public ::testing::Test {
protected:
    WebDavTarget() : proxy_(site_.server().port()) {}

    // Every device made here has a transport of its own but shares the executor in devices_; the
    // id tells the devices of one test apart.
    std::unique_ptr<TargetContainer> at(const std::string& url, const std::string& id, WebDavOptions options = {},
                                        const std::string& password = ApacheServer::password) {
        return devices_.device(std::make_unique<WebDavTransport>(url, ApacheServer::user, password, std::move(options)),
                               id);
    }
    std::unique_ptr<TargetContainer> throughProxy(WebDavOptions options = {}) {
        return at(proxy_.url(site_.path()), "proxied", std::move(options));
    }
    // A failed ASSERT returns from this helper only, not from the test that called it.
    void makeShelf(TargetContainer& device) {
        auto made = devices_.wait(device.privateCloudDatabase().modifyRecordZones({RecordZone{shelf}}, {}));
        ASSERT_TRUE(made.saveResults.at(shelf).succeeded());
    }

    Devices devices_;
    WebDavSite site_;
    FaultProxy proxy_;
};

// accountStatus answers the refusal as a state, while the calls that need the account fail, reads
// and writes alike, with the same code.
TEST_F(WebDavTarget, AWrongPasswordIsNoAccount) {
    auto device = at(site_.url(), "refused", {}, "not the password");
    EXPECT_EQ(devices_.wait(device->accountStatus()), AccountStatus::noAccount);
    EXPECT_EQ(devices_.failure(device->userRecordID()).code(), 9);
    EXPECT_EQ(devices_.failure(device->privateCloudDatabase().allRecordZones()).code(), 9);
    EXPECT_EQ(devices_.failure(device->privateCloudDatabase().modifyRecordZones({RecordZone{shelf}}, {})).code(), 9);
}

// The URL names a folder below the site that does not exist. It is this device's root, and a root
// is reported as missing, not created.
TEST_F(WebDavTarget, AMissingFolderOnTheServerIsNeverMade) {
    auto device = at(site_.url() + "not-there/", "lost");
    EXPECT_EQ(devices_.failure(device->userRecordID()).code(), 5);
    EXPECT_FALSE(fs::exists(site_.folder() / "not-there"));
}

TEST_F(WebDavTarget, ARequestTooLargeForTheServerIsLimitExceeded) {
    // /small/ takes request bodies of at most 4 KiB.
    fs::path folder = site_.server().smallFolder() / site_.folder().filename();
    fs::create_directories(folder);
    site_.server().giveToServer(folder);
    auto device = at(site_.server().smallURL() + folder.filename().string() + "/", "small");
    makeShelf(*device);
    EXPECT_TRUE(devices_.wait(device->privateCloudDatabase().save(shelfNote("fits", "short"))).changeTag);
    // 8192 characters of text alone are twice the 4096 bytes allowed, whatever the rest of the
    // record adds.
    CloudError refused =
        devices_.failure(device->privateCloudDatabase().save(shelfNote("large", std::string(8192, 'x'))));
    EXPECT_EQ(refused.code(), 27);
    // The test made this folder itself under smallFolder(), so it also removes it.
    fs::remove_all(folder);
}

TEST_F(WebDavTarget, FaultsOfTheServerMapToTheirCodes) {
    auto device = throughProxy();
    makeShelf(*device);
    // One planned answer of the server and what the CloudError must carry for it. A Retry-After of
    // "120" is expected as 120.0 seconds, and no header as no value.
    struct Case {
        unsigned status;
        std::vector<std::pair<std::string, std::string>> headers;
        int code;
        std::optional<double> retryAfter;
    };
    const Case cases[] = {
        {500, {}, 6, std::nullopt},
        {502, {}, 6, std::nullopt},
        {503, {{"Retry-After", "120"}}, 6, 120.0},
        {429, {{"Retry-After", "7"}}, 7, 7.0},
        {507, {}, 25, std::nullopt},
        {413, {}, 27, std::nullopt},
        {403, {}, 9, std::nullopt},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A name for each round (n1, n2 and so on) ties the planned fault to that round's PUT,
        // here /records/n1.json first.
        std::string name = "n" + std::to_string(++round);
        proxy_.plan(PlannedFault{"PUT", "/records/" + name + ".json", c.status, c.headers, false});
        CloudError failed = devices_.failure(device->privateCloudDatabase().save(shelfNote(name, "x")));
        EXPECT_EQ(failed.code(), c.code);
        EXPECT_EQ(failed.retryAfterSeconds(), c.retryAfter);
        // No fault pending means the proxy did use it, so the failure above came from the planned
        // answer.
        EXPECT_EQ(proxy_.faultsPending(), 0u);
        // Nothing is left broken: the same save goes through afterwards.
        EXPECT_TRUE(devices_.wait(device->privateCloudDatabase().save(shelfNote(name, "x"))).changeTag);
    }
}

TEST_F(WebDavTarget, AnAnswerStalledPastTheTimeoutIsANetworkFailure) {
    WebDavOptions options;
    // One second keeps the test short, as the stalled request has to run into the timeout for
    // real.
    options.timeout = std::chrono::seconds(1);
    auto device = throughProxy(options);
    makeShelf(*device);
    // The last field set to true makes the proxy stall instead of answering with a status. The
    // fault is spent on one request, so the same call made again below gets its answer.
    proxy_.plan(PlannedFault{"PROPFIND", "", 0, {}, true});
    EXPECT_EQ(devices_.failure(device->privateCloudDatabase().zoneChanges(shelf, std::nullopt, 10)).code(), 4);
    EXPECT_TRUE(
        devices_.wait(device->privateCloudDatabase().zoneChanges(shelf, std::nullopt, 10)).modifiedRecords.empty());
}

TEST_F(WebDavTarget, ARedirectToAnotherHostIsRefusedAndOneWithinTheServerFollowed) {
    auto device = throughProxy();
    makeShelf(*device);
    proxy_.plan(
        PlannedFault{"PUT", "/records/away.json", 302, {{"Location", "http://example.invalid/dav/away.json"}}, false});
    // The refusal is an error of the save itself; the redirect is not passed over as a success.
    EXPECT_EQ(devices_.failure(device->privateCloudDatabase().save(shelfNote("away", "x"))).code(), 5);
    // The same server on another port is another host too.
    proxy_.plan(
        PlannedFault{"PUT",
                     "/records/port.json",
                     307,
                     {{"Location", site_.url() + "org.quillary.tests/Development/zones/Shelf/records/port.json"}},
                     false});
    // site_.url() has Apache's own port, while this device was set up with the proxy's. Both lead
    // to the same files, yet the address differs and that decides.
    EXPECT_EQ(devices_.failure(device->privateCloudDatabase().save(shelfNote("port", "x"))).code(), 5);

    // Built from the proxy's URL, so host and port are those the device already uses.
    std::string same = proxy_.url(site_.path() + "org.quillary.tests/Development/zones/Shelf/records/moved.json");
    proxy_.plan(PlannedFault{"PUT", "/records/here.json", 307, {{"Location", same}}, false});
    EXPECT_TRUE(devices_.wait(device->privateCloudDatabase().save(shelfNote("here", "x"))).changeTag);
    // The file at the new place shows that the PUT was repeated there with its body, not merely
    // that some answer counted as success.
    EXPECT_TRUE(fs::exists(site_.targetFolder() / "zones" / "Shelf" / "records" / "moved.json"));
}

TEST_F(WebDavTarget, NoServerIsANetworkFailureAndNoHostNoNetwork) {
    // A proxy is started only to obtain a port and is then deleted, which leaves an address where
    // connections are refused.
    FaultProxy* nobody = new FaultProxy(site_.server().port());
    std::string closed = nobody->url("/dav/");
    delete nobody;  // nothing listens there now
    auto refused = at(closed, "refused");
    // A server that does not answer says nothing about the account, so the status is temporary and
    // not noAccount.
    EXPECT_EQ(devices_.wait(refused->accountStatus()), AccountStatus::temporarilyUnavailable);
    EXPECT_EQ(devices_.failure(refused->privateCloudDatabase().zoneChanges(shelf, std::nullopt, 10)).code(), 4);

    // Names under .invalid are reserved and never resolve, so this fails at the lookup, before any
    // connection, and has another code than the refused connection above.
    auto nowhere = at("https://nonexistent.invalid/dav/", "nowhere");
    EXPECT_EQ(devices_.failure(nowhere->userRecordID()).code(), 3);
}

TEST(WebDavURLs, PlainHTTPIsOnlyForThisMachine) {
    // Refused by the constructor, before any request: plain HTTP to other machines (a private
    // address counts as one), another scheme, no scheme, a query, a user in the URL, and no host.
    for (const char* url : {"http://example.org/dav/", "http://10.0.0.1/dav/", "ftp://127.0.0.1/dav/", "dav/",
                            "http://127.0.0.1/dav/?q=1", "https://user@example.org/dav/", "https:///dav/"}) {
        try {
            WebDavTransport transport(url, "u", "p");
            ADD_FAILURE() << url << " was taken";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.code(), 5) << url;
        }
    }
    // Plain HTTP is accepted for this machine by IPv4 address, by name and by IPv6 address, and
    // HTTPS for any host. The slash at the end may be missing.
    for (const char* url :
         {"http://127.0.0.1:8080/dav/", "http://localhost/", "http://[::1]/dav", "https://example.org/dav/"})
        EXPECT_NO_THROW(WebDavTransport(url, "u", "p")) << url;
}

TEST_F(WebDavTarget, AMeteredNetworkStopsAFetchThatMayNotUseIt) {
    WebDavOptions options;
    // Always metered, for the whole test. The zone and the record are still saved, as only the
    // fetch says whether it may use such a network.
    options.isMetered = [] { return true; };
    auto device = throughProxy(options);
    makeShelf(*device);
    test_support::TemporaryFolder files("quillary-metered");
    Record chunk("Chunk", RecordID{"chunk", shelf});
    chunk.set("bytes", Asset{files.write("chunk.bin", "chunk bytes")});
    devices_.wait(device->privateCloudDatabase().save(chunk));

    // Counted after the saves, so any request made by the refused fetch would show as a
    // difference.
    std::size_t before = proxy_.requests().size();
    EXPECT_EQ(devices_.failure(device->privateCloudDatabase().record(chunk.recordID, false)).code(), 3);
    EXPECT_EQ(proxy_.requests().size(), before);  // refused before asking
    Record fetched = devices_.wait(device->privateCloudDatabase().record(chunk.recordID, true));
    EXPECT_EQ(files::readTextFile(fetched.get<Asset>("bytes")->file), "chunk bytes");
}

TEST_F(WebDavTarget, AnotherIdentityIsAnAccountChange) {
    auto device = at(site_.url(), "watcher");
    int changes = 0;
    Subscription watching = device->onAccountChanged([&] { ++changes; });
    // This first look makes the identity known to the device; the next one finds the same identity
    // and must not report a change.
    EXPECT_EQ(devices_.wait(device->accountStatus()), AccountStatus::available);
    RecordID before = devices_.wait(device->userRecordID());
    EXPECT_EQ(devices_.wait(device->accountStatus()), AccountStatus::available);
    devices_.executor.runReady();
    EXPECT_EQ(changes, 0);

    // Someone erased the target and another device made it anew.
    fs::remove(site_.targetFolder() / "identity.json");
    // Asking for the user record makes a new identity where none is. The watcher does not hear of
    // it until it looks again.
    auto other = at(site_.url(), "other");
    RecordID after = devices_.wait(other->userRecordID());
    EXPECT_NE(after, before);
    EXPECT_EQ(devices_.wait(device->accountStatus()), AccountStatus::available);
    // Lets handlers that are queued on the executor run before they are counted.
    devices_.executor.runReady();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(devices_.wait(device->userRecordID()), after);
}

// At namespace level because the hook is a plain function and cannot capture a test's variables.
// Tests that use it set it to zero first and remove the hook at their end.
std::atomic<int> pollsEnded{0};
void countPolls(TargetPollStep) { ++pollsEnded; }

TEST_F(WebDavTarget, APollOfTheLogsStandsInForPushes) {
    pollsEnded = 0;
    test_hooks::setStepHook<TargetPollStep>(&countPolls);
    auto watcher = at(site_.url(), "watcher");
    auto writer = at(site_.url(), "writer");
    makeShelf(*writer);
    int pushes = 0;
    Subscription pushed = watcher->onRemoteNotification([&](const RemoteNotification&) { ++pushes; });
    DatabaseSubscription subscription{"library-changes", DatabaseSubscription::Kind::database, true};
    devices_.wait(watcher->privateCloudDatabase().saveSubscription(subscription));
    // Runs one poll to its end: note the count, move the clock, wait until the count has grown,
    // then let the notifications it queued reach their handlers. Without the last step the pushes
    // could be counted too early.
    auto poll = [&](std::chrono::seconds after) {
        int before = pollsEnded;
        devices_.executor.runReady();  // the poll is asleep before the clock moves
        devices_.executor.advance(after);
        devices_.executor.runUntil([&] { return pollsEnded > before; });
        devices_.executor.runReady();
    };

    // The first look was taken before the subscription was answered: a write after it (the
    // watcher's next fetch may have come before) is a push at the next poll.
    devices_.wait(writer->privateCloudDatabase().save(shelfNote("first", "x")));
    poll(TargetContainer::pollInterval);
    EXPECT_EQ(pushes, 1);
    poll(TargetContainer::pollInterval);
    EXPECT_EQ(pushes, 1);  // nothing new
    devices_.wait(writer->privateCloudDatabase().save(shelfNote("second", "x")));
    poll(TargetContainer::pollInterval);
    EXPECT_EQ(pushes, 2);
    // The watcher's own save is in the logs as well, but must not come back to it as a push.
    devices_.wait(watcher->privateCloudDatabase().save(shelfNote("own", "x")));
    poll(TargetContainer::pollInterval);
    EXPECT_EQ(pushes, 2);
    // A zone made since the first look.
    const ZoneID desk{"Desk"};
    ASSERT_TRUE(devices_.wait(writer->privateCloudDatabase().modifyRecordZones({RecordZone{desk}}, {}))
                    .saveResults.at(desk)
                    .succeeded());
    Record note("Note", RecordID{"on-desk", desk});
    note.set("text", std::string("x"));
    devices_.wait(writer->privateCloudDatabase().save(note));
    poll(TargetContainer::pollInterval);
    EXPECT_EQ(pushes, 3);

    // No window active: the poll waits twice as long each time.
    watcher->setActive(false);
    // The wait already begun is still one interval long; the one after this poll is two.
    poll(TargetContainer::pollInterval);
    devices_.executor.advance(TargetContainer::pollInterval);
    EXPECT_EQ(devices_.executor.pendingTimers(), 1u);  // still waiting
    // The second interval completes the doubled wait. Six polls were awaited through the helper
    // before, so this one is the seventh.
    devices_.executor.advance(TargetContainer::pollInterval);
    devices_.executor.runUntil([&] { return pollsEnded >= 7; });
    // Active again: back to a minute at once.
    devices_.wait(writer->privateCloudDatabase().save(shelfNote("third", "x")));
    // The wait running now would be longer still, so a poll after a single interval shows that
    // activating cuts it short.
    watcher->setActive(true);
    poll(TargetContainer::pollInterval);
    EXPECT_EQ(pushes, 4);
    // The hook would otherwise stay set for the tests that follow.
    test_hooks::setStepHook<TargetPollStep>(nullptr);
}

TEST_F(WebDavTarget, AFailedLookIsMadeUpByAPushAtTheNextOne) {
    pollsEnded = 0;
    test_hooks::setStepHook<TargetPollStep>(&countPolls);
    auto watcher = throughProxy();
    // The writer goes straight to Apache, so its requests cannot use up the fault planned for the
    // watcher.
    auto writer = at(site_.url(), "writer");
    makeShelf(*writer);
    int pushes = 0;
    Subscription pushed = watcher->onRemoteNotification([&](const RemoteNotification&) { ++pushes; });
    // The first look fails: what was written until the next look may not be in any look.
    proxy_.plan(PlannedFault{"PROPFIND", "/zones/", 503, {}, false});
    DatabaseSubscription subscription{"library-changes", DatabaseSubscription::Kind::database, true};
    // Subscribing succeeds although the look made with it fails; the check below shows that the
    // fault was spent by then.
    devices_.wait(watcher->privateCloudDatabase().saveSubscription(subscription));
    EXPECT_EQ(proxy_.faultsPending(), 0u);
    devices_.wait(writer->privateCloudDatabase().save(shelfNote("unseen", "x")));
    devices_.executor.runReady();
    devices_.executor.advance(TargetContainer::pollInterval);
    devices_.executor.runUntil([&] { return pollsEnded >= 1; });
    devices_.executor.runReady();
    // With no earlier look to compare with, the poll cannot tell what is new, so it must push once
    // instead of taking the present state as already known.
    EXPECT_EQ(pushes, 1);
    test_hooks::setStepHook<TargetPollStep>(nullptr);
}

}  // namespace
}  // namespace quillary::cloud::target::webdav_target_test
