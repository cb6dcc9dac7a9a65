/*
 * Keeps zones, records, assets, subscriptions and a change log as files behind a Transport, so
 * that several devices can share them. TargetContainer and TargetDatabase forward to one shared
 * Core, which holds the caches and does the work. A modify request waits for its turn, takes a
 * sequence, and in each zone writes assets, then records, then a log segment. Fetches compare that
 * log with the positions inside a change token and read the records it names. Handlers live in
 * TargetRelay, which a file watch can reach without touching Core.
 */
#include "platform/cloud/target/target_container.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "base/async/attempt.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/step_hook.h"
#include "platform/cloud/target/target_layout.h"

namespace quillary::cloud::target {

namespace fs = std::filesystem;

namespace {

constexpr log::Domain targetLog("cloud_target");
constexpr std::string_view targetUserZone = "_defaultZone";
constexpr std::size_t maxCachedSegments = 4096;

// ---- Small pieces ----------------------------------------------------------------------------------

// Modify requests one at a time: each takes the next sequence and names its segment after it.
class TargetTurns {
public:
    class Awaiter {
    public:
        explicit Awaiter(TargetTurns& turns) : turns_(&turns) {}
        // Takes a free turn at once, without suspending. Nothing in TargetTurns locks, so calls on
        // one object must not run at the same time.
        bool await_ready() {
            if (turns_->busy_) return false;
            turns_->busy_ = true;
            return true;
        }
        template <class P>
        void await_suspend(std::coroutine_handle<P> handle) {
            // The waiter is stored with its own executor, so that next() can resume it there and
            // not inside the destructor of the turn that just ended.
            promise_ = &detail::basePromise(handle);
            turns_->waiting_.emplace_back(handle, promise_->executor);
        }
        void await_resume() {
            // promise_ is set only if the coroutine was suspended. After an immediate turn there
            // is no task to enter again.
            if (promise_) detail::enterTask(promise_);
        }

    private:
        TargetTurns* turns_;
        detail::TaskPromiseBase* promise_ = nullptr;
    };

    class Turn {
    public:
        explicit Turn(TargetTurns* turns) : turns_(turns) {}
        // Moving empties the source, so one holder is left to call next(). Otherwise handing a
        // Turn out of takeTurn could release it twice and let two requests run together.
        Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (turns_) turns_->next();
        }

    private:
        TargetTurns* turns_;
    };

    Awaiter wait() { return Awaiter(*this); }

private:
    // Hands the turn to the longest waiter. busy_ falls only when nobody waits, so no newcomer
    // slips in between the posting of a waiter and its resumption. Example: A holds the turn while
    // B and C wait; A's end posts B, C stays in the list, and a D arriving now queues behind C.
    void next() {
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        auto [handle, executor] = waiting_.front();
        waiting_.erase(waiting_.begin());
        executor.post(handle);  // the turn passes on; busy_ stays set
    }

    bool busy_ = false;
    std::vector<std::pair<std::coroutine_handle<>, ExecutorRef>> waiting_;
};

// The turn lasts as long as the returned object lives. Its destructor passes the turn on, also
// when the request leaves by an exception.
Task<TargetTurns::Turn> takeTurn(TargetTurns& turns) {
    co_await turns.wait();
    co_return TargetTurns::Turn(&turns);
}

// Blocking work (digests of asset files) on the shared pool; the caller resumes where it was.
template <class R>
Task<R> onTargetPool(std::function<R()> work) {
    // After this hop the work runs on a pool thread. What it throws travels through the task to
    // the awaiting coroutine, so a failed digest can be caught there like any other error.
    co_await hopTo(ThreadPool::shared());
    co_return work();
}

// One item as a list (a braced list in a co_await trips GCC 12).
template <class T>
std::vector<T> just(T item) {
    std::vector<T> items;
    items.push_back(std::move(item));
    return items;
}

// Drops the weak mark of an HTTP entity tag, so W/"a1" and "a1" compare as equal. The result
// serves comparisons and the tags given to callers; conditional writes use the tag as it was
// received.
std::string canonicalETag(std::string_view tag) {
    if (tag.rfind("W/", 0) == 0) tag.remove_prefix(2);
    return std::string(tag);
}

// A tag that also names the conflict copies the caller has seen: "~<writer>~<writer>|<tag>".
struct TargetTag {
    // Tag of the main record file. A save goes ahead only if this equals the file's current tag.
    std::string base;
    // Writers of the conflict copies already shown to the caller. A save carrying them may replace
    // those copies, which are then removed.
    std::set<std::string> seenCopies;
};

// Undoes composeTargetTag. For "~a~b|t" the bar is at 4, so the copies are "a~b" and the base is
// "t"; the loop takes "a", then "b", and stops as no "~" is left. A tag without a leading "~", or
// with one but no bar, is taken whole as the base and names no copies.
TargetTag parseTargetTag(std::string_view tag) {
    TargetTag parsed;
    if (tag.empty() || tag.front() != '~') {
        parsed.base = std::string(tag);
        return parsed;
    }
    std::size_t bar = tag.find('|');
    if (bar == std::string_view::npos) {
        parsed.base = std::string(tag);
        return parsed;
    }
    std::string_view copies = tag.substr(1, bar - 1);
    parsed.base = std::string(tag.substr(bar + 1));
    while (!copies.empty()) {
        std::size_t next = copies.find('~');
        parsed.seenCopies.insert(std::string(copies.substr(0, next)));
        if (next == std::string_view::npos) break;
        copies.remove_prefix(next + 1);
    }
    return parsed;
}

// With copies {a, b} and base "t" this gives "~a~b|t". The set is sorted, so the same copies yield
// the same tag in whatever order they were seen. Without copies the base stays as it is, which
// keeps ordinary tags free of this syntax.
std::string composeTargetTag(const std::string& base, const std::set<std::string>& copies) {
    if (copies.empty()) return base;
    std::string tag;
    for (const std::string& copy : copies) tag += "~" + copy;
    return tag + "|" + base;
}

struct DigestedAsset {
    std::string digest;
    std::uint64_t size = 0;
};

// Reads the file once in 64 KiB pieces and takes digest and size from the same bytes, so the two
// agree even if the file changes during the read. It blocks, so coroutines call it through
// onTargetPool.
DigestedAsset digestFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw CloudError::assetFileNotFound("Cannot read the asset file " + file.string() + ".");
    Sha256 digest;
    std::uint64_t size = 0;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any byte arrived; the same read is simply tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            throw CloudError::assetFileNotFound("Cannot read the asset file " + file.string() + ".");
        }
        if (got == 0) break;
        digest.update(ByteView(buffer, static_cast<std::size_t>(got)));
        size += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return {digest.finishHex(), size};
}

// Only zones of the default owner are accepted. The length is checked on the encoded name, because
// that form becomes the folder name on the target.
bool isZoneAcceptable(const ZoneID& zone) {
    return isAcceptableName(zone.zoneName) && zone.ownerName == ZoneID::defaultOwner &&
           encodeName(zone.zoneName).size() <= maxEncodedNameLength;
}

bool isRecordIDAcceptable(const RecordID& id) {
    return isZoneAcceptable(id.zoneID) && isAcceptableName(id.recordName) &&
           encodeName(id.recordName).size() <= maxEncodedNameLength;
}

// The record's JSON type, leniently, for logging the deletion of a file that does not read.
std::string lenientRecordType(const Bytes& bytes) {
    // Needs only a JSON object with an acceptable "type" string, so a record file that
    // decodeRecordFile rejects can still be logged with its type. Anything less falls back to
    // "Record".
    if (std::optional<Json> parsed = json::tryParse(asText(bytes)); parsed && parsed->is_object()) {
        const Json* type = json::member(*parsed, "type");
        if (type && type->is_string() && isAcceptableName(type->get<std::string>())) return type->get<std::string>();
    }
    return "Record";
}

// What the handlers and the file monitors share: nothing of the container itself, so a monitor
// thread never holds it.
struct TargetRelay {
    // Handlers run on this executor, not on the thread that noticed the change.
    ExecutorRef executor;
    std::string device;
    std::mutex mutex;
    // Source of handler ids, counted up under the mutex. Both handler lists share it, and a
    // Subscription removes its entry by this id.
    std::uint64_t lastID = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> accountChanged;
    std::vector<std::pair<std::uint64_t, std::function<void(const RemoteNotification&)>>> pushes;
    // Ids of the subscriptions that want content pushes. A push sends one notification for each,
    // so with an empty set no handler is called.
    std::set<std::string> contentSubscriptions;

    // Handlers are copied under the lock and called after it is released. The mutex is not
    // recursive, so a handler that adds or ends a subscription would otherwise block itself. A
    // handler removed after the copy still runs in that round.
    static void postAccountChanged(const std::shared_ptr<TargetRelay>& relay) {
        relay->executor.enqueue(Job::function([relay] {
            std::vector<std::function<void()>> handlers;
            {
                std::lock_guard lock(relay->mutex);
                for (auto& [id, handler] : relay->accountChanged) handlers.push_back(handler);
            }
            for (auto& handler : handlers) handler();
        }));
    }

    // Works like postAccountChanged, with the subscription ids copied under the same lock. Each
    // handler gets each id: two subscriptions and three handlers make six calls. The notification
    // tells only that something changed; the receiver has to fetch to learn what.
    static void postPush(const std::shared_ptr<TargetRelay>& relay) {
        relay->executor.enqueue(Job::function([relay] {
            std::vector<std::function<void(const RemoteNotification&)>> handlers;
            std::set<std::string> subscriptions;
            {
                std::lock_guard lock(relay->mutex);
                for (auto& [id, handler] : relay->pushes) handlers.push_back(handler);
                subscriptions = relay->contentSubscriptions;
            }
            for (const std::string& subscription : subscriptions) {
                RemoteNotification notification{subscription};
                for (auto& handler : handlers) handler(notification);
            }
        }));
    }
};

}  // namespace

// ---- The container's state -------------------------------------------------------------------------

struct TargetContainer::Core : std::enable_shared_from_this<TargetContainer::Core> {
    std::shared_ptr<Transport> transport;
    std::string device;
    TargetLayout layout;
    fs::path downloads;
    const Clock* clock;
    std::shared_ptr<TargetRelay> relay;

    // The identity last seen by accountStatus, empty until its first success. A different one
    // later means the target was replaced, which is posted as an account change.
    std::optional<std::string> lastIdentity;
    TargetTurns turns;
    // Set when a segment of this device's id turns out to hold foreign content. It is not cleared
    // again, so later modify requests of this Core are refused.
    bool deviceInUse = false;
    // The last sequence handed out by this Core, kept even if the request that took it failed.
    std::optional<std::uint64_t> lastSequence;
    // By zone component: the incarnation and this device's newest segment in it (0: none yet).
    std::map<std::string, std::pair<std::string, std::uint64_t>> lastSegmentInZone;
    bool deviceFileLoaded = false;
    DeviceFile deviceFile;  // as last read or written
    bool deviceFileExists = false;
    // Cache of log segments by zone component, device and sequence. An empty value stands for a
    // segment that was absent or did not decode.
    std::map<std::tuple<std::string, std::string, std::uint64_t>, std::optional<Segment>> segments;  // immutable

    // The record names of one full listing, kept so that the pages of one fetch cut the same list.
    // The base positions are part of the key: a listing begun from another state of the log is a
    // different one.
    struct Listing {
        std::string zone;
        std::string incarnation;
        ReadPositions base;
        std::vector<std::string> names;  // sorted
    };
    std::optional<Listing> listing;

    bool active = true;
    // Set once startPushes has begun, whether it ends up with a watch or with polling. It keeps a
    // second subscription from starting both again.
    bool pushing = false;
    std::unique_ptr<Watch> watch;
    // Owns the polling task, which in turn holds this Core. The container's destructor cancels it
    // to break that circle.
    TaskOwner poll;
    std::map<std::pair<std::string, std::string>, std::string> lastLook;  // (zone, device) → what the log showed
    bool looked = false;                                                  // the poll's first look has ended
    bool pushOwed = false;                                                // a look failed since the last one that ended

    Core(std::shared_ptr<Transport> made, std::string deviceID, const TargetOptions& options)
        : transport(std::move(made)),
          device(std::move(deviceID)),
          layout(options.containerIdentifier, options.environment),
          downloads(options.downloads),
          clock(options.clock),
          relay(std::make_shared<TargetRelay>()) {
        relay->executor = options.notifications;
        relay->device = device;
        deviceFile.device = device;
    }

    // ---- Identity ------------------------------------------------------------------------------------

    Task<std::string> identity(bool create) {
        // Two rounds at most: the first finds no file and writes one create-only, the second reads
        // what is there now. The identity just generated is not returned directly, since another
        // device may have won the race and both must end up with the same one.
        TargetPath path = layout.identity();
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto read = co_await transport->read(just(path), maxSmallFileSize);
            const std::optional<FileContent>& file = read.at(0).value();
            if (file) co_return decodeIdentity(asText(file->bytes));
            if (!create) throw CloudError::notAuthenticated("The sync target has no identity yet.");
            // The root has to exist before the identity file can be written into it.
            co_await transport->makeFolders(layout.root());
            WriteRequest write;
            write.path = path;
            write.mode = WriteMode::createOnly;
            write.content = toBytes(encodeIdentity(randomHexID()));
            auto written = co_await transport->write(just(write));
            written.at(0).value();  // made, or made meanwhile by another device: read it again
        }
        throw CloudError::serviceUnavailable("The identity of the sync target changes under us.");
    }

    // Creates the identity if there is none, so a reachable empty target counts as available.
    // Cancellation is passed on first, as it says nothing about the account. A CloudError is
    // mapped to a status, while other exceptions leave the method.
    Task<AccountStatus> accountStatus() {
        Outcome<std::string> read = co_await attempt(identity(true));
        read.rethrowIfCancelled();
        if (!read) {
            try {
                read.rethrow();
            } catch (const CloudError& error) {
                log::debug(targetLog, "The sync target's identity does not read", {log::field("ERROR", error.what())});
                switch (error.kind()) {
                    case CloudError::Kind::notAuthenticated:
                    case CloudError::Kind::permissionFailure: co_return AccountStatus::noAccount;
                    case CloudError::Kind::internalError: co_return AccountStatus::couldNotDetermine;
                    default: co_return AccountStatus::temporarilyUnavailable;
                }
            }
        }
        const std::string& id = read.value();
        // The first identity seen is only remembered; there is nothing yet it could differ from.
        if (lastIdentity && *lastIdentity != id) TargetRelay::postAccountChanged(relay);
        lastIdentity = id;
        co_return AccountStatus::available;
    }

    Task<RecordID> userRecordID() {
        // The target's identity doubles as the user's record name, so devices sharing a target get
        // the same user record id.
        std::string id = co_await identity(true);
        co_return RecordID{id, ZoneID{std::string(targetUserZone)}};
    }

    // ---- Zones -----------------------------------------------------------------------------------------

    Task<std::optional<ZoneFile>> readZone(std::string component) {
        // Gives nullopt if the zone file is absent, and throws if it cannot be read or decoded.
        // Callers depend on the difference: the first means there is no such zone, the second says
        // nothing about its existence.
        auto read = co_await transport->read(just(layout.zoneFile(component)), maxSmallFileSize);
        const std::optional<FileContent>& file = read.at(0).value();
        if (!file) co_return std::nullopt;
        co_return decodeZoneFile(asText(file->bytes));
    }

    Task<std::vector<RecordZone>> allRecordZones() {
        std::vector<RecordZone> zones;
        std::map<std::string, ZoneFile> existing = co_await existingZones();
        for (const auto& [component, zone] : existing) zones.push_back(RecordZone{ZoneID{zone.zone}});
        co_return zones;
    }

    // Every zone with a readable zone file, by component.
    Task<std::map<std::string, ZoneFile>> existingZones() {
        // Lists the folders, then reads their zone files in one call. A missing zones folder is an
        // empty target, not an error.
        std::map<std::string, ZoneFile> zones;
        std::optional<std::vector<Entry>> entries = co_await transport->list(layout.zones(), maxListingSize);
        if (!entries) co_return zones;
        std::vector<std::string> components;
        std::vector<TargetPath> paths;
        for (const Entry& entry : *entries) {
            // components and paths grow together, so the file at an index belongs to the component
            // at that index.
            if (!entry.isFolder || !decodeName(entry.name)) continue;
            components.push_back(entry.name);
            paths.push_back(layout.zoneFile(entry.name));
        }
        auto files = co_await transport->read(paths, maxSmallFileSize);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!files[i].succeeded() || !files[i].value()) continue;
            try {
                ZoneFile zone = decodeZoneFile(asText(files[i].value()->bytes));
                // The name inside the file must encode to the folder it lies in. Other methods
                // find a zone by encoding its name, so a mismatched folder would be listed here
                // but not found there.
                if (encodeName(zone.zone) == components[i]) zones.emplace(components[i], std::move(zone));
            } catch (const CloudError& error) {
                log::info(targetLog, "Passed over a damaged zone file",
                          {log::field("ZONE", components[i]), log::field("ERROR", error.what())});
            }
        }
        co_return zones;
    }

    // Handles the zones one after another and answers each by id. An error of one zone is stored
    // as its answer, but cancellation and the kinds itemError throws again end the whole call
    // without a result.
    Task<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving, std::vector<ZoneID> deleting) {
        ModifyRecordZonesResult result;
        for (const RecordZone& zone : saving) {
            if (!isZoneAcceptable(zone.zoneID)) {
                result.saveResults.insert_or_assign(zone.zoneID,
                                                    CloudError::invalidArguments("Not an acceptable zone."));
                continue;
            }
            std::string component = encodeName(zone.zoneID.zoneName);
            Outcome<void> made = co_await attempt(makeZone(component, zone.zoneID.zoneName));
            made.rethrowIfCancelled();
            if (made) {
                result.saveResults.insert_or_assign(zone.zoneID, zone);
            } else {
                result.saveResults.insert_or_assign(zone.zoneID, itemError(made.error()));
            }
        }
        for (const ZoneID& zone : deleting) {
            if (!isZoneAcceptable(zone)) {
                result.deleteResults.insert_or_assign(zone, CloudError::zoneNotFound("No zone " + zone.zoneName + "."));
                continue;
            }
            std::string component = encodeName(zone.zoneName);
            // The removal has three outcomes: an error, false for a zone that was not there, and
            // true. The second is answered as zoneNotFound, so deleting twice reports the second
            // attempt.
            Outcome<bool> removed = co_await attempt(removeZone(component));
            removed.rethrowIfCancelled();
            if (!removed) {
                result.deleteResults.insert_or_assign(zone, itemError(removed.error()));
            } else if (!removed.value()) {
                result.deleteResults.insert_or_assign(zone, CloudError::zoneNotFound("No zone " + zone.zoneName + "."));
            } else {
                result.deleteResults.insert_or_assign(zone, ItemResult<>());
            }
        }
        co_return result;
    }

    // An error of one item; anything but a CloudError is the whole call's.
    static CloudError itemError(const std::exception_ptr& error) {
        // The exception is thrown once more to find its type. The four kinds below concern the
        // connection, the account or the container, so trying further items would meet them too; a
        // bare throw passes the original on. A CloudError of another kind becomes the answer of
        // its item.
        try {
            std::rethrow_exception(error);
        } catch (const CloudError& cloud) {
            if (cloud.kind() == CloudError::Kind::networkUnavailable ||
                cloud.kind() == CloudError::Kind::networkFailure ||
                cloud.kind() == CloudError::Kind::notAuthenticated || cloud.kind() == CloudError::Kind::badContainer)
                throw;
            return cloud;
        }
    }

    // An existing zone is left alone and keeps its incarnation, so saving a zone again does not
    // expire anyone's tokens.
    Task<void> makeZone(std::string component, std::string name) {
        if (co_await readZone(component)) co_return;
        std::vector<TargetPath> folders = {layout.records(component), layout.assets(component), layout.log(component)};
        // The folders come before the zone file, because a zone counts as existing by its zone
        // file alone. If this stops halfway, the next call finds no zone file and goes through the
        // steps again.
        for (const TargetPath& folder : folders) co_await transport->makeFolders(folder);
        WriteRequest write;
        write.path = layout.zoneFile(component);
        write.mode = WriteMode::createOnly;
        // The random incarnation tells this zone from an earlier or later one of the same name.
        // Change tokens carry it and expire when it differs.
        write.content = toBytes(encodeZoneFile(ZoneFile{name, randomHexID()}));
        auto written = co_await transport->write(just(write));
        written.at(0).value();  // made, or made meanwhile by another device
        forgetZone(component);
    }

    // False when there was no zone.
    Task<bool> removeZone(std::string component) {
        // Reading first lets the caller tell a removed zone from one that never was. A zone file
        // that does not decode throws here and is left in place.
        if (!co_await readZone(component)) co_return false;
        // The zone file first: the zone is gone as soon as it is, whatever is left to remove.
        auto removed = co_await transport->remove(just(layout.zoneFile(component)));
        removed.at(0).value();
        co_await transport->removeFolder(layout.zoneFolder(component));
        forgetZone(component);
        co_return true;
    }

    // Drops what was remembered about the zone, so that a zone made again under this name starts
    // with no previous segment and a fresh listing.
    void forgetZone(const std::string& component) {
        lastSegmentInZone.erase(component);
        if (listing && listing->zone == component) listing.reset();
    }

    // ---- Subscriptions ---------------------------------------------------------------------------------

    Task<DatabaseSubscription> subscription(std::string subscriptionID) {
        // An id the target could not have stored is answered as unknown, without asking the
        // transport.
        if (!isAcceptableName(subscriptionID) || encodeName(subscriptionID).size() > maxEncodedNameLength)
            throw CloudError::unknownItem("No subscription " + subscriptionID + ".");
        auto read = co_await transport->read(just(layout.subscription(subscriptionID)), maxSmallFileSize);
        const std::optional<FileContent>& file = read.at(0).value();
        if (!file) throw CloudError::unknownItem("No subscription " + subscriptionID + ".");
        DatabaseSubscription subscription = decodeSubscription(asText(file->bytes));
        if (subscription.subscriptionID != subscriptionID)
            throw CloudError::internalError("A subscription file names another subscription.");
        // Fetching a subscription also registers it for pushes in this process, so after a restart
        // a client needs only to look it up, not save it again.
        if (noteSubscription(subscription)) co_await startPushes();
        co_return subscription;
    }

    Task<DatabaseSubscription> saveSubscription(DatabaseSubscription subscription) {
        if (!isAcceptableName(subscription.subscriptionID) ||
            encodeName(subscription.subscriptionID).size() > maxEncodedNameLength)
            throw CloudError::invalidArguments("Not an acceptable subscription id.");
        WriteRequest write;
        write.path = layout.subscription(subscription.subscriptionID);
        // No write mode is set here, unlike the create-only writes elsewhere, since saving a
        // subscription may replace the one stored under its id.
        write.content = toBytes(encodeSubscription(subscription));
        auto written = co_await transport->write(just(write));
        written.at(0).value();
        if (noteSubscription(subscription)) co_await startPushes();
        co_return subscription;
    }

    // Whether pushes are to start now.
    bool noteSubscription(const DatabaseSubscription& subscription) {
        bool wanted = subscription.kind == DatabaseSubscription::Kind::database && subscription.contentAvailable;
        {
            // The set is also read by the push job on the notification executor, hence the lock.
            std::lock_guard lock(relay->mutex);
            if (wanted) {
                relay->contentSubscriptions.insert(subscription.subscriptionID);
            } else {
                relay->contentSubscriptions.erase(subscription.subscriptionID);
            }
            // From here on the question is whether any subscription wants pushes, not just this
            // one. Saving one that does not want them can still start pushes for another.
            wanted = !relay->contentSubscriptions.empty();
        }
        return wanted && !pushing;
    }

    // ---- Pushes ----------------------------------------------------------------------------------------

    // Without a watch the poll's first look is taken before the subscription is answered: the
    // caller fetches after that, so whatever another device writes after the fetch differs from
    // it. A first look taken later would hold such writes as its starting point and miss them.
    Task<void> startPushes() {
        // Set before the first suspension, so a subscription saved while the first look is under
        // way does not start pushes a second time.
        pushing = true;
        std::weak_ptr<TargetRelay> weak = relay;
        std::string self = device;
        try {
            // The callback may run on a thread of the watch, so it captures the relay weakly and
            // the device id by value and leaves Core alone. Paths are relative to the zones
            // folder: {zone, "log", device, segment file} has four parts, and the last must parse
            // as a segment name, so other files there cause no push.
            watch = transport->watch(layout.zones(), [weak, self](const TargetPath& path) {
                // zones/<zone>/log/<device>/<sequence>.json, of another device
                if (path.size() != 4 || path[1] != "log" || !segmentSequence(path[3])) return;
                bool own = path[2] == self;
                // Segments this device wrote itself are no news to it. Without the check each save
                // would make it fetch its own change.
                if (!own) {
                    if (auto relay = weak.lock()) TargetRelay::postPush(relay);
                }
                reachedStep(TargetWatchStep{own});
            });
        } catch (const CloudError& error) {
            log::info(targetLog, "Cannot watch the sync folder; no pushes until the next start",
                      {log::field("ERROR", error.what())});
            co_return;
        }
        // A transport that watches needs no polling. The rest is for one that returned no watch.
        if (watch) co_return;
        Outcome<void> looked = co_await attempt(pollOnce());
        looked.rethrowIfCancelled();
        if (!looked) {
            log::failure(targetLog, log::Level::debug, "The sync target could not be polled", looked.error());
        }
        // Started also after a failed look: pushOwed then makes the next complete look push.
        restartPoll();
    }

    // Cancelling first keeps to a single loop and starts again from the short interval.
    void restartPoll() {
        poll.cancelAll();
        poll.spawn(*relay->executor, pollLoop(shared_from_this()));
    }

    // Static with a shared pointer, so the coroutine frame keeps Core alive while it sleeps. The
    // loop has no end of its own and stops by cancellation.
    static Task<void> pollLoop(std::shared_ptr<Core> core) {
        auto interval = std::chrono::duration_cast<std::chrono::seconds>(pollInterval);
        for (;;) {
            // Sleeps before looking, because startPushes has just taken a look itself.
            co_await sleepFor(interval);
            Outcome<void> looked = co_await attempt(core->pollOnce());
            looked.rethrowIfCancelled();
            if (!looked) {
                log::failure(targetLog, log::Level::debug, "The sync target could not be polled", looked.error());
            }
            reachedStep(TargetPollStep::polled);
            // The interval doubles while the app is inactive or looks fail, up to a limit, and
            // falls back after one good look while active. If the interval were 10 s and the limit
            // 60 s, failures would wait 20, 40, 60 and again 60 s.
            if (core->active && looked) {
                interval = pollInterval;
            } else {
                interval = std::min<std::chrono::seconds>(interval * 2, longestPollInterval);
            }
        }
    }

    // One look at each zone's log; after the first look, another device's log folder that is new
    // or changed since the last look is a push (also in a zone made since). A look that fails may
    // have missed or half noted a change: the next one that ends pushes.
    Task<void> pollOnce() {
        // Compares each foreign log folder's tag and time with what the last look noted. It needs
        // only listings and reads no segment, which is why a push can say that something changed
        // but not what.
        const bool first = !looked;
        bool changed = pushOwed;
        // Assumed owed until the look completes. If a listing throws halfway, lastLook may already
        // hold the new state and the next comparison would see no difference; the flag carried
        // over then makes that look push anyway.
        pushOwed = true;
        std::optional<std::vector<Entry>> zones = co_await transport->list(layout.zones(), maxListingSize);
        for (const Entry& zone : zones ? *zones : std::vector<Entry>()) {
            if (!zone.isFolder || !decodeName(zone.name)) continue;
            std::optional<std::vector<Entry>> devices = co_await transport->list(layout.log(zone.name), maxListingSize);
            if (!devices) continue;
            for (const Entry& folder : *devices) {
                if (!folder.isFolder || folder.name == device || !isDeviceID(folder.name)) continue;
                std::string look = folder.tag.value_or("") + "|" +
                                   (folder.modified ? std::to_string(folder.modified->secondsSinceReferenceDate) : "");
                // The string is copied in, not moved, as the next line still compares it. On the
                // first look entries are only noted, since there is nothing earlier to differ
                // from.
                auto [at, added] = lastLook.try_emplace({zone.name, folder.name}, look);
                if (!first && (added || at->second != look)) changed = true;
                at->second = look;
            }
        }
        looked = true;
        pushOwed = false;
        if (changed) TargetRelay::postPush(relay);
    }

    void setActive(bool now) {
        bool wasActive = active;
        active = now;
        // Coming back to the foreground replaces a loop that may be sleeping for a long time. With
        // a watch, or before any pushes were started, there is no loop to replace.
        if (now && !wasActive && pushing && !watch) restartPoll();
    }

    // ---- Records: reading ------------------------------------------------------------------------------

    // The record of a stored file, its assets downloaded (those of `keys` only, when given).
    Task<Record> toRecord(StoredRecord stored, std::string tag, ZoneID zoneID, std::string component,
                          std::optional<std::vector<std::string>> keys) {
        // Builds the record field by field. Assets not among the wanted keys are not even
        // downloaded, which is the main saving of asking for a few keys.
        Record record(stored.type, RecordID{stored.name, zoneID});
        record.changeTag = std::move(tag);
        for (auto& [key, value] : stored.fields) {
            if (keys && std::find(keys->begin(), keys->end(), key) == keys->end()) continue;
            if (auto* asset = std::get_if<AssetReference>(&value)) {
                fs::path file = co_await downloadAsset(component, *asset);
                record.fields.emplace(key, Asset{std::move(file)});
            } else if (auto* text = std::get_if<std::string>(&value)) {
                record.fields.emplace(key, std::move(*text));
            } else if (auto* number = std::get_if<std::int64_t>(&value)) {
                record.fields.emplace(key, *number);
            } else {
                record.fields.emplace(key, std::move(std::get<Bytes>(value)));
            }
        }
        co_return record;
    }

    Task<fs::path> downloadAsset(std::string component, AssetReference asset) {
        fs::create_directories(downloads);
        // A random name keeps two downloads of the same asset apart, so each returned record
        // refers to a file of its own.
        fs::path file = downloads / (randomHexID() + ".asset");
        std::optional<std::uint64_t> length =
            co_await transport->download(layout.asset(component, asset.digest), file, asset.size);
        if (!length) throw CloudError::internalError("The asset " + asset.digest + " of a record is missing.");
        std::function<DigestedAsset()> digest = [file] { return digestFile(file); };
        // The digest is the asset's name on the target, so it can prove the bytes received. The
        // hashing goes to the pool, as a large file would hold up this executor.
        DigestedAsset got = co_await onTargetPool(std::move(digest));
        if (got.digest != asset.digest || got.size != asset.size) {
            std::error_code ignored;
            // The error code overload keeps a failed removal from replacing the error that
            // matters.
            fs::remove(file, ignored);
            throw CloudError::internalError("The asset " + asset.digest + " does not have the bytes its name says.");
        }
        co_return file;
    }

    // Chooses what stands for a version: the writer inside the file, or the server's tag in
    // canonical form. modifyZone compares the caller's tag with the result, so reading and saving
    // must form it by the same rule.
    std::string tagOf(const StoredRecord& stored, const std::optional<std::string>& transportTag) const {
        if (transport->tagsAreWriters()) return stored.writer;
        // A version the server gave no tag for can never be saved over: the next save meets 14.
        return transportTag ? canonicalETag(*transportTag) : "?" + stored.writer;
    }

    // The records named, as files of one zone: each present, missing (unknownItem) or damaged.
    Task<std::vector<ItemResult<Record>>> readRecords(ZoneID zoneID, std::string component,
                                                      std::vector<std::string> names,
                                                      std::optional<std::vector<std::string>> keys) {
        // The answers have the length and order of the names given. Callers match them by index,
        // so each path through the loop adds exactly one answer.
        std::vector<TargetPath> paths;
        for (const std::string& name : names) paths.push_back(layout.record(component, encodeName(name)));
        auto files = co_await transport->read(paths, maxRecordFileSize);
        std::vector<ItemResult<Record>> records;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!files[i].succeeded()) {
                records.emplace_back(*files[i].error());
                continue;
            }
            const std::optional<FileContent>& file = files[i].value();
            if (!file) {
                records.emplace_back(CloudError::unknownItem("No record " + names[i] + "."));
                continue;
            }
            // Decoding and asset downloads run inside attempt, so a damaged record or a missing
            // asset costs only this answer. Cancellation and the errors itemError throws again
            // still end the whole call.
            Outcome<Record> record = co_await attempt(decodedRecord(*file, names[i], zoneID, component, keys));
            record.rethrowIfCancelled();
            if (record) {
                records.emplace_back(std::move(record.value()));
            } else {
                records.emplace_back(itemError(record.error()));
            }
        }
        co_return records;
    }

    Task<Record> decodedRecord(FileContent file, std::string name, ZoneID zoneID, std::string component,
                               std::optional<std::vector<std::string>> keys) {
        StoredRecord stored = decodeRecordFile(asText(file.bytes));
        // The file is found by its encoded name, so the name inside has to agree. Otherwise a
        // misplaced file would be returned as a record nobody asked for.
        if (stored.name != name) throw CloudError::internalError("A record file names another record.");
        std::string tag = tagOf(stored, file.tag);
        co_return co_await toRecord(std::move(stored), std::move(tag), std::move(zoneID), std::move(component),
                                    std::move(keys));
    }

    Task<std::map<RecordID, ItemResult<Record>>> records(std::vector<RecordID> ids,
                                                         std::optional<std::vector<std::string>> keys) {
        // Sorts the ids by zone first, so each zone file is checked once and its records are read
        // in one call. Ids that cannot exist are answered without any request.
        std::map<RecordID, ItemResult<Record>> answers;
        std::map<ZoneID, std::vector<std::string>> byZone;
        for (const RecordID& id : ids) {
            if (!isRecordIDAcceptable(id)) {
                answers.insert_or_assign(id, isZoneAcceptable(id.zoneID)
                                                 ? CloudError::unknownItem("No record " + id.recordName + ".")
                                                 : CloudError::zoneNotFound("No zone " + id.zoneID.zoneName + "."));
                continue;
            }
            auto& names = byZone[id.zoneID];
            // An id asked for twice is read once; the answers are a map, so both find the same
            // entry.
            if (std::find(names.begin(), names.end(), id.recordName) == names.end()) names.push_back(id.recordName);
        }
        for (auto& [zoneID, names] : byZone) {
            std::string component = encodeName(zoneID.zoneName);
            std::optional<ZoneFile> zone;
            std::optional<CloudError> zoneFailure;
            try {
                zone = co_await readZone(component);
            } catch (const CloudError& error) {
                zoneFailure = itemError(std::current_exception());
            }
            if (!zone && !zoneFailure) zoneFailure = CloudError::zoneNotFound("No zone " + zoneID.zoneName + ".");
            if (zoneFailure) {
                // Without a readable zone its records are not tried, and each gets the zone's
                // error.
                for (const std::string& name : names) answers.insert_or_assign(RecordID{name, zoneID}, *zoneFailure);
                continue;
            }
            auto read = co_await readRecords(zoneID, component, names, keys);
            for (std::size_t i = 0; i < names.size(); ++i)
                answers.insert_or_assign(RecordID{names[i], zoneID}, std::move(read[i]));
        }
        co_return answers;
    }

    Task<Record> record(RecordID id, bool allowsCellularAccess) {
        // Checked before any request goes out, since reading the zone file would already use the
        // metered network.
        if (!allowsCellularAccess && transport->isMetered())
            throw CloudError::networkUnavailable("The fetch may not use a metered network.");
        auto answers = co_await records(just(id), std::nullopt);
        co_return answers.at(id).value();
    }

    // ---- Records: saving -------------------------------------------------------------------------------

    Task<void> loadDeviceFile() {
        // Read once per Core; after that the copy in memory counts and is written back whole by
        // writeDeviceFile.
        if (deviceFileLoaded) co_return;
        auto read = co_await transport->read(just(layout.device(device)), maxSmallFileSize);
        if (read.at(0).succeeded() && read.at(0).value()) {
            try {
                deviceFile = decodeDeviceFile(asText(read.at(0).value()->bytes));
                deviceFileExists = true;
            } catch (const CloudError& error) {
                log::info(targetLog, "This device's file on the sync target does not read; it is written anew",
                          {log::field("ERROR", error.what())});
            }
        }
        // Set in either case: a new or damaged file leaves a default DeviceFile, and writing it
        // later must carry this device's id.
        deviceFile.device = device;
        deviceFileLoaded = true;
    }

    // The sequences of each device's segments in the zone's log, in order.
    Task<std::map<std::string, std::vector<std::uint64_t>>> logSegments(std::string component) {
        // A zone without a log gives an empty map. The sequences are sorted because newestOf and
        // the token checks take the last one as the newest.
        std::map<std::string, std::vector<std::uint64_t>> devices;
        std::optional<std::vector<Entry>> folders = co_await transport->list(layout.log(component), maxListingSize);
        if (!folders) co_return devices;
        for (const Entry& folder : *folders) {
            if (!folder.isFolder || !isDeviceID(folder.name)) continue;
            std::optional<std::vector<Entry>> files =
                co_await transport->list(layout.deviceLog(component, folder.name), maxListingSize);
            if (!files) continue;
            std::vector<std::uint64_t>& sequences = devices[folder.name];
            for (const Entry& file : *files) {
                if (auto sequence = segmentSequence(file.name); sequence && !file.isFolder)
                    sequences.push_back(*sequence);
            }
            std::sort(sequences.begin(), sequences.end());
        }
        co_return devices;
    }

    // As logSegments, but for this device alone, which costs a single listing.
    Task<std::vector<std::uint64_t>> ownSegments(std::string component) {
        std::optional<std::vector<Entry>> files =
            co_await transport->list(layout.deviceLog(component, device), maxListingSize);
        std::vector<std::uint64_t> sequences;
        if (files) {
            for (const Entry& file : *files) {
                if (auto sequence = segmentSequence(file.name); sequence && !file.isFolder)
                    sequences.push_back(*sequence);
            }
        }
        std::sort(sequences.begin(), sequences.end());
        co_return sequences;
    }

    // The sequence of the next request: above every one used before, and above the time in
    // milliseconds, so an id never names two requests even across restarts.
    Task<std::uint64_t> nextSequence(std::map<std::string, ZoneFile> zones) {
        // Combines what is remembered, the device file and this device's segments in the zones to
        // be changed. Example: with 500 as the highest used and a clock at 1000 ms it gives 1000;
        // with 1000 used and the clock set back to 990 it gives 1001.
        co_await loadDeviceFile();
        std::uint64_t last = std::max(lastSequence.value_or(0), deviceFile.sequence);
        for (const auto& [component, zone] : zones) {
            auto known = lastSegmentInZone.find(component);
            // Zones seen before in the same incarnation are not listed again. After this loop each
            // zone passed in has an entry, and modifyZone depends on that when it asks for the
            // previous segment.
            if (known != lastSegmentInZone.end() && known->second.first == zone.incarnation) continue;
            std::vector<std::uint64_t> own = co_await ownSegments(component);
            lastSegmentInZone[component] = {zone.incarnation, own.empty() ? 0 : own.back()};
            if (!own.empty()) last = std::max(last, own.back());
        }
        for (const auto& [component, known] : lastSegmentInZone) last = std::max(last, known.second);
        double milliseconds = std::floor(clock->now().secondsSinceReferenceDate * 1000);
        // A time before the reference date counts as 0, since a negative double must not be
        // converted to an unsigned number. The upper bound keeps the conversion within 64 bits.
        std::uint64_t now = milliseconds > 0 ? static_cast<std::uint64_t>(std::min(milliseconds, 9e15)) : 0;
        std::uint64_t sequence = std::max(last + 1, now);
        if (sequence > maxSequence) throw CloudError::internalError("No sequence is left for this device.");
        // Noted before anything is written, so a request that fails later still uses up its
        // number.
        lastSequence = sequence;
        co_return sequence;
    }

    struct SaveWork {
        // Position in the caller's list of records. The record itself is not copied; modifyRecords
        // keeps the list alive until the zones are done.
        std::size_t index = 0;
        TargetTag tag;  // parsed from the caller's
        // Once set, this save writes nothing further and the error becomes its answer.
        std::optional<CloudError> refusal;
        std::string component;  // the record's
        std::optional<StoredRecord> current;
        std::optional<std::string> currentTag;   // canonical
        // Sent back unchanged in the conditional write, while currentTag is only for comparing.
        std::optional<std::string> currentETag;  // as the server gave it (WebDAV)
        std::vector<std::string> coveredCopies;  // file names to remove after the save
        // Digests the current version names. After the save they are candidates for removal,
        // unless a save of the same request names them again.
        std::vector<std::string> oldAssets;
        StoredRecord stored;
        Bytes bytes;
    };
    struct DeleteWork {
        std::size_t index = 0;
        std::optional<CloudError> refusal;
        std::string component;
        // Type for the log, so a later fetch can report the deletion with the record's type
        // although its file is gone.
        std::string type;
        std::vector<std::string> oldAssets;
    };

    Task<ModifyRecordsResult> modifyRecords(std::vector<Record> saving, std::vector<RecordID> deleting,
                                            bool atomically) {
        // A record may appear once in the whole request, saved or deleted, because the answers are
        // kept by id and two changes of one file would have no clear order. This is checked before
        // waiting, so such a request does not take a turn.
        std::set<RecordID> named;
        for (const Record& record : saving) {
            if (!named.insert(record.recordID).second) throw CloudError::invalidArguments("A record named twice.");
        }
        for (const RecordID& id : deleting) {
            if (!named.insert(id).second) throw CloudError::invalidArguments("A record named twice.");
        }
        // Held until this coroutine ends, compaction included. The sequence, lastSegmentInZone and
        // the link from one segment to the one before would break if two requests were
        // interleaved.
        TargetTurns::Turn turn = co_await takeTurn(turns);
        if (deviceInUse) throw CloudError::serviceUnavailable("Another device writes under this device's id.");

        ModifyRecordsResult result;
        // By zone component, each with its saves and deletions. An entry is made only when work is
        // added, so at least one of the two lists is filled.
        std::map<std::string, std::pair<std::vector<SaveWork>, std::vector<DeleteWork>>> zones;
        for (std::size_t i = 0; i < saving.size(); ++i) {
            const Record& record = saving[i];
            bool acceptable = isRecordIDAcceptable(record.recordID) && isAcceptableName(record.recordType);
            for (const auto& [key, value] : record.fields) acceptable = acceptable && isAcceptableName(key);
            if (!acceptable) {
                // The zone is blamed only if it is unacceptable while the record's name is fine. A
                // bad name, type or field key in a good zone is an invalid argument.
                if (isZoneAcceptable(record.recordID.zoneID) || !isAcceptableName(record.recordID.recordName)) {
                    result.saveResults.insert_or_assign(record.recordID,
                                                        CloudError::invalidArguments("Not an acceptable record."));
                } else {
                    result.saveResults.insert_or_assign(record.recordID, CloudError::zoneNotFound("No such zone."));
                }
                continue;
            }
            SaveWork work;
            work.index = i;
            work.component = encodeName(record.recordID.recordName);
            if (record.changeTag) work.tag = parseTargetTag(*record.changeTag);
            zones[encodeName(record.recordID.zoneID.zoneName)].first.push_back(std::move(work));
        }
        for (std::size_t i = 0; i < deleting.size(); ++i) {
            const RecordID& id = deleting[i];
            if (!isRecordIDAcceptable(id)) {
                result.deleteResults.insert_or_assign(
                    id, isZoneAcceptable(id.zoneID) ? CloudError::unknownItem("No record " + id.recordName + ".")
                                                    : CloudError::zoneNotFound("No such zone."));
                continue;
            }
            DeleteWork work;
            work.index = i;
            work.component = encodeName(id.recordName);
            zones[encodeName(id.zoneID.zoneName)].second.push_back(std::move(work));
        }
        if (zones.empty()) co_return result;

        // Each zone's file first: a zone that is missing or does not read fails its changes.
        std::map<std::string, ZoneFile> zoneFiles;
        for (auto& [component, work] : zones) {
            // The component is an encoded name, so the zone's id is taken from the first change
            // that belongs to it.
            const ZoneID& zoneID = !work.first.empty() ? saving[work.first.front().index].recordID.zoneID
                                                       : deleting[work.second.front().index].zoneID;
            std::optional<ZoneFile> zone;
            std::optional<CloudError> failure;
            try {
                zone = co_await readZone(component);
            } catch (const CloudError&) {
                failure = itemError(std::current_exception());
            }
            if (!zone && !failure) failure = CloudError::zoneNotFound("No zone " + zoneID.zoneName + ".");
            if (zone) {
                zoneFiles.emplace(component, std::move(*zone));
                continue;
            }
            for (const SaveWork& save : work.first)
                result.saveResults.insert_or_assign(saving[save.index].recordID, *failure);
            for (const DeleteWork& deletion : work.second)
                result.deleteResults.insert_or_assign(deleting[deletion.index], *failure);
        }
        // The sequence is taken only now, so a request without a usable zone does not use one up.
        if (zoneFiles.empty()) co_return result;
        std::uint64_t sequence = co_await nextSequence(zoneFiles);
        for (auto& [component, zone] : zoneFiles) {
            auto& work = zones.at(component);
            // The zones share the sequence, as each has a log of its own. Each is also handled
            // alone, so "atomically" covers the changes within one zone and not the request as a
            // whole.
            co_await modifyZone(component, zone, std::move(work.first), std::move(work.second), saving, deleting,
                                sequence, atomically, result);
        }
        // The changes are already stored and logged here, so a failed compaction is logged and
        // does not turn them into an error.
        Outcome<void> compacted = co_await attempt(compactIfDue());
        compacted.rethrowIfCancelled();
        if (!compacted) log::failure(targetLog, log::Level::debug, "The log was not compacted", compacted.error());
        co_return result;
    }

    // The server's copy, for a refusal: decoded, its assets downloaded.
    Task<CloudError> changedError(StoredRecord stored, std::string tag, ZoneID zoneID, std::string component) {
        // Returned as a value, so that the caller stores it as one item's refusal. If the server's
        // copy cannot be built, for instance because an asset is missing, that error is the answer
        // instead.
        Outcome<Record> server =
            co_await attempt(toRecord(std::move(stored), std::move(tag), zoneID, component, std::nullopt));
        server.rethrowIfCancelled();
        if (!server) co_return itemError(server.error());
        co_return CloudError::serverRecordChanged(std::move(server.value()), "The record has changed on the target.");
    }

    Task<void> modifyZone(std::string component, ZoneFile zone, std::vector<SaveWork> saves,
                          std::vector<DeleteWork> deletes, const std::vector<Record>& saving,
                          const std::vector<RecordID>& deleting, std::uint64_t sequence, bool atomically,
                          ModifyRecordsResult& result) {
        const ZoneID zoneID =
            !saves.empty() ? saving[saves.front().index].recordID.zoneID : deleting[deletes.front().index].zoneID;

        // The current versions of the records saved over or deleted, with their conflict copies.
        std::map<std::string, std::vector<std::string>> copies;  // record component → copy file names
        // New records need no reading beforehand, so a request that only creates skips the listing
        // for conflict copies.
        bool replacing = !deletes.empty();
        for (const SaveWork& work : saves) replacing = replacing || saving[work.index].changeTag.has_value();
        if (replacing && transport->mayHoldConflictCopies()) {
            std::optional<std::vector<Entry>> entries =
                co_await transport->list(layout.records(component), maxListingSize);
            for (const Entry& entry : entries.value_or(std::vector<Entry>())) {
                if (auto base = conflictCopyBase(entry.name); base && !entry.isFolder)
                    copies[*base].push_back(entry.name);
            }
        }
        std::vector<TargetPath> paths;
        // Runs parallel to the first paths; the paths of conflict copies follow behind them. With
        // two saves over existing records, one deletion and one copy, files 0 to 2 are the main
        // ones and file 3 is the first copy.
        std::vector<std::pair<bool, std::size_t>> owners;  // (a save, its position) per main file read
        for (std::size_t i = 0; i < saves.size(); ++i) {
            if (!saving[saves[i].index].changeTag) continue;
            paths.push_back(layout.record(component, saves[i].component));
            owners.emplace_back(true, i);
        }
        for (std::size_t i = 0; i < deletes.size(); ++i) {
            paths.push_back(layout.record(component, deletes[i].component));
            owners.emplace_back(false, i);
        }
        std::vector<std::pair<std::string, std::string>> copyFiles;  // (record component, file name)
        for (const auto& [owner, at] : owners) {
            // Copies are read for saves only, since a caller has to merge them before saving.
            // Deletions go by the main file.
            if (!owner) continue;
            for (const std::string& file : copies[saves[at].component]) {
                copyFiles.emplace_back(saves[at].component, file);
                paths.push_back(layout.recordFile(component, file));
            }
        }
        auto files = co_await transport->read(paths, maxRecordFileSize);

        for (std::size_t i = 0; i < owners.size(); ++i) {
            const auto& [owner, at] = owners[i];
            const auto& file = files[i];
            if (owner) {
                SaveWork& work = saves[at];
                const Record& record = saving[work.index];
                if (!file.succeeded()) {
                    work.refusal = *file.error();
                } else if (!file.value()) {
                    work.refusal =
                        CloudError::unknownItem("The record " + record.recordID.recordName + " was deleted.");
                } else {
                    // A current version that does not decode refuses the save. Without its tag
                    // there is no telling whether the caller has seen it.
                    try {
                        StoredRecord current = decodeRecordFile(asText(file.value()->bytes));
                        if (current.name != record.recordID.recordName)
                            throw CloudError::internalError("A record file names another record.");
                        work.currentTag = tagOf(current, file.value()->tag);
                        work.currentETag = file.value()->tag;
                        work.current = std::move(current);
                    } catch (const CloudError& error) {
                        work.refusal = error;
                    }
                }
            } else {
                DeleteWork& work = deletes[at];
                if (!file.succeeded()) {
                    work.refusal = *file.error();
                } else if (!file.value()) {
                    work.refusal = CloudError::unknownItem("No record " + deleting[work.index].recordName + ".");
                } else {
                    // Taken before the strict decoding below, so that even a file failing there is
                    // logged with the best type available.
                    work.type = lenientRecordType(file.value()->bytes);
                    try {
                        StoredRecord current = decodeRecordFile(asText(file.value()->bytes));
                        for (const auto& [key, value] : current.fields) {
                            if (auto* asset = std::get_if<AssetReference>(&value))
                                work.oldAssets.push_back(asset->digest);
                        }
                    } catch (const CloudError&) {
                        // Deleted all the same; its assets are left.
                    }
                }
            }
        }
        // Copies by record: (writer, stored) of each that reads.
        std::map<std::string, std::vector<std::tuple<std::string, std::string, StoredRecord>>> readCopies;
        for (std::size_t i = 0; i < copyFiles.size(); ++i) {
            // The copies' answers begin after the main files', see the layout of owners above.
            const auto& file = files[owners.size() + i];
            if (!file.succeeded() || !file.value()) continue;
            try {
                StoredRecord copy = decodeRecordFile(asText(file.value()->bytes));
                std::string writer = copy.writer;
                readCopies[copyFiles[i].first].emplace_back(std::move(writer), copyFiles[i].second, std::move(copy));
            } catch (const CloudError& error) {
                log::info(targetLog, "Passed over a conflict copy that does not read",
                          {log::field("FILE", copyFiles[i].second), log::field("ERROR", error.what())});
            }
        }
        // Decide the saves over existing records.
        for (SaveWork& work : saves) {
            const Record& record = saving[work.index];
            // Saves without a tag are meant to create the record. They have no current version
            // here, and the create-only write decides them.
            if (work.refusal || !record.changeTag) continue;
            const StoredRecord& current = *work.current;
            // The caller's version is not the current one. The refusal carries the server's
            // record, so the caller can merge and save again without another fetch.
            if (work.tag.base != *work.currentTag) {
                work.refusal = co_await changedError(current, *work.currentTag, zoneID, component);
                continue;
            }
            if (current.type != record.recordType) {
                work.refusal = CloudError::invalidArguments("A record cannot change its type.");
                continue;
            }
            for (const auto& [writer, file, copy] : readCopies[work.component]) {
                // A copy whose content names another record is neither merged nor removed here.
                if (copy.name != record.recordID.recordName) continue;
                // The copy is the very version of the main file, or one the caller has merged
                // already. It adds nothing new, so it is removed after the save.
                if (writer == current.writer || work.tag.seenCopies.count(writer) > 0) {
                    work.coveredCopies.push_back(file);
                } else if (!work.refusal) {
                    // A version the caller has not seen: it merges, then saves over both.
                    std::set<std::string> seen = work.tag.seenCopies;
                    // Shows one unseen copy per refusal and adds its writer to the tag. With
                    // copies by B and C beside main tag t, the first refusal carries "~B|t", the
                    // second "~B~C|t", and the third attempt is let through. The main tag stays
                    // the base, so a change of the main file is still noticed in between.
                    seen.insert(writer);
                    work.refusal =
                        co_await changedError(copy, composeTargetTag(*work.currentTag, seen), zoneID, component);
                }
            }
            for (const auto& [key, value] : current.fields) {
                if (auto* asset = std::get_if<AssetReference>(&value)) work.oldAssets.push_back(asset->digest);
            }
        }

        // Assets: digested, then written (always: an asset's time is that of the last save naming it).
        std::map<std::string, fs::path> assetFiles;  // digest → a local file with its bytes
        for (SaveWork& work : saves) {
            if (work.refusal) continue;
            const Record& record = saving[work.index];
            work.stored.type = record.recordType;
            work.stored.name = record.recordID.recordName;
            // Device and sequence together name this version. Where tags are writers, this is also
            // the new tag.
            work.stored.writer = writerName(device, sequence);
            for (const auto& [key, value] : record.fields) {
                if (const auto* asset = std::get_if<Asset>(&value)) {
                    fs::path file = asset->file;
                    std::function<DigestedAsset()> digest = [file] { return digestFile(file); };
                    Outcome<DigestedAsset> digested = co_await attempt(onTargetPool(std::move(digest)));
                    digested.rethrowIfCancelled();
                    if (!digested) {
                        work.refusal = itemError(digested.error());
                        break;
                    }
                    // Two fields or records with the same bytes share one digest. The first file
                    // is kept, and the asset is written once.
                    assetFiles.emplace(digested.value().digest, file);
                    work.stored.fields.emplace(key, AssetReference{digested.value().digest, digested.value().size});
                } else if (const auto* text = std::get_if<std::string>(&value)) {
                    work.stored.fields.emplace(key, *text);
                } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
                    work.stored.fields.emplace(key, *number);
                } else {
                    work.stored.fields.emplace(key, std::get<Bytes>(value));
                }
            }
            if (work.refusal) continue;
            std::string text = encodeRecordFile(work.stored);
            // The same limit applies when record files are read, so a record above it could be
            // written but not fetched.
            if (text.size() > maxRecordFileSize) {
                work.refusal = CloudError::limitExceeded("The record " + record.recordID.recordName + " is too large.");
                continue;
            }
            work.bytes = toBytes(text);
        }
        bool refused = false;
        for (const SaveWork& work : saves) refused = refused || work.refusal.has_value();
        for (const DeleteWork& work : deletes) refused = refused || work.refusal.has_value();
        // Decided before the first write, so an atomic refusal leaves the zone untouched. The
        // changes that were fine themselves are answered as batchRequestFailed, the others with
        // their own error. Failures in the writes below are answered item by item.
        if (atomically && refused) {
            for (const SaveWork& work : saves) {
                result.saveResults.insert_or_assign(
                    saving[work.index].recordID,
                    work.refusal ? *work.refusal
                                 : CloudError::batchRequestFailed("Another change of the zone failed."));
            }
            for (const DeleteWork& work : deletes) {
                result.deleteResults.insert_or_assign(
                    deleting[work.index], work.refusal
                                              ? *work.refusal
                                              : CloudError::batchRequestFailed("Another change of the zone failed."));
            }
            co_return;
        }
        // By digest, because several records may depend on one asset. Assets are written before
        // the records naming them, so a reader does not meet a record whose asset is still to
        // come.
        std::map<std::string, std::optional<CloudError>> assetFailures;
        if (!assetFiles.empty()) {
            std::vector<WriteRequest> writes;
            std::vector<std::string> digests;
            for (const auto& [digest, file] : assetFiles) {
                WriteRequest write;
                write.path = layout.asset(component, digest);
                write.localFile = file;
                write.writer = writerName(device, sequence);
                writes.push_back(std::move(write));
                digests.push_back(digest);
            }
            auto written = co_await transport->write(std::move(writes));
            for (std::size_t i = 0; i < digests.size(); ++i) {
                if (!written[i].succeeded()) assetFailures[digests[i]] = *written[i].error();
            }
        }

        // The records.
        std::vector<WriteRequest> writes;
        std::vector<std::size_t> writing;  // positions in `saves`
        for (std::size_t i = 0; i < saves.size(); ++i) {
            SaveWork& work = saves[i];
            if (work.refusal) continue;
            for (const auto& [key, value] : work.stored.fields) {
                if (auto* asset = std::get_if<AssetReference>(&value);
                    asset && assetFailures.count(asset->digest) > 0) {
                    // A record with a failed asset is not written at all, as it would point to a
                    // file that may not exist.
                    work.refusal = *assetFailures[asset->digest];
                }
            }
            if (work.refusal) continue;
            WriteRequest write;
            write.path = layout.record(component, work.component);
            write.content = work.bytes;
            write.writer = work.stored.writer;
            write.wantTag = true;
            // The current version was read a while ago, so the write repeats the condition: it
            // replaces only the version that was compared. A record without a tag must not exist
            // yet, and create-only leaves that check to the write itself.
            if (saving[work.index].changeTag) {
                write.mode = WriteMode::replaceIfTag;
                write.expectedTag = transport->tagsAreWriters() ? work.current->writer : work.currentETag.value_or("");
            } else {
                write.mode = WriteMode::createOnly;
            }
            writes.push_back(std::move(write));
            writing.push_back(i);
        }
        std::vector<ItemResult<WriteResult>> written;
        if (!writes.empty()) written = co_await transport->write(std::move(writes));
        Segment segment;
        segment.device = device;
        segment.sequence = sequence;
        // Links the segment to this device's one before in the zone, 0 for the first. zoneChanges
        // follows these links to notice removed segments, which the numbers alone cannot show
        // because sequences may skip.
        segment.previous = lastSegmentInZone.at(component).second;
        segment.time = clock->now();
        std::vector<std::size_t> reread;  // saves refused by the server: their current version is read
        for (std::size_t k = 0; k < writing.size(); ++k) {
            SaveWork& work = saves[writing[k]];
            const Record& record = saving[work.index];
            if (!written[k].succeeded()) {
                work.refusal = *written[k].error();
                continue;
            }
            const WriteResult& outcome = written[k].value();
            // The condition did not hold: the record was changed, removed or created since it was
            // read. That is a conflict and not a failure, so the current version is fetched for
            // the answer.
            if (outcome.status != WriteResult::Status::written) {
                reread.push_back(writing[k]);
                continue;
            }
            std::string tag = transport->tagsAreWriters()
                                  ? work.stored.writer
                                  : (outcome.tag ? canonicalETag(*outcome.tag) : "?" + work.stored.writer);
            Record answer = record;
            answer.changeTag = tag;
            result.saveResults.insert_or_assign(record.recordID, std::move(answer));
            // Only writes that succeeded enter the segment, so it lists what really changed.
            segment.saved.push_back({record.recordID.recordName, record.recordType, tag});
        }
        if (!reread.empty()) {
            std::vector<std::string> names;
            for (std::size_t at : reread) names.push_back(saving[saves[at].index].recordID.recordName);
            std::vector<TargetPath> rereadPaths;
            for (std::size_t at : reread) rereadPaths.push_back(layout.record(component, saves[at].component));
            auto currents = co_await transport->read(rereadPaths, maxRecordFileSize);
            for (std::size_t k = 0; k < reread.size(); ++k) {
                SaveWork& work = saves[reread[k]];
                // With the record gone again, a creation may be retried, while a save over a
                // version reports the deletion. If a record is there, both get
                // serverRecordChanged, so creating an existing record also returns the server's
                // copy.
                const bool created = !saving[work.index].changeTag;
                if (!currents[k].succeeded()) {
                    work.refusal = *currents[k].error();
                } else if (!currents[k].value()) {
                    work.refusal = created ? CloudError::serviceUnavailable("The record changed meanwhile; try again.")
                                           : CloudError::unknownItem("The record " + names[k] + " was deleted.");
                } else {
                    try {
                        StoredRecord current = decodeRecordFile(asText(currents[k].value()->bytes));
                        std::string tag = tagOf(current, currents[k].value()->tag);
                        work.refusal = co_await changedError(std::move(current), std::move(tag), zoneID, component);
                    } catch (const CloudError& error) {
                        work.refusal = error;
                    }
                }
            }
        }
        // Gathers the refusals of the earlier stages in one place. A save without one was answered
        // when its write succeeded.
        for (const SaveWork& work : saves) {
            if (work.refusal) result.saveResults.insert_or_assign(saving[work.index].recordID, *work.refusal);
        }

        // Deletions, unconditional.
        std::vector<TargetPath> removing;
        std::vector<std::size_t> removingAt;
        for (std::size_t i = 0; i < deletes.size(); ++i) {
            if (deletes[i].refusal) {
                result.deleteResults.insert_or_assign(deleting[deletes[i].index], *deletes[i].refusal);
                continue;
            }
            removing.push_back(layout.record(component, deletes[i].component));
            removingAt.push_back(i);
        }
        if (!removing.empty()) {
            auto removed = co_await transport->remove(std::move(removing));
            for (std::size_t k = 0; k < removingAt.size(); ++k) {
                DeleteWork& work = deletes[removingAt[k]];
                const RecordID& id = deleting[work.index];
                if (!removed[k].succeeded()) {
                    result.deleteResults.insert_or_assign(id, *removed[k].error());
                } else if (!removed[k].value()) {
                    result.deleteResults.insert_or_assign(id,
                                                          CloudError::unknownItem("No record " + id.recordName + "."));
                } else {
                    result.deleteResults.insert_or_assign(id, ItemResult<>());
                    segment.deleted.push_back({id.recordName, work.type});
                }
            }
        }
        // Nothing changed, so no segment is written and the next one still links to the same
        // predecessor. The unused sequence leaves a harmless gap in the numbers.
        if (segment.saved.empty() && segment.deleted.empty()) co_return;

        // The log segment, create-only: there already, it was written by another device of our id.
        WriteRequest logged;
        // Logged after the records on purpose. A reader that finds the segment reads the records
        // at once and moves its position past it; with the segment first it could read the old
        // version and not look again.
        logged.path = layout.segment(component, device, sequence);
        logged.mode = WriteMode::createOnly;
        logged.content = toBytes(encodeSegment(segment));
        auto put = co_await transport->write(just(logged));
        const WriteResult& outcome = put.at(0).value();
        if (outcome.status == WriteResult::Status::exists) {
            auto again = co_await transport->read(just(logged.path), maxSegmentFileSize);
            const std::optional<FileContent>& there = again.at(0).value();
            // The same bytes mean that this very segment had already arrived, which counts as
            // success. Other bytes can only come from somebody else using the id, and then links
            // and sequences can no longer be relied on.
            if (!there || there->bytes != logged.content) {
                deviceInUse = true;
                throw CloudError::serviceUnavailable("Another device writes under this device's id.");
            }
        }
        // Moved on only once the segment is stored, so the next one does not link to a segment
        // that was never written.
        lastSegmentInZone[component] = {zone.incarnation, sequence};

        // Tidying, which may fail without harm: copies the saves cover, old assets past their grace.
        std::vector<TargetPath> tidy;
        std::set<std::string> candidates;
        std::set<std::string> named;
        for (const SaveWork& work : saves) {
            if (work.refusal) continue;
            for (const std::string& file : work.coveredCopies) tidy.push_back(layout.recordFile(component, file));
            candidates.insert(work.oldAssets.begin(), work.oldAssets.end());
            for (const auto& [key, value] : work.stored.fields) {
                if (auto* asset = std::get_if<AssetReference>(&value)) named.insert(asset->digest);
            }
        }
        for (const DeleteWork& work : deletes) {
            if (!work.refusal) candidates.insert(work.oldAssets.begin(), work.oldAssets.end());
        }
        // Example: a save changes a photo from digest A to B, so A becomes a candidate. If another
        // save in this request names A, it is taken out again here.
        for (const std::string& digest : named) candidates.erase(digest);
        // The saves are done, so leftovers are only worth a log line. Cancellation is still passed
        // on.
        Outcome<void> tidied = co_await attempt(tidyZone(component, std::move(tidy), std::move(candidates)));
        tidied.rethrowIfCancelled();
        if (!tidied)
            log::failure(targetLog, log::Level::debug, "Old files were left on the sync target", tidied.error());
    }

    Task<void> tidyZone(std::string component, std::vector<TargetPath> tidy, std::set<std::string> candidates) {
        if (!candidates.empty()) {
            // Listed for the modification times, without which an asset's age is unknown. An entry
            // with no time is kept.
            std::optional<std::vector<Entry>> assets =
                co_await transport->list(layout.assets(component), maxListingSize);
            Date now = clock->now();
            for (const Entry& entry : assets.value_or(std::vector<Entry>())) {
                if (candidates.count(entry.name) == 0 || !entry.modified) continue;
                // A younger asset may be named by a save under way.
                if (now.secondsSince(*entry.modified) > assetGraceSeconds)
                    tidy.push_back(layout.asset(component, entry.name));
            }
        }
        if (!tidy.empty()) co_await transport->remove(std::move(tidy));
    }

    // ---- Device files and compaction -------------------------------------------------------------------

    Task<void> writeDeviceFile() {
        deviceFile.device = device;
        deviceFile.time = clock->now();
        // Stores the highest sequence used, so after a restart nextSequence starts above it even
        // if the segments are gone.
        deviceFile.sequence = std::max(deviceFile.sequence, lastSequence.value_or(0));
        WriteRequest write;
        write.path = layout.device(device);
        write.content = toBytes(encodeDeviceFile(deviceFile));
        auto written = co_await transport->write(just(write));
        written.at(0).value();
        deviceFileExists = true;
    }

    // Notes where this device has read a zone up to (a fetch's token).
    Task<void> noteRead(std::string zoneName, ZoneReadState state) {
        // The positions kept here are what other devices consult in compact() before they remove
        // segments of their log.
        co_await loadDeviceFile();
        auto found = deviceFile.zones.find(zoneName);
        bool same = found != deviceFile.zones.end() && found->second == state;
        // Written again at least daily, so others can tell this device is still about.
        if (same && deviceFileExists && clock->now().secondsSince(deviceFile.time) < compactionSeconds) co_return;
        deviceFile.zones.insert_or_assign(zoneName, std::move(state));
        co_await writeDeviceFile();
    }

    Task<void> compactIfDue() {
        co_await loadDeviceFile();
        Date now = clock->now();
        if (deviceFile.compacted && now.secondsSince(*deviceFile.compacted) < compactionSeconds) co_return;
        // The time is noted after the work. If compact() throws, nothing is noted and the next
        // modify request tries again.
        co_await compact();
        deviceFile.compacted = now;
        co_await writeDeviceFile();
    }

    // Removes this device's segments that every other device about has passed (never its newest).
    Task<void> compact() {
        // First collects the devices to wait for, then finds in each zone the lowest position they
        // have reached in this device's log. Example: own segments 10, 20 and 30, others at 20 and
        // 30: the minimum is 20, so 10 and 20 go and 30 stays.
        Date now = clock->now();
        std::vector<DeviceFile> others;
        if (std::optional<std::vector<Entry>> entries = co_await transport->list(layout.devices(), maxListingSize)) {
            std::vector<TargetPath> paths;
            std::vector<Entry> files;
            for (const Entry& entry : *entries) {
                constexpr std::string_view suffix = ".json";
                if (entry.isFolder || entry.name.size() <= suffix.size()) continue;
                std::string id = entry.name.substr(0, entry.name.size() - suffix.size());
                // This device is left out, since it need not wait for itself. files stays parallel
                // to paths for the modification times used below.
                if (entry.name.substr(id.size()) != suffix || !isDeviceID(id) || id == device) continue;
                paths.push_back(layout.device(id));
                files.push_back(entry);
            }
            auto read = co_await transport->read(paths, maxSmallFileSize);
            for (std::size_t i = 0; i < read.size(); ++i) {
                std::optional<DeviceFile> other;
                if (read[i].succeeded() && read[i].value()) {
                    try {
                        other = decodeDeviceFile(asText(read[i].value()->bytes));
                    } catch (const CloudError&) {
                        // Read as a device that has read nothing, unless it is long silent.
                    }
                }
                if (!other) {
                    // Nothing is known about what this device has read, so only the file's age can
                    // excuse it. Otherwise it counts as present with no positions, which holds
                    // back all removal.
                    if (files[i].modified && now.secondsSince(*files[i].modified) > absentDeviceSeconds) continue;
                    other = DeviceFile{};
                    other->time = now;
                }
                // A device silent for too long would keep the log growing forever. Should it
                // return, zoneChanges finds the gap and expires its token, and it starts again
                // with a full listing.
                if (now.secondsSince(other->time) > absentDeviceSeconds) continue;  // not waited for
                others.push_back(std::move(*other));
            }
        }
        std::map<std::string, ZoneFile> existing = co_await existingZones();
        for (const auto& [component, zone] : existing) {
            std::vector<std::uint64_t> own = co_await ownSegments(component);
            // The newest segment must stay, so with fewer than two there is nothing to remove. It
            // is what tells newestOf and nextSequence how far this device has come.
            if (own.size() < 2) continue;
            std::uint64_t passed = own.back();
            for (const DeviceFile& other : others) {
                // Stays 0 if the device has not read this zone, knows an earlier incarnation of
                // it, or has seen none of this device's segments. The minimum is then 0 and
                // everything in the zone is kept.
                std::uint64_t position = 0;
                auto state = other.zones.find(zone.zone);
                if (state != other.zones.end() && state->second.incarnation == zone.incarnation) {
                    auto read = state->second.read.find(device);
                    if (read != state->second.read.end()) position = read->second;
                }
                passed = std::min(passed, position);
            }
            std::vector<TargetPath> removing;
            for (std::uint64_t sequence : own) {
                if (sequence <= passed && sequence != own.back())
                    removing.push_back(layout.segment(component, device, sequence));
            }
            if (!removing.empty()) {
                log::debug(
                    targetLog, "Removing log segments every device has read",
                    {log::field("ZONE", zone.zone), log::field("COUNT", static_cast<std::int64_t>(removing.size()))});
                co_await transport->remove(std::move(removing));
            }
        }
    }

    // ---- Feeds -----------------------------------------------------------------------------------------

    static ReadPositions newestOf(const std::map<std::string, std::vector<std::uint64_t>>& segments) {
        // Counts on ascending sequences, as logSegments returns them. A device whose folder holds
        // no segment gets no position.
        ReadPositions positions;
        for (const auto& [device, sequences] : segments) {
            if (!sequences.empty()) positions[device] = sequences.back();
        }
        return positions;
    }

    Task<std::vector<std::optional<Segment>>> readSegments(std::string component,
                                                           std::vector<std::pair<std::string, std::uint64_t>> wanted) {
        std::vector<TargetPath> paths;
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (segments.count({component, wanted[i].first, wanted[i].second}) > 0) continue;
            paths.push_back(layout.segment(component, wanted[i].first, wanted[i].second));
            missing.push_back(i);
        }
        // Only segments not yet cached are requested, in one call. missing maps each answer back
        // to its place in wanted.
        if (!paths.empty()) {
            auto read = co_await transport->read(paths, maxSegmentFileSize);
            if (segments.size() + read.size() > maxCachedSegments) segments.clear();
            for (std::size_t k = 0; k < read.size(); ++k) {
                const auto& [owner, sequence] = wanted[missing[k]];
                std::optional<Segment> segment;
                if (read[k].succeeded() && read[k].value()) {
                    try {
                        segment = decodeSegment(asText(read[k].value()->bytes));
                        // A segment whose content disagrees with its path is treated as one that
                        // does not read, because the links could not be checked with it.
                        if (segment->device != owner || segment->sequence != sequence) segment.reset();
                    } catch (const CloudError& error) {
                        log::info(targetLog, "A log segment does not read", {log::field("ERROR", error.what())});
                    }
                } else if (!read[k].succeeded()) {
                    // A failed request says nothing about the segment, so it ends the call and is
                    // not cached. The next fetch asks again.
                    throw *read[k].error();
                }
                segments[{component, owner, sequence}] = std::move(segment);
            }
        }
        std::vector<std::optional<Segment>> found;
        for (const auto& [owner, sequence] : wanted) found.push_back(segments.at({component, owner, sequence}));
        co_return found;
    }

    // Compares the newest segment of each device in each zone with the positions in the token. No
    // segment is opened, so a zone is reported as modified without saying what changed in it.
    Task<DatabaseChanges> databaseChanges(std::optional<ChangeToken> since) {
        std::string identityID = co_await identity(true);
        std::optional<DatabaseToken> token;
        if (since) {
            token = decodeDatabaseToken(*since);
            // Positions belong to one sync target. Against another identity they would mean
            // nothing, so the caller has to start over without a token.
            if (!token || token->identity != identityID)
                throw CloudError::changeTokenExpired("Not a change token of this sync target.");
        }
        DatabaseToken now{identityID, {}};
        std::map<std::string, ZoneFile> existing = co_await existingZones();
        for (const auto& [component, zone] : existing) {
            ReadPositions positions = newestOf(co_await logSegments(component));
            now.zones.emplace(zone.zone, ZoneReadState{zone.incarnation, std::move(positions)});
        }
        DatabaseChanges changes;
        for (const auto& [name, state] : now.zones) {
            if (!token) {
                changes.modifiedZoneIDs.push_back(ZoneID{name});
                continue;
            }
            auto before = token->zones.find(name);
            // A new zone is modified. A zone removed and made again since is reported as deleted
            // and modified, so the caller drops the old content before fetching the new.
            if (before == token->zones.end() || before->second.incarnation != state.incarnation) {
                changes.modifiedZoneIDs.push_back(ZoneID{name});
                if (before != token->zones.end()) changes.deletedZoneIDs.push_back(ZoneID{name});
                continue;
            }
            for (const auto& [device, sequence] : state.read) {
                auto read = before->second.read.find(device);
                // One device ahead of the token is enough. A device the token does not know has
                // written its first segments since.
                if (read == before->second.read.end() || read->second < sequence) {
                    changes.modifiedZoneIDs.push_back(ZoneID{name});
                    break;
                }
            }
        }
        if (token) {
            for (const auto& [name, state] : token->zones) {
                // In the token but no longer on the target. A zone made again is present in both
                // and was handled above.
                if (now.zones.count(name) == 0) changes.deletedZoneIDs.push_back(ZoneID{name});
            }
        }
        changes.changeToken = encodeDatabaseToken(now);
        co_return changes;
    }

    Task<std::vector<std::string>> listedNames(std::string component, std::string incarnation, ReadPositions base) {
        // The later pages of a listing bring the same base in their token and get the same names.
        // Only one listing is kept; if another zone's fetch replaced it, the names are listed anew
        // and the page continues after the last name delivered.
        if (listing && listing->zone == component && listing->incarnation == incarnation && listing->base == base)
            co_return listing->names;
        std::optional<std::vector<Entry>> entries = co_await transport->list(layout.records(component), maxListingSize);
        std::vector<std::string> names;
        constexpr std::string_view suffix = ".json";
        for (const Entry& entry : entries.value_or(std::vector<Entry>())) {
            if (entry.isFolder || entry.name.size() <= suffix.size() ||
                entry.name.compare(entry.name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // Conflict copies are not records of their own; they are shown when a save meets them.
            if (transport->mayHoldConflictCopies() && conflictCopyBase(entry.name)) continue;
            if (auto name = decodeName(std::string_view(entry.name).substr(0, entry.name.size() - suffix.size())))
                names.push_back(std::move(*name));
        }
        // Sorted, because zoneChanges finds the next page by a binary search for the last name
        // delivered.
        std::sort(names.begin(), names.end());
        listing = Listing{component, incarnation, base, names};
        co_return names;
    }

    // Works in two ways. Without a token, or with one from an unfinished listing, it pages through
    // all records by name. Otherwise it follows the log from the token's positions. Both read the
    // records as they are now and return a token to go on from; changeTokenExpired tells the
    // caller to start again without one.
    Task<ZoneChanges> zoneChanges(ZoneID zoneID, std::optional<ChangeToken> since, std::size_t limit) {
        if (limit == 0) throw CloudError::invalidArguments("A page of no changes.");
        if (!isZoneAcceptable(zoneID)) throw CloudError::zoneNotFound("No zone " + zoneID.zoneName + ".");
        std::string component = encodeName(zoneID.zoneName);
        // Not cached, since the zone may have been made again by another device. Its incarnation
        // decides whether the token still applies.
        std::optional<ZoneFile> zone = co_await readZone(component);
        if (!zone) throw CloudError::zoneNotFound("No zone " + zoneID.zoneName + ".");
        std::optional<ZoneToken> token;
        if (since) {
            token = decodeZoneToken(*since);
            if (!token || token->incarnation != zone->incarnation)
                throw CloudError::changeTokenExpired("Not a change token of this zone.");
        }
        ZoneChanges changes;
        ZoneToken next;
        next.incarnation = zone->incarnation;
        if (!token || token->listing) {
            // Everything there is: the log's positions first, then the records, so nothing saved
            // meanwhile is missed.
            ReadPositions base;
            if (token) {
                base = token->read;
            } else {
                std::map<std::string, std::vector<std::uint64_t>> present = co_await logSegments(component);
                base = newestOf(present);
            }
            std::vector<std::string> names = co_await listedNames(component, zone->incarnation, base);
            // With names a, b, c, d and a limit of 2, the first page is a, b and the token keeps
            // b; the next starts at c. As the search is for the first name above b, it works even
            // if b has been deleted in between.
            auto from =
                token && token->after ? std::upper_bound(names.begin(), names.end(), *token->after) : names.begin();
            std::vector<std::string> page;
            for (auto it = from; it != names.end() && page.size() < limit; ++it) page.push_back(*it);
            bool more = from + static_cast<std::ptrdiff_t>(page.size()) != names.end();
            auto read = co_await readRecords(zoneID, component, page, std::nullopt);
            for (std::size_t i = 0; i < page.size(); ++i) {
                if (read[i].succeeded()) {
                    changes.modifiedRecords.push_back(read[i].value());
                } else if (read[i].error()->kind() != CloudError::Kind::unknownItem) {
                    log::info(targetLog, "Passed over a record that does not read",
                              {log::field("RECORD", page[i]), log::field("ERROR", read[i].error()->what())});
                }
            }
            // The positions from before the listing. Once the last page is out, the next fetch
            // follows the log from here, so changes made during the listing come again and are not
            // lost.
            next.read = std::move(base);
            if (more) {
                next.listing = true;
                next.after = page.back();
            }
            changes.moreComing = more;
        } else {
            std::map<std::string, std::vector<std::uint64_t>> present = co_await logSegments(component);
            const ReadPositions& base = token->read;
            // The first page fixes how far this round goes and later pages take the bound from the
            // token. New segments would otherwise change the list that the delivered count refers
            // to.
            ReadPositions upTo = token->upTo ? *token->upTo : newestOf(present);
            for (const auto& [device, sequence] : base) {
                auto limitFor = upTo.find(device);
                if (limitFor == upTo.end()) {
                    // The token knows this device but its log shows nothing now. The old position
                    // is carried along, so it is not lost from the next token.
                    upTo[device] = sequence;
                } else if (limitFor->second < sequence) {
                    throw CloudError::changeTokenExpired("Not a change token of this zone.");
                }
                auto sequences = present.find(device);
                // The token is ahead of the log, so it does not describe this log.
                if (sequences != present.end() && !sequences->second.empty() && sequence > sequences->second.back())
                    throw CloudError::changeTokenExpired("Not a change token of this zone.");
            }
            std::vector<std::pair<std::string, std::uint64_t>> wanted;
            for (const auto& [device, last] : upTo) {
                std::uint64_t after = base.count(device) ? base.at(device) : 0;
                bool any = false;
                for (std::uint64_t sequence : present[device]) {
                    // Takes the segments after the token's position up to the bound. With A at 10
                    // in the token and 10, 12 and 15 in the log, 12 and 15 are wanted.
                    if (sequence > after && sequence <= last) {
                        wanted.emplace_back(device, sequence);
                        any = true;
                    }
                }
                // The bound says there were newer segments, but none is left to read.
                if (!any && last > after) throw CloudError::changeTokenExpired("The log this token needs is gone.");
            }
            std::vector<std::optional<Segment>> read = co_await readSegments(component, wanted);
            // Each device's segments follow one another from the token's position on; a gap is a
            // segment removed since.
            std::map<std::string, std::uint64_t> previous;
            for (const auto& [device, sequence] : base) previous[device] = sequence;
            std::vector<const Segment*> ordered;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                if (!read[i]) throw CloudError::changeTokenExpired("A log segment this token needs does not read.");
                std::uint64_t& last = previous[wanted[i].first];
                // Continuing the example, 12 must link to 10, and 15 to 12. Had 12 been removed,
                // 15 would still link to 12 while the last position is 10, and the token expires.
                // A device unknown to the token starts at 0, so its first segment must be there as
                // well.
                if (read[i]->previous != last)
                    throw CloudError::changeTokenExpired("The log this token needs is gone.");
                last = read[i]->sequence;
                ordered.push_back(&*read[i]);
            }
            // Device and sequence settle equal times, so repeated calls give the same order. The
            // pages need this, since they continue by a count.
            std::stable_sort(ordered.begin(), ordered.end(), [](const Segment* a, const Segment* b) {
                return std::tie(a->time, a->device, a->sequence) < std::tie(b->time, b->device, b->sequence);
            });
            // Each name once, in the order of its last change.
            std::map<std::string, std::pair<std::size_t, std::string>> last;  // name → (order, logged type)
            std::size_t order = 0;
            for (const Segment* segment : ordered) {
                for (const LoggedSave& save : segment->saved)
                    last.insert_or_assign(save.name, std::pair(order++, save.type));
                for (const LoggedDeletion& deletion : segment->deleted)
                    last.insert_or_assign(deletion.name, std::pair(order++, deletion.type));
            }
            std::vector<std::pair<std::size_t, std::string>> names;
            for (const auto& [name, entry] : last) names.emplace_back(entry.first, name);
            std::sort(names.begin(), names.end());
            // Bounded by the list's length, so a count beyond it gives an empty page and not an
            // index outside.
            std::size_t start = std::min<std::size_t>(token->delivered, names.size());
            std::size_t end = std::min(names.size(), start + limit);
            std::vector<std::string> page;
            for (std::size_t i = start; i < end; ++i) page.push_back(names[i].second);
            // The log supplies only the names; what is on the target now decides. A name logged as
            // saved but gone is reported as deleted, and one logged as deleted but present again
            // as modified.
            auto records = co_await readRecords(zoneID, component, page, std::nullopt);
            for (std::size_t i = 0; i < page.size(); ++i) {
                if (records[i].succeeded()) {
                    changes.modifiedRecords.push_back(records[i].value());
                } else if (records[i].error()->kind() == CloudError::Kind::unknownItem) {
                    changes.deletions.push_back({RecordID{page[i], zoneID}, last.at(page[i]).second});
                } else {
                    log::info(targetLog, "Passed over a record that does not read",
                              {log::field("RECORD", page[i]), log::field("ERROR", records[i].error()->what())});
                }
            }
            changes.moreComing = end < names.size();
            if (changes.moreComing) {
                // The positions do not move while pages are owed. The next call builds the same
                // list again from base to upTo and skips what was delivered, so a caller that
                // loses a page can repeat it with its old token.
                next.read = base;
                next.upTo = upTo;
                next.delivered = end;
            } else {
                next.read = upTo;
            }
        }
        changes.changeToken = encodeZoneToken(next);
        // While pages from the log are owed this is still the old base, so other devices count the
        // segments needed for the next page as unread and keep them.
        ZoneReadState reached{zone->incarnation,
                              next.read};  // named: GCC 12 frees an aggregate made in a co_await twice
        Outcome<void> noted = co_await attempt(noteRead(zone->zone, std::move(reached)));
        noted.rethrowIfCancelled();
        // The changes are already in hand, so a device file that was not written is no reason to
        // fail the fetch. Other devices just wait longer before removing segments.
        if (!noted) log::failure(targetLog, log::Level::debug, "This device's file was not written", noted.error());
        co_return changes;
    }
};

// ---- The database ----------------------------------------------------------------------------------

namespace {

// A thin front for Core. Its methods pass arguments on by moving them and return Core's task as it
// is, so the container, which owns both, has to outlive the tasks.
class TargetDatabase final : public Database {
public:
    TargetDatabase(TargetContainer& container, std::shared_ptr<TargetContainer::Core> core)
        : container_(container), core_(std::move(core)) {}

    Container& container() override { return container_; }

    Task<std::vector<RecordZone>> allRecordZones() override { return core_->allRecordZones(); }
    Task<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving,
                                                    std::vector<ZoneID> deleting) override {
        return core_->modifyRecordZones(std::move(saving), std::move(deleting));
    }
    Task<DatabaseSubscription> subscription(std::string subscriptionID) override {
        return core_->subscription(std::move(subscriptionID));
    }
    Task<DatabaseSubscription> saveSubscription(DatabaseSubscription subscription) override {
        return core_->saveSubscription(std::move(subscription));
    }
    Task<std::map<RecordID, ItemResult<Record>>> records(std::vector<RecordID> recordIDs,
                                                         std::optional<std::vector<std::string>> desiredKeys) override {
        return core_->records(std::move(recordIDs), std::move(desiredKeys));
    }
    Task<Record> record(RecordID recordID, bool allowsCellularAccess) override {
        return core_->record(std::move(recordID), allowsCellularAccess);
    }
    Task<Record> save(Record record) override { return saveOne(core_, std::move(record)); }
    // The save policy is not passed on. Whether a save creates or replaces follows from the
    // presence of a changeTag in the record.
    Task<ModifyRecordsResult> modifyRecords(std::vector<Record> saving, std::vector<RecordID> deleting, SavePolicy,
                                            bool atomically) override {
        return core_->modifyRecords(std::move(saving), std::move(deleting), atomically);
    }
    Task<DatabaseChanges> databaseChanges(std::optional<ChangeToken> since) override {
        return core_->databaseChanges(std::move(since));
    }
    Task<ZoneChanges> zoneChanges(ZoneID zoneID, std::optional<ChangeToken> since, std::size_t resultsLimit) override {
        return core_->zoneChanges(std::move(zoneID), std::move(since), resultsLimit);
    }

private:
    // A static coroutine that takes Core by shared pointer, so its frame keeps Core alive while it
    // waits. The id is copied first, because the record is moved into the request.
    static Task<Record> saveOne(std::shared_ptr<TargetContainer::Core> core, Record record) {
        RecordID id = record.recordID;
        ModifyRecordsResult result =
            co_await core->modifyRecords(just(std::move(record)), std::vector<RecordID>(), false);
        auto found = result.saveResults.find(id);
        if (found == result.saveResults.end()) throw CloudError::internalError("The save has no answer.");
        // The request answers item by item; taking the value here turns a refusal of this one
        // record into the error of the call.
        co_return found->second.value();
    }

    TargetContainer& container_;
    std::shared_ptr<TargetContainer::Core> core_;
};

}  // namespace

// The arguments are checked before anything is built, so a bad one leaves nothing running. No
// request goes to the transport here; the identity is read or made on first use.
TargetContainer::TargetContainer(std::unique_ptr<Transport> transport, std::string deviceID, TargetOptions options) {
    if (!transport) throw std::invalid_argument("A sync target needs a transport");
    if (!isDeviceID(deviceID)) throw std::invalid_argument("A device id is 1 to 64 of A-Z, a-z, 0-9, _ and -");
    if (!options.notifications) throw std::invalid_argument("A sync target needs an executor for its notifications");
    if (options.downloads.empty()) throw std::invalid_argument("A sync target needs a folder for fetched assets");
    if (!options.clock) throw std::invalid_argument("A sync target needs a clock");
    // Core takes the transport over as a shared pointer and copies what it needs from the options.
    // It exists before the database, which keeps a second reference to it.
    core_ = std::make_shared<Core>(std::shared_ptr<Transport>(std::move(transport)), std::move(deviceID), options);
    database_ = std::make_unique<TargetDatabase>(*this, core_);
}

TargetContainer::~TargetContainer() {
    // The polling task holds Core by shared pointer while Core owns the task. Without this cancel
    // the two would keep each other alive and the target would be polled for good.
    core_->poll.cancelAll();
    // Ends the watch along with the container, even if a running task still holds Core.
    core_->watch.reset();
}

Task<AccountStatus> TargetContainer::accountStatus() { return core_->accountStatus(); }
Task<RecordID> TargetContainer::userRecordID() { return core_->userRecordID(); }
Database& TargetContainer::privateCloudDatabase() { return *database_; }

// The returned Subscription removes the handler by its id. It holds the relay weakly, so it may
// outlive the container, and then does nothing.
Subscription TargetContainer::onAccountChanged(std::function<void()> handler) {
    auto& relay = *core_->relay;
    std::lock_guard lock(relay.mutex);
    std::uint64_t id = ++relay.lastID;
    relay.accountChanged.emplace_back(id, std::move(handler));
    std::weak_ptr<TargetRelay> weak = core_->relay;
    return Subscription([weak, id] {
        if (auto current = weak.lock()) {
            std::lock_guard inner(current->mutex);
            std::erase_if(current->accountChanged, [id](auto& entry) { return entry.first == id; });
        }
    });
}

// Registers in the same way as onAccountChanged. A handler alone brings no pushes: these start
// once a content subscription is saved or fetched through the database.
Subscription TargetContainer::onRemoteNotification(std::function<void(const RemoteNotification&)> handler) {
    auto& relay = *core_->relay;
    std::lock_guard lock(relay.mutex);
    std::uint64_t id = ++relay.lastID;
    relay.pushes.emplace_back(id, std::move(handler));
    std::weak_ptr<TargetRelay> weak = core_->relay;
    return Subscription([weak, id] {
        if (auto current = weak.lock()) {
            std::lock_guard inner(current->mutex);
            std::erase_if(current->pushes, [id](auto& entry) { return entry.first == id; });
        }
    });
}

void TargetContainer::setActive(bool active) { core_->setActive(active); }

// Turns true after a modify request found a foreign segment under this device's id. From then on
// this container refuses to modify records.
bool TargetContainer::deviceIDInUse() const { return core_->deviceInUse; }

}  // namespace quillary::cloud::target
