// The catalog database's row values on arbitrary bytes: the first byte picks the kind of row,
// the rest is the stored JSON. A row that decodes must encode to a row that decodes to the same
// record and encodes to the very same bytes.

#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/testing/fuzzing.h"
#include "core/catalog/book.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/removed_download.h"
#include "core/catalog/shelf.h"
#include "core/catalog_db/catalog_rows.h"

namespace {

using namespace quillary;
using namespace quillary::catalog;

template <class T>
std::string encoded(const T& record) {
    if constexpr (std::is_same_v<T, std::vector<PublicationPage>>)
        return encodePagesRow(record);
    else
        return encodeRowValue(record);
}

template <class T>
void roundTrip(std::string_view row) {
    T record;
    try {
        record = decodeRowValue<T>(row);
    } catch (const json::Error&) {
        return;
    }
    std::string text;
    try {
        text = encoded(record);
    } catch (const json::Error& error) {
        std::fprintf(stderr, "decoded row does not encode: %s\n", error.what());
        QUILLARY_FUZZ_CHECK(!"decoded rows encode");
    }
    const T again = decodeRowValue<T>(text);
    QUILLARY_FUZZ_CHECK(again == record);
    QUILLARY_FUZZ_CHECK(encoded(again) == text);
}

// A book's row leaves its web pages to the pages row.
void bookRoundTrip(std::string_view row) {
    Book book;
    try {
        book = decodeRowValue<Book>(row);
    } catch (const json::Error&) {
        return;
    }
    const std::string encoded = encodeBookRow(book);
    Book again = decodeRowValue<Book>(encoded);
    QUILLARY_FUZZ_CHECK(!again.webPages);
    again.webPages = book.webPages;
    QUILLARY_FUZZ_CHECK(again == book);
    QUILLARY_FUZZ_CHECK(encodeBookRow(again) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view row(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    switch (bytes[0] % 12) {
        case 0: roundTrip<Book>(row); break;
        case 1: bookRoundTrip(row); break;
        case 2: roundTrip<std::vector<PublicationPage>>(row); break;
        case 3: roundTrip<Shelf>(row); break;
        case 4: roundTrip<BookArrangement>(row); break;
        case 5: roundTrip<BookTag>(row); break;
        case 6: roundTrip<RemovedDownload>(row); break;
        case 7: roundTrip<SyncHeader>(row); break;
        case 8: roundTrip<ChunkCollection>(row); break;
        case 9: roundTrip<CoverBookkeeping>(row); break;
        case 10: roundTrip<std::vector<SyncConflict>>(row); break;
        default: roundTrip<SyncDocument>(row); break;
    }
    return 0;
}
