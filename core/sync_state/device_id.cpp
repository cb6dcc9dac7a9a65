#include "core/sync_state/device_id.h"

#include <array>
#include <memory>
#include <mutex>
#include <ostream>
#include <unordered_map>

#include "base/json.h"

namespace quillary::catalog {

namespace {

// Every distinct device text met so far, each in one copy that is never freed.
class DeviceTextTable {
public:
    const std::string* find(std::string_view text) {
        std::lock_guard lock(mutex_);
        auto entry = texts_.find(text);
        if (entry != texts_.end()) return entry->second.get();
        auto copy = std::make_unique<const std::string>(text);
        const std::string* shared = copy.get();
        texts_.emplace(std::string_view(*shared), std::move(copy));
        return shared;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string_view, std::unique_ptr<const std::string>> texts_;
};

DeviceTextTable& deviceTextTable() {
    static auto* table = new DeviceTextTable();  // outlives every static that holds an id
    return *table;
}

// The last texts this thread looked up: a load meets the same one or two ids over and over, and
// answering from here keeps the decoding threads off the table's lock.
const std::string* sharedDeviceText(std::string_view text) {
    thread_local std::array<const std::string*, 4> recent{};
    thread_local std::size_t next = 0;
    for (const std::string* candidate : recent) {
        if (candidate && *candidate == text) return candidate;
    }
    const std::string* shared = deviceTextTable().find(text);
    recent[next] = shared;
    next = (next + 1) % recent.size();
    return shared;
}

}  // namespace

DeviceID::DeviceID(std::string_view text) : text_(text.empty() ? nullptr : sharedDeviceText(text)) {}

const std::string& DeviceID::str() const {
    static const std::string empty;
    return text_ ? *text_ : empty;
}

std::ostream& operator<<(std::ostream& stream, const DeviceID& id) { return stream << id.view(); }

}  // namespace quillary::catalog

namespace quillary::json {

catalog::DeviceID Codec<catalog::DeviceID>::decode(const Json& value) {
    if (!value.is_string()) throwTypeMismatch("a text", value);
    return catalog::DeviceID(value.get_ref<const std::string&>());
}

Json Codec<catalog::DeviceID>::encode(const catalog::DeviceID& value) { return Json(value.str()); }

}  // namespace quillary::json
