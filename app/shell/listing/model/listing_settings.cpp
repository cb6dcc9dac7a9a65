#include "app/shell/listing/model/listing_settings.h"

#include <cmath>
#include <exception>

#include "base/json.h"

namespace quillary::shell {

Property<std::uint64_t>& listingSettingsChanges() {
    static auto* changes = new Property<std::uint64_t>(0, Notify::always);
    return *changes;
}

bool readListingSetting(const UserDefaults& defaults, const std::string& key, bool fallback) {
    return defaults.boolean(key).value_or(fallback);
}

double readListingSetting(const UserDefaults& defaults, const std::string& key, double fallback) {
    const std::optional<double> stored = defaults.number(key);
    // A hand-edited file may hold anything; a cover size must never become NaN or infinite.
    return stored && std::isfinite(*stored) ? *stored : fallback;
}

template <class T>
bool ListingSetting<T>::set(T value) {
    if (value == value_) return true;
    try {
        defaults_->set(key_, Json(value));
    } catch (const std::exception&) {
        return false;  // the settings file could not be written: the setting stays as it was
    }
    value_ = value;
    listingSettingsChanges().set(listingSettingsChanges().get() + 1);
    return true;
}

template class ListingSetting<bool>;
template class ListingSetting<double>;

}  // namespace quillary::shell
