#pragma once

// The export half of the rendering benchmark: corpus decks through layout and renderPDF beside
// soffice, synthetic slides under each text policy, covers beside soffice's, and the share of
// differing pixels between our first pages and soffice's.

namespace quillary::layout::benchmarks {

// Prints its figures; answers the process exit code.
int runExportBenchmark();

}  // namespace quillary::layout::benchmarks
