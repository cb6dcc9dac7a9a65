#include "app/cloud_sync/cellular_download_confirmation.h"

#include <limits>
#include <utility>
#include <vector>

#include "base/async/attempt.h"
#include "base/async/task_handle.h"
#include "base/log.h"
#include "platform/ui/model/byte_count.h"
#include "platform/ui/model/texts.h"

namespace quillary::cloud_sync {

namespace {

constexpr log::Domain confirmationLog("cloud_sync");
constexpr std::size_t listedTitles = 3;

}  // namespace

CellularDownloadConfirmation::CellularDownloadConfirmation(std::shared_ptr<LibrarySyncHost> host,
                                                           Executor& mainExecutor)
    : host_(std::move(host)), mainExecutor_(mainExecutor) {}

bool CellularDownloadConfirmation::isPresented() const {
    return host_->isAlive() && !host_->cellularDownloads().pending.get().empty();
}

Subscription CellularDownloadConfirmation::observePresented(std::function<void()> changed) const {
    return host_->cellularDownloads().pending.observe(
        [changed = std::move(changed)](const CellularDownloads::Assets&) { changed(); });
}

std::string CellularDownloadConfirmation::title() const { return ui::text("Download Using Mobile Data?"); }

std::string CellularDownloadConfirmation::countText() const {
    const auto count = static_cast<std::int64_t>(host_->cellularDownloads().pending.get().size());
    return ui::pluralFormat("%lld book", "%lld books", count);
}

std::int64_t CellularDownloadConfirmation::totalSize() const {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const auto& [bookID, asset] : host_->cellularDownloads().pending.get()) {
        if (asset.size <= 0) continue;
        total = asset.size > most - total ? most : total + asset.size;
    }
    return total;
}

std::string CellularDownloadConfirmation::detailText() const {
    const CellularDownloads::Assets& pending = host_->cellularDownloads().pending.get();
    std::string titles;
    std::size_t listed = 0;
    for (const catalog::Book& book : host_->catalog().books) {
        if (listed == listedTitles) break;
        if (!pending.contains(book.id)) continue;
        if (listed++ > 0) titles += '\n';
        titles += book.title;
    }
    const std::string size = ui::byteCountText(totalSize());
    return ui::localizedFormat("The original book files will use mobile data.\n%@\n%@", {titles, size});
}

std::string CellularDownloadConfirmation::message() const { return countText() + "\n\n" + detailText(); }

void CellularDownloadConfirmation::download() {
    host_->cellularDownloads().resolvePending(true);
    if (!mainExecutor_) return;
    spawn(*mainExecutor_, [host = host_]() -> Task<void> {
        const Outcome<void> pass = co_await attempt(host->syncNow());
        if (pass.failed())
            log::failure(confirmationLog, log::Level::warning, "sync after mobile-data approval", pass.error());
    });
}

void CellularDownloadConfirmation::waitForWifi() { host_->cellularDownloads().resolvePending(false); }

ui::Alert CellularDownloadConfirmation::alert() {
    return {title(),
            message(),
            {{ui::text("Download"), ui::ButtonRole::normal, [this] { download(); }},
             {ui::text("Wait for Wi-Fi"), ui::ButtonRole::cancel, [this] { waitForWifi(); }}}};
}

}  // namespace quillary::cloud_sync
