#pragma once

// "Download Using Mobile Data?": the alert over a library window while originals wait for the
// person's answer. Shown exactly while `pending` of the store's CellularDownloads is not empty;
// that is derived, so nothing but an answer or Wi-Fi takes it away (a dismissal is ignored).
// Main executor only.

#include <memory>
#include <string>

#include "app/cloud_sync/library_sync_host.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "platform/ui/model/alert.h"

namespace quillary::cloud_sync {

class CellularDownloadConfirmation {
public:
    // `mainExecutor` runs the pass "Download" asks for, in a task of its own.
    CellularDownloadConfirmation(std::shared_ptr<LibrarySyncHost> host, Executor& mainExecutor);

    bool isPresented() const;
    // Told after every change of `pending`.
    [[nodiscard]] Subscription observePresented(std::function<void()> changed) const;

    std::string title() const;
    // "%lld books" for the waiting originals.
    std::string countText() const;
    // "The original book files will use mobile data.", the first three waiting titles in catalog
    // order and their total size, a line each.
    std::string detailText() const;
    // The two texts as the alert's message.
    std::string message() const;
    // The sum of the waiting sizes: negative ones add nothing, the sum stops at INT64_MAX.
    std::int64_t totalSize() const;

    // The waiting originals go ahead over mobile data; a pass is asked for, not waited on.
    void download();
    // The waiting originals wait for Wi-Fi; no pass.
    void waitForWifi();

    // The alert as platform/ui shows it: "Download", then "Wait for Wi-Fi" (the cancel button).
    ui::Alert alert();

private:
    std::shared_ptr<LibrarySyncHost> host_;
    ExecutorRef mainExecutor_;
};

}  // namespace quillary::cloud_sync
