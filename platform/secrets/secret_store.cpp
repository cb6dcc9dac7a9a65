/*
 * Carries out both secret stores: one turns each call into a synchronous libsecret call, the other
 * works on a map behind a mutex. On the keyring path the key's URL and user name become attribute
 * values under a schema that schemaNamed builds once per name and then reuses. A GError coming
 * back ends in throwError, which frees it and leaves by a SecretError of the fitting kind. A
 * lookup that matches nothing is no error on either path and gives nullopt.
 */
#include "platform/secrets/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace quillary {

namespace {

constexpr const char* urlAttribute = "url";
constexpr const char* userAttribute = "user";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// The Secret Service missing from the bus, or no bus at all, versus a call that failed.
[[noreturn]] void throwError(const char* action, GError* raw) {
    // Owned before anything else happens, so the throw below frees it on its way out. Null is
    // allowed: store() also comes here when libsecret returns false without an error, and the
    // message then ends in "unknown failure".
    std::unique_ptr<GError, ErrorFree> error(raw);
    std::string message = std::string(action) + ": " + (error ? error->message : "unknown failure");
    // Told apart by error domain and code, not by the message, whose text may be translated. A
    // null error counts as a failed call.
    const bool missing = error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                   g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                   g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
                                   g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                                   g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED));
    if (missing) throw SecretError::unavailable(message);
    throw SecretError::failed(message);
}

// The schema lives as long as the process; libsecret keeps pointers to its names.
const SecretSchema* schemaNamed(const std::string& name) {
    static std::mutex lock;
    // Inserting into a std::map moves no existing key, so a name pointer handed out earlier stays
    // valid as more schemas are added. The unique_ptr likewise keeps each schema at one address.
    static std::map<std::string, std::unique_ptr<SecretSchema>> schemas;
    // Held until the schema is filled in, so a second thread asking for the same name cannot get a
    // half-built one.
    std::lock_guard guard(lock);
    auto& schema = schemas[name];
    if (!schema) {
        schema = std::make_unique<SecretSchema>();
        // The key of the map holds the name for as long as the schema.
        schema->name = schemas.find(name)->first.c_str();
        // Without the flag that turns name matching off, libsecret compares the schema's name too.
        // That keeps equal URL and user pairs of two schemas apart.
        schema->flags = SECRET_SCHEMA_NONE;
        schema->attributes[0] = {urlAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema->attributes[1] = {userAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        schema->attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    return schema.get();
}

}  // namespace

KeyringSecretStore::KeyringSecretStore(std::string schemaName) : schemaName_(std::move(schemaName)) {}

void KeyringSecretStore::store(const SecretKey& key, const std::string& secret) {
    GError* error = nullptr;
    const std::string label = "Quillary sync: " + key.user + " at " + key.url;
    // The attributes are variadic name and value pairs and need the closing nullptr, or libsecret
    // would read past the last argument.
    const gboolean stored = secret_password_store_sync(schemaNamed(schemaName_), SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), secret.c_str(), nullptr, &error, urlAttribute,
                                                       key.url.c_str(), userAttribute, key.user.c_str(), nullptr);
    if (!stored || error) throwError("The password could not be stored in the keyring", error);
}

std::optional<std::string> KeyringSecretStore::lookup(const SecretKey& key) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schemaNamed(schemaName_), nullptr, &error, urlAttribute,
                                                key.url.c_str(), userAttribute, key.user.c_str(), nullptr);
    // Checked before the null test: a failed call and a search without a match both give a null
    // secret, and only the error tells them apart.
    if (error) throwError("The password could not be read from the keyring", error);
    if (!secret) return std::nullopt;
    // Copied first, because secret_password_free wipes the buffer as well as releasing it.
    std::string value = secret;
    secret_password_free(secret);
    return value;
}

void KeyringSecretStore::clear(const SecretKey& key) {
    GError* error = nullptr;
    // False without an error when nothing matched.
    secret_password_clear_sync(schemaNamed(schemaName_), nullptr, &error, urlAttribute, key.url.c_str(), userAttribute,
                               key.user.c_str(), nullptr);
    if (error) throwError("The password could not be removed from the keyring", error);
}

void MemorySecretStore::store(const SecretKey& key, const std::string& secret) {
    std::lock_guard guard(lock_);
    secrets_.insert_or_assign(key, secret);
}

std::optional<std::string> MemorySecretStore::lookup(const SecretKey& key) {
    std::lock_guard guard(lock_);
    auto found = secrets_.find(key);
    // The copy is made while the lock is held, so a later store or clear cannot touch what the
    // caller gets.
    return found == secrets_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void MemorySecretStore::clear(const SecretKey& key) {
    std::lock_guard guard(lock_);
    secrets_.erase(key);
}

std::map<SecretKey, std::string> MemorySecretStore::secrets() const {
    std::lock_guard guard(lock_);
    return secrets_;
}

}  // namespace quillary
