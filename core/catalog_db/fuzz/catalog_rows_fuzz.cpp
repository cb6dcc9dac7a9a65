// The catalog database's row values on arbitrary bytes: the first byte picks the kind of row,
// the rest is the stored JSON. A row that decodes must encode to a row that decodes to the same
// record and encodes to the very same bytes. Decoded as a stored row, it gives the same record
// or an error naming the row (storage damage for nesting beyond the limit), never a large error
// text; a document, book or pages read without a tree are what the codecs give (or their error).

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/json_depth.h"
#include "base/testing/fuzzing.h"
#include "core/catalog/book.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/removed_download.h"
#include "core/catalog/shelf.h"
#include "core/catalog_db/catalog_rows.h"
#include "core/sync_state/catalog_error.h"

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

// The load's decoding of the same bytes: the same record, or a failure that names the row and
// stays small whatever the input.
template <class T>
void storedRow(ItemKind kind, std::string_view row) {
    static const std::string rowID = "row-id";
    std::optional<T> plain;
    bool tooDeep = false;
    try {
        plain = decodeRowValue<T>(row);
    } catch (const json::NestingError&) {
        tooDeep = true;
    } catch (const json::Error&) {
    }
    try {
        const T record = decodeStoredRow<T>(kind, rowID, row);
        QUILLARY_FUZZ_CHECK(plain.has_value());
        // Records the codecs complete with fresh ids (rule conditions of older rows) differ from
        // decode to decode; written once, they read back the same both ways.
        const std::string written = encoded(*plain);
        QUILLARY_FUZZ_CHECK(decodeStoredRow<T>(kind, rowID, written) == decodeRowValue<T>(written));
        (void)record;
    } catch (const CatalogError& error) {
        QUILLARY_FUZZ_CHECK(tooDeep && error.kind() == CatalogError::Kind::storage);
        QUILLARY_FUZZ_CHECK(error.message().find("\"" + rowID + "\"") != std::string::npos);
        QUILLARY_FUZZ_CHECK(std::strlen(error.what()) < 1024);
    } catch (const json::Error& error) {
        QUILLARY_FUZZ_CHECK(!plain && !tooDeep);
        QUILLARY_FUZZ_CHECK(error.message().find("\"" + rowID + "\"") != std::string::npos);
        QUILLARY_FUZZ_CHECK(std::strlen(error.what()) < 1024);
    }
}

// Documents, books, pages and arrangements of the usual form are read without a tree: the result must be the
// codecs'.
template <class T>
void withoutTree(std::string_view row) {
    std::optional<T> expected;
    std::optional<json::Error> expectedError;
    try {
        expected = json::decode<T>(json::parse(row));
    } catch (const json::Error& error) {
        expectedError = error;
    }
    try {
        const T record = decodeRowValue<T>(row);
        QUILLARY_FUZZ_CHECK(expected && record == *expected);
    } catch (const json::Error& error) {
        QUILLARY_FUZZ_CHECK(expectedError && error.kind() == expectedError->kind() &&
                            error.path() == expectedError->path());
    }
}

// A load checks document rows instead of decoding them: it accepts exactly the rows decoding
// accepts, answers their id, and refuses the others with decoding's own error.
void checkedDocument(std::string_view row) {
    static const std::string rowID = "row-id";
    std::optional<SyncDocument> decoded;
    std::exception_ptr decodingError;
    try {
        decoded = decodeStoredRow<SyncDocument>(ItemKind::syncDocument, rowID, row);
    } catch (...) {
        decodingError = std::current_exception();
    }
    try {
        const std::string& id = checkedDocumentID(rowID, row);
        QUILLARY_FUZZ_CHECK(decoded && id == decoded->id);
    } catch (const CatalogError& error) {
        QUILLARY_FUZZ_CHECK(decodingError);
        try {
            std::rethrow_exception(decodingError);
        } catch (const CatalogError& expected) {
            QUILLARY_FUZZ_CHECK(error.kind() == expected.kind() && error.message() == expected.message());
        } catch (...) {
            QUILLARY_FUZZ_CHECK(!"the same kind of error");
        }
    } catch (const json::Error& error) {
        QUILLARY_FUZZ_CHECK(decodingError);
        try {
            std::rethrow_exception(decodingError);
        } catch (const json::Error& expected) {
            QUILLARY_FUZZ_CHECK(error.kind() == expected.kind() && error.path() == expected.path() &&
                                error.message() == expected.message());
        } catch (...) {
            QUILLARY_FUZZ_CHECK(!"the same kind of error");
        }
    }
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
        default:
            roundTrip<SyncDocument>(row);
            withoutTree<SyncDocument>(row);
            storedRow<SyncDocument>(ItemKind::syncDocument, row);
            checkedDocument(row);
            return 0;
    }
    switch (bytes[0] % 12) {
        case 0:
        case 1:
            storedRow<Book>(ItemKind::book, row);
            withoutTree<Book>(row);
            break;
        case 2:
            storedRow<std::vector<PublicationPage>>(ItemKind::pages, row);
            withoutTree<std::vector<PublicationPage>>(row);
            break;
        case 3: storedRow<Shelf>(ItemKind::shelf, row); break;
        case 4:
            storedRow<BookArrangement>(ItemKind::arrangement, row);
            withoutTree<BookArrangement>(row);
            break;
        case 5: storedRow<BookTag>(ItemKind::tag, row); break;
        case 7: storedRow<SyncHeader>(ItemKind::sync, row); break;
        default: break;
    }
    return 0;
}
