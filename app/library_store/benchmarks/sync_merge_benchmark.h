#pragma once

// Shared between the benchmark sources: the summary of the sync merge benchmark (both medians and
// their ratio), printed at the end of the run; it also removes the benchmark's library folder.

namespace quillary::library_store {

void printSyncMergeSummary();

}  // namespace quillary::library_store
