#include "app/library_views/model/cloud_sync_settings_model.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "app/common/cloud_sync/cloud_sync_status.h"
#include "app/library_store/library_store.h"
#include "base/async/cancellation.h"
#include "base/async/job_now.h"
#include "base/async/task.h"
#include "base/log.h"
#include "core/catalog/catalog.h"
#include "platform/secrets/secret_store.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

namespace {

using cloud_sync::CloudSyncStatus;
using cloud_sync::SyncTarget;
using cloud_sync::SyncTargetKind;

constexpr log::Domain settingsLog("library_views");

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool speaksOfFolder(SyncTargetKind kind) { return kind == SyncTargetKind::folder; }

}  // namespace

std::string lastSyncedText(Date date, const std::string& locale, const std::string& timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMdjmm"), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, where, status);
    if (U_FAILURE(status)) return {};
    if (!timeZone.empty()) format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    icu::UnicodeString text;
    format.format(date.unixTime() * 1000.0, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

std::int64_t waitingCount(const library_store::LibraryStore& library) {
    const auto& removed = library.catalog().removedDownloads;
    std::int64_t count = 0;
    for (const UUID& id : library.unavailableBookIDs().get()) count += removed.contains(id) ? 0 : 1;
    return count;
}

CloudSyncSettingsModel::CloudSyncSettingsModel(library_store::LibraryStore& library, SecretStore& secrets,
                                               Executor& secretWorker)
    : library_(library), secretWorker_(secretWorker), settings_(library.defaults(), secrets), conflicts_(library) {
    readStoredTarget();
    refresh();
    auto refreshes = [this](const auto&) { refresh(); };
    subscriptions_.push_back(library_.isReady().observe(refreshes));
    subscriptions_.push_back(library_.cloudStatus().observe(refreshes));
    subscriptions_.push_back(library_.cloudScopeBlocked().observe(refreshes));
    subscriptions_.push_back(library_.unavailableBookIDs().observe(refreshes));
    subscriptions_.push_back(library_.observeCatalog(refreshes));
    subscriptions_.push_back(conflicts_.groups().observe(refreshes));
    subscriptions_.push_back(settings_.observe(library_.mainExecutor(), [this] {
        readStoredTarget();
        refresh();
    }));
    const SyncTarget stored = settings_.target();
    if (stored.kind == SyncTargetKind::server) tasks_.spawn(library_.mainExecutor(), lookUpPassword(stored));
}

CloudSyncSettingsModel::~CloudSyncSettingsModel() = default;

SyncTargetKind CloudSyncSettingsModel::storedKind() const {
    const SyncTargetKind kind = settings_.target().kind;
    return kind == SyncTargetKind::none ? SyncTargetKind::server : kind;
}

void CloudSyncSettingsModel::readStoredTarget() {
    const SyncTarget stored = settings_.target();
    target_.modify([&](SyncTargetRows& rows) {
        // Nothing stored leaves the kind the person is filling in.
        if (stored.kind == SyncTargetKind::none) return;
        const bool sameServer =
            rows.kind == SyncTargetKind::server && rows.url == stored.url && rows.user == stored.user;
        rows.kind = stored.kind;
        rows.url = stored.url;
        rows.user = stored.user;
        rows.folder = stored.folder;
        if (!sameServer) rows.passwordStored = false;
    });
}

void CloudSyncSettingsModel::refresh() {
    CloudSyncRows rows;
    const bool available = library_.cloudSyncAvailable();
    const bool ready = library_.isReady().get();
    const bool on = library_.isCloudSyncEnabled();
    const CloudSyncStatus status = library_.cloudStatus().get();
    rows.toggleOn = on;
    rows.toggleEnabled = ready && available;
    rows.showsNotAvailable = !available;
    rows.status = ui::text(std::string(cloud_sync::statusText(status, settings_.target().kind)).c_str());
    rows.showsUseTarget = status == CloudSyncStatus::differentAccount;
    if (on) {
        if (const std::int64_t waiting = waitingCount(library_); waiting > 0)
            rows.waiting = ui::pluralFormat("%lld file waiting to download", "%lld files waiting to download", waiting);
        const catalog::Catalog& catalog = library_.catalog();
        if (catalog.syncState && catalog.syncState->lastSuccess)
            rows.lastSynced = lastSyncedText(*catalog.syncState->lastSuccess);
        rows.showsSyncNow = true;
    }
    if (const auto groups = static_cast<std::int64_t>(conflicts_.groups().get().size()); groups > 0)
        rows.conflictGroups = groups;
    rows.showsErase = available;
    rows.eraseEnabled = ready;
    rows_ = std::move(rows);
}

void CloudSyncSettingsModel::setSyncEnabled(bool enabled) {
    runAsJobNow(library_.mainExecutor(), [&] {
        spawn(library_.mainExecutor(), library_.toggleCloudSync(enabled));
        // The switch shows the store's value until the store changes it.
        refresh();
    });
}

void CloudSyncSettingsModel::syncNow() {
    runAsJobNow(library_.mainExecutor(), [&] { spawn(library_.mainExecutor(), library_.syncNow()); });
}

ui::Alert CloudSyncSettingsModel::targetAlert() {
    const bool folder = speaksOfFolder(storedKind());
    auto use = [this] {
        runAsJobNow(library_.mainExecutor(), [&] { spawn(library_.mainExecutor(), library_.useCurrentAccount()); });
        confirmingTarget = false;
    };
    return ui::Alert{
        ui::text(folder ? "Use This Library with the Chosen Sync Folder?"
                        : "Use This Library with the Chosen Sync Server?"),
        ui::text(folder ? "Books and files on this device will be uploaded to the sync folder now chosen. The data in "
                          "the folder used before is not changed."
                        : "Books and files on this device will be uploaded to the sync server now chosen. The data on "
                          "the server used before is not changed."),
        {{ui::text(folder ? "Use Folder" : "Use Server"), ui::ButtonRole::normal, use},
         {ui::text("Cancel"), ui::ButtonRole::cancel, [this] { confirmingTarget = false; }}}};
}

std::string CloudSyncSettingsModel::eraseMessage() const {
    const bool folder = speaksOfFolder(storedKind());
    std::string message =
        ui::text(folder ? "This removes the book information and original files that Quillary stores in the sync "
                          "folder for this library. Books downloaded on this device stay available, and sync turns "
                          "off on all your devices."
                        : "This removes the book information and original files that Quillary stores on the sync "
                          "server for this library. Books downloaded on this device stay available, and sync turns "
                          "off on all your devices.");
    const std::int64_t cloudOnly = library_.cloudOnlyBookCount();
    if (cloudOnly < 1) return message;
    message += "\n\n";
    message += folder ? ui::pluralFormat(
                            "%lld book on this device is stored only in the sync folder and cannot be downloaded "
                            "after erasing.",
                            "%lld books on this device are stored only in the sync folder and cannot be downloaded "
                            "after erasing.",
                            cloudOnly)
                      : ui::pluralFormat(
                            "%lld book on this device is stored only on the sync server and cannot be downloaded "
                            "after erasing.",
                            "%lld books on this device are stored only on the sync server and cannot be downloaded "
                            "after erasing.",
                            cloudOnly);
    return message;
}

ui::Alert CloudSyncSettingsModel::eraseAlert() {
    const bool folder = speaksOfFolder(storedKind());
    auto erase = [this] {
        runAsJobNow(library_.mainExecutor(), [&] {
            // Its result is not used: a failure shows in the store's message slot.
            spawn(library_.mainExecutor(),
                  [&library = library_]() -> Task<void> { co_await library.eraseCloudData(); });
        });
        confirmingErase = false;
    };
    return ui::Alert{
        ui::text(folder ? "Erase Quillary Data from the Sync Folder?" : "Erase Quillary Data from the Sync Server?"),
        runAsJobNow(library_.mainExecutor(), [&] { return eraseMessage(); }),
        {{ui::text("Erase Data"), ui::ButtonRole::destructive, erase},
         {ui::text("Cancel"), ui::ButtonRole::cancel, [this] { confirmingErase = false; }}}};
}

// ---- The target ---------------------------------------------------------------------------------

void CloudSyncSettingsModel::chooseKind(SyncTargetKind kind) {
    if (kind == target_.get().kind) return;
    target_.modify([&](SyncTargetRows& rows) {
        rows.kind = kind;
        rows.showsAddressError = false;
    });
    pendingPassword_.reset();
    const SyncTarget stored = settings_.target();
    if (kind == SyncTargetKind::none) {
        if (stored.kind != SyncTargetKind::none) storeTarget(SyncTarget(), std::nullopt);
        return;
    }
    // Another kind shows its own rows; the stored target stays until they name a complete one.
    target_.modify([&](SyncTargetRows& rows) {
        if (stored.kind == kind) {
            rows.url = stored.url;
            rows.user = stored.user;
            rows.folder = stored.folder;
        } else if (kind == SyncTargetKind::folder) {
            rows.folder.clear();
        } else {
            rows.url.clear();
            rows.user.clear();
            rows.passwordStored = false;
        }
    });
    if (stored.kind == kind && kind == SyncTargetKind::server)
        tasks_.spawn(library_.mainExecutor(), lookUpPassword(stored));
}

void CloudSyncSettingsModel::applyAddress(const std::string& url) {
    const std::string address = trimmed(url);
    if (!SyncTarget::isAcceptableURL(address)) {
        target_.modify([](SyncTargetRows& rows) { rows.showsAddressError = true; });
        return;
    }
    target_.modify([&](SyncTargetRows& rows) {
        rows.kind = SyncTargetKind::server;
        rows.url = address;
        rows.showsAddressError = false;
    });
    if (!target_.get().user.empty()) storeTarget(SyncTarget::server(address, target_.get().user), pendingPassword_);
}

void CloudSyncSettingsModel::applyUser(const std::string& user) {
    const std::string name = trimmed(user);
    target_.modify([&](SyncTargetRows& rows) {
        rows.kind = SyncTargetKind::server;
        rows.user = name;
    });
    const std::string& url = target_.get().url;
    if (!name.empty() && SyncTarget::isAcceptableURL(url)) storeTarget(SyncTarget::server(url, name), pendingPassword_);
}

void CloudSyncSettingsModel::applyPassword(const std::string& password) {
    const SyncTargetRows& rows = target_.get();
    const SyncTarget server = SyncTarget::server(rows.url, rows.user);
    if (!server.isValid()) {
        pendingPassword_ = password;
        return;
    }
    storeTarget(server, password);
}

void CloudSyncSettingsModel::chooseFolder(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return;
    target_.modify([&](SyncTargetRows& rows) {
        rows.kind = SyncTargetKind::folder;
        rows.folder = folder.lexically_normal();
    });
    storeTarget(SyncTarget::folderAt(folder.lexically_normal()), std::nullopt);
}

void CloudSyncSettingsModel::storeTarget(SyncTarget target, std::optional<std::string> password) {
    if (password) pendingPassword_.reset();
    runAsJobNow(library_.mainExecutor(),
                [&] { tasks_.spawn(library_.mainExecutor(), writeTarget(std::move(target), std::move(password))); });
}

Task<void> CloudSyncSettingsModel::writeTarget(SyncTarget target, std::optional<std::string> password) {
    // The keyring answers over D-Bus and may wait for its daemon or an unlock prompt.
    cloud_sync::SyncTargetSettings settings = settings_;
    Executor& main = library_.mainExecutor();
    const bool withPassword = password.has_value();
    bool keyringFailed = false;
    co_await hopTo(secretWorker_);
    try {
        settings.setTarget(target, std::move(password));
    } catch (const SecretError&) {
        // The person is told below.
        keyringFailed = true;
        log::caught(settingsLog, log::Level::info, "The sync server's password was not kept",
                    {log::operation("setTarget")});
    } catch (const std::invalid_argument&) {
        // The checks before storing leave only a target changed meanwhile; nothing was stored.
        log::caught(settingsLog, log::Level::debug, "The sync target was not stored", {log::operation("setTarget")});
    }
    co_await hopTo(main);
    if (isCancelled()) co_return;
    if (keyringFailed)
        library_.showMessage("The password could not be kept in the keyring. Check that it is unlocked.");
    readStoredTarget();
    refresh();
    if (target.kind == SyncTargetKind::server && (withPassword || !keyringFailed)) co_await lookUpPassword(target);
}

Task<void> CloudSyncSettingsModel::lookUpPassword(SyncTarget target) {
    cloud_sync::SyncTargetSettings settings = settings_;
    Executor& main = library_.mainExecutor();
    bool stored = false;
    co_await hopTo(secretWorker_);
    try {
        stored = settings.password(target).has_value();
    } catch (const SecretError&) {
        // Shown as no stored password; the controller reports the keyring when it syncs.
        log::caught(settingsLog, log::Level::debug, "The sync server's password could not be looked up",
                    {log::operation("password")});
    }
    co_await hopTo(main);
    if (isCancelled()) co_return;
    const SyncTargetRows& rows = target_.get();
    if (rows.kind == SyncTargetKind::server && rows.url == target.url && rows.user == target.user)
        target_.modify([&](SyncTargetRows& shown) { shown.passwordStored = stored; });
}

// ---- Texts --------------------------------------------------------------------------------------

std::string CloudSyncSettingsModel::sectionTitle() { return ui::text("Cloud Sync"); }

std::string CloudSyncSettingsModel::note() {
    return ui::text(
        "Books, collections and original files sync across your devices through the same sync server or folder. "
        "Downloaded books remain available offline.");
}

std::string CloudSyncSettingsModel::addressError() {
    return ui::text("Use an https: address (http: only for this computer).");
}

std::string CloudSyncSettingsModel::useTargetTitle(SyncTargetKind kind) {
    return ui::text(speaksOfFolder(kind) ? "Use This Folder for the Library\u2026"
                                         : "Use This Server for the Library\u2026");
}

std::string CloudSyncSettingsModel::kindTitle(SyncTargetKind kind) {
    switch (kind) {
        case SyncTargetKind::none: return ui::text("None");
        case SyncTargetKind::server: return ui::text("WebDAV Server");
        case SyncTargetKind::folder: return ui::text("Folder");
    }
    return {};
}

}  // namespace quillary::library_views
