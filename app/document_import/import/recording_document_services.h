#pragma once

// DocumentServices that answer what a test scripts and record every call. They stand in for the
// format engines until those land; the worker's tests and the library store's use them.
//
// Each operation answers through its `on…` function; one left empty throws std::logic_error
// naming the operation, except where its declaration says it runs the real default. failNext() makes the next call of an operation throw instead of
// answering. Set the answers before the worker runs; the record may be read from any thread.

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/import/document_services.h"

namespace quillary::document_import {

class RecordingDocumentServices final : public DocumentServices {
public:
    struct Call {
        std::string operation;        // "convertPublication", "storePublication", …
        std::optional<UUID> bookID;   // for the operations that name a book

        friend bool operator==(const Call&, const Call&) = default;
    };

    // Left empty, a conversion fails as a format without a converter does (unsupportedFormat).
    std::function<std::vector<WebPublication::Chapter>(LibraryFileWorker& worker,
                                                       const PublicationConversion& conversion, catalog::Book& book)>
        onConvertPublication;
    // Left empty, the index is written as the real services write it.
    std::function<void(const std::filesystem::path& root, UUID bookID, const WebPublication& publication)>
        onStorePublication;
    std::function<PublicationLayout(const std::filesystem::path& root, const catalog::Book& book, bool measuring)>
        onPublicationLayout;
    std::function<Bytes(const std::filesystem::path& source, catalog::BookFormat format,
                        layout::TextLayoutPolicy policy)>
        onRenderDocumentPages;
    std::function<std::optional<std::int64_t>(ByteView data)> onPDFPageCount;
    // The cover pictures: left empty, each runs the real default (DocumentServices').
    std::function<std::optional<Bytes>(const std::filesystem::path& source, layout::TextLayoutPolicy policy)>
        onSlideCoverPicture;
    std::function<std::optional<Bytes>(const std::filesystem::path& source)> onEmbeddedThumbnailPicture;
    std::function<std::optional<Bytes>(const std::filesystem::path& pdf)> onFirstPagePicture;
    std::function<std::optional<Bytes>(const PublicationPreview::RenderRequest& request)> onChapterPicture;
    // Left empty, the real copy is made (DocumentServices').
    std::function<std::filesystem::path(const catalog::Book& book, ShareFileNaming naming)> onMakeSharedCopy;

    // The next call of `operation` throws `error`; several queue up in order.
    void failNext(std::string operation, std::exception_ptr error);
    template <class E>
    void failNext(std::string operation, E error) {
        failNext(std::move(operation), std::make_exception_ptr(std::move(error)));
    }

    std::vector<Call> calls() const;
    std::size_t callCount(std::string_view operation) const;

    std::vector<WebPublication::Chapter> convertPublication(LibraryFileWorker& worker,
                                                            const PublicationConversion& conversion,
                                                            catalog::Book& book) override;
    void storePublication(const std::filesystem::path& root, UUID bookID, const WebPublication& publication) override;
    Task<PublicationLayout> publicationLayout(std::filesystem::path root, catalog::Book book, bool measuring) override;
    Task<Bytes> renderDocumentPages(std::filesystem::path source, catalog::BookFormat format,
                                    layout::TextLayoutPolicy policy) override;
    std::optional<std::int64_t> pdfPageCount(ByteView data) override;
    Task<std::optional<Bytes>> slideCoverPicture(std::filesystem::path source,
                                                 layout::TextLayoutPolicy policy) override;
    Task<std::optional<Bytes>> embeddedThumbnailPicture(std::filesystem::path source) override;
    std::optional<Bytes> firstPagePicture(const std::filesystem::path& pdf) override;
    Task<std::optional<Bytes>> chapterPicture(PublicationPreview::RenderRequest request) override;
    std::filesystem::path makeSharedCopy(LibraryFileWorker& worker, const catalog::Book& book,
                                         ShareFileNaming naming) override;

private:
    // Records the call, then throws a queued failure or the missing-answer error.
    template <class F>
    const F& begin(std::string_view operation, std::optional<UUID> bookID, const F& answer);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, std::deque<std::exception_ptr>, std::less<>> failures_;
};

}  // namespace quillary::document_import
