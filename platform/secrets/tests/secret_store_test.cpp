/*
 * Puts the keyring store and the memory store through one shared test, then checks two things of
 * the keyring alone: that schemas do not see each other's items, and that the secret is not
 * readable in the daemon's files. The keyring tests start the private session before their first
 * store call, since that is what points the process at the test bus. The session is shared by the
 * whole process, so the tests use schema names of their own and clear what they stored.
 */
#include "platform/secrets/secret_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/secrets/testing/keyring_session.h"

namespace quillary {
namespace {

// The same answers from the desktop's keyring and from the memory fake.
template <class Store>
std::unique_ptr<SecretStore> makeStore(const char* schema) {
    // Settled at compile time, so the memory run does not start a daemon. The schema name has no
    // use there.
    if constexpr (std::is_same_v<Store, KeyringSecretStore>) {
        testing::KeyringSession::start();
        return std::make_unique<KeyringSecretStore>(schema);
    } else {
        return std::make_unique<MemorySecretStore>();
    }
}

template <class Store>
class SecretStoreTest : public ::testing::Test {};

using Stores = ::testing::Types<KeyringSecretStore, MemorySecretStore>;
// Makes each TYPED_TEST below run once per type in the list.
TYPED_TEST_SUITE(SecretStoreTest, Stores);

TYPED_TEST(SecretStoreTest, StoresLooksUpReplacesAndClearsByURLAndUser) {
    auto store = makeStore<TypeParam>("app.quillary.Quillary.Tests.Keys");
    const SecretKey ann{"https://dav.example.org/ann/", "ann"};
    // Shares the URL with ann, while otherServer shares the user name. A store that matched on one
    // attribute alone would mix them up: by user name only, "elsewhere" would replace "first
    // secret".
    const SecretKey bob{"https://dav.example.org/ann/", "bob"};
    const SecretKey otherServer{"https://dav.example.org/bob/", "ann"};

    EXPECT_EQ(store->lookup(ann), std::nullopt);
    store->store(ann, "first secret");
    store->store(bob, "bob's");
    store->store(otherServer, "elsewhere");
    EXPECT_EQ(store->lookup(ann), "first secret");
    EXPECT_EQ(store->lookup(bob), "bob's");
    EXPECT_EQ(store->lookup(otherServer), "elsewhere");

    // A second store replaces; odd bytes survive the trip.
    store->store(ann, "p\xC3\xA4ss w\"ord\\\n\t");
    // The text holds a two-byte UTF-8 letter, a quote, a backslash, a newline and a tab, which a
    // store with faulty escaping would change.
    EXPECT_EQ(store->lookup(ann), "p\xC3\xA4ss w\"ord\\\n\t");

    store->clear(ann);
    EXPECT_EQ(store->lookup(ann), std::nullopt);
    EXPECT_EQ(store->lookup(bob), "bob's");
    EXPECT_EQ(store->lookup(otherServer), "elsewhere");
    // Clearing what is not there is no failure.
    EXPECT_NO_THROW(store->clear(ann));
    store->clear(bob);
    store->clear(otherServer);
    EXPECT_EQ(store->lookup(bob), std::nullopt);
}

TEST(KeyringSecretStoreTest, SchemasKeepTheirSecretsApart) {
    testing::KeyringSession::start();
    KeyringSecretStore quillary("app.quillary.Quillary.Tests.One");
    KeyringSecretStore other("app.quillary.Quillary.Tests.Two");
    const SecretKey key{"https://dav.example.org/", "ann"};
    quillary.store(key, "ours");
    EXPECT_EQ(other.lookup(key), std::nullopt);
    // Uses the very same key, so the next lookup shows that clear, too, stays within its schema.
    other.clear(key);
    EXPECT_EQ(quillary.lookup(key), "ours");
    quillary.clear(key);
}

TEST(KeyringSecretStoreTest, TheSecretIsNotInTheKeyringFilesAsText) {
    const testing::KeyringSession& session = testing::KeyringSession::start();
    KeyringSecretStore store("app.quillary.Quillary.Tests.Files");
    const SecretKey key{"https://dav.example.org/files/", "ann"};
    const std::string secret = "a-very-recognisable-secret-2f9c";
    store.store(key, secret);
    // Runs while the item is still stored; clearing it first would leave nothing to find and prove
    // nothing.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(session.home())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    }
    store.clear(key);
}

}  // namespace
}  // namespace quillary
