#pragma once

// The listing's settings: user defaults shared by every library window. A listing field of type
// ListingSetting reads like its value; assigning writes the setting (only when it differs) and
// tells every other listing, which reads it again. A setting that follows its key also tells
// them when anyone else writes it (the settings form, another thread). Main thread only.

#include <cstdint>
#include <string>
#include <utility>

#include "base/async/executor.h"
#include "base/async/property.h"
#include "platform/settings/user_defaults.h"

namespace quillary::shell {

// Rises after any listing setting was written; each listing then reads its settings again.
Property<std::uint64_t>& listingSettingsChanges();

// The stored value of a Bool setting; `fallback` when absent or not a Bool.
bool readListingSetting(const UserDefaults& defaults, const std::string& key, bool fallback);
// The stored value of a number setting; `fallback` when absent, not a number or not finite.
double readListingSetting(const UserDefaults& defaults, const std::string& key, double fallback);

template <class T>
class ListingSetting {
public:
    ListingSetting(UserDefaults& defaults, std::string key, T fallback)
        : defaults_(&defaults), key_(std::move(key)), fallback_(fallback),
          value_(readListingSetting(defaults, key_, fallback)) {}
    ListingSetting(const ListingSetting&) = delete;

    const std::string& key() const { return key_; }
    T get() const { return value_; }
    operator T() const { return value_; }

    // Writes the setting and tells the other listings; a failed write keeps the old value.
    ListingSetting& operator=(T value) {
        set(value);
        return *this;
    }
    bool set(T value);
    // Raises listingSettingsChanges, as a job of `main`, after each change of the stored value
    // by any writer, until the subscription ends; every listing then reads its settings again.
    [[nodiscard]] Subscription follow(Executor& main) {
        return defaults_->observe(key_, main, [] { listingSettingsChanges().set(listingSettingsChanges().get() + 1); });
    }
    // Reads the setting again; whether the value changed.
    bool reload() {
        const T stored = readListingSetting(*defaults_, key_, fallback_);
        if (stored == value_) return false;
        value_ = stored;
        return true;
    }

private:
    UserDefaults* defaults_;
    std::string key_;
    T fallback_;
    T value_;
};

extern template class ListingSetting<bool>;
extern template class ListingSetting<double>;

}  // namespace quillary::shell
