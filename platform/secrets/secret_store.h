#pragma once

// Passwords kept outside the settings file, each under the attributes of the server it opens: its
// URL and the user name. KeyringSecretStore keeps them in the desktop's keyring through the
// Secret Service (libsecret), under a schema named after the application id; MemorySecretStore
// keeps them in memory, for tests and for runs without a keyring.
//
// The keyring's calls go over D-Bus and may wait for the keyring's daemon (or its unlock prompt):
// call them from a worker, never from the main thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillary {

class SecretError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t {
        unavailable,  // no Secret Service on the session bus, or no session bus
        failed,       // the service refused or failed the call (a locked keyring, a dismissed prompt…)
    };

    SecretError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    static SecretError unavailable(const std::string& message) { return {Kind::unavailable, message}; }
    static SecretError failed(const std::string& message) { return {Kind::failed, message}; }

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Which secret: the server's URL and the user name, compared byte for byte.
struct SecretKey {
    std::string url;
    std::string user;

    friend auto operator<=>(const SecretKey&, const SecretKey&) = default;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Stores or replaces the secret of the key. Throws SecretError.
    virtual void store(const SecretKey& key, const std::string& secret) = 0;
    // The key's secret; nullopt when none is stored. Throws SecretError.
    virtual std::optional<std::string> lookup(const SecretKey& key) = 0;
    // Removes the key's secret; nothing when none is stored. Throws SecretError.
    virtual void clear(const SecretKey& key) = 0;
};

class KeyringSecretStore final : public SecretStore {
public:
    // `schemaName` is the application id ("app.quillary.Quillary"); items of other schemas, or of
    // other attribute values, are never touched.
    explicit KeyringSecretStore(std::string schemaName);

    void store(const SecretKey& key, const std::string& secret) override;
    std::optional<std::string> lookup(const SecretKey& key) override;
    void clear(const SecretKey& key) override;

    const std::string& schemaName() const { return schemaName_; }

private:
    std::string schemaName_;
};

// Thread-safe.
class MemorySecretStore final : public SecretStore {
public:
    void store(const SecretKey& key, const std::string& secret) override;
    std::optional<std::string> lookup(const SecretKey& key) override;
    void clear(const SecretKey& key) override;

    // The secrets held now, for tests.
    std::map<SecretKey, std::string> secrets() const;

private:
    mutable std::mutex lock_;
    std::map<SecretKey, std::string> secrets_;
};

}  // namespace quillary
