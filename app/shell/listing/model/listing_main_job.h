#pragma once

// GTK calls the listing's handlers on the thread the store's main executor serves, but outside
// its jobs; the store's operations run as a job of it, at once.

#include "app/library_store/library_store.h"
#include "base/async/job_now.h"

namespace quillary::shell {

template <class F>
void runAsListingJob(library_store::LibraryStore& store, F&& body) {
    runAsJobNow(store.mainExecutor(), std::forward<F>(body));
}

}  // namespace quillary::shell
