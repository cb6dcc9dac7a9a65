/*
 * Puts a call log and a failure switch in front of the document operations. Each override first
 * goes through begin(), which logs the call, then throws the oldest failure queued for that
 * operation or hands back the function to run. Where a real default exists and nothing is
 * scripted, the override gives begin() a do-nothing function and then calls the base class. The
 * mutex covers the log and the failure queues but not the scripted functions, so those must be in
 * place before calls start.
 */
#include "app/document_import/import/recording_document_services.h"

#include <stdexcept>

namespace quillary::document_import {

// Failures wait in one queue per operation name, and begin() takes one per call: with two queued
// for "pdfPageCount", its first two calls throw and the third answers. The name is not checked
// here, so a misspelt one matches no call.
void RecordingDocumentServices::failNext(std::string operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failures_[std::move(operation)].push_back(std::move(error));
}

// A copy made under the lock, so the caller can walk it while other threads go on adding calls.
std::vector<RecordingDocumentServices::Call> RecordingDocumentServices::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t RecordingDocumentServices::callCount(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Call& call : calls_) count += call.operation == operation ? 1 : 0;
    return count;
}

// The reference handed back is to the caller's own argument. A scripted member can be called
// through it; the temporary no-op of the default paths ends with its statement, so its result must
// be dropped there.
template <class F>
const F& RecordingDocumentServices::begin(std::string_view operation, std::optional<UUID> bookID, const F& answer) {
    std::exception_ptr failure;
    {
        // The lock ends with this block, before the throw or the scripted answer, so that answer
        // may itself use calls() or failNext() without deadlocking on mutex_.
        std::lock_guard lock(mutex_);
        // Logged before the failure check, so callCount() includes calls that threw.
        calls_.push_back({std::string(operation), bookID});
        if (auto queued = failures_.find(operation); queued != failures_.end() && !queued->second.empty()) {
            failure = queued->second.front();
            queued->second.pop_front();
        }
    }
    // Comes before the missing-answer check: an operation with no function can still be made to
    // fail with a chosen error.
    if (failure) std::rethrow_exception(failure);
    if (!answer) throw std::logic_error("RecordingDocumentServices: no answer scripted for " + std::string(operation));
    return answer;
}

std::vector<WebPublication::Chapter> RecordingDocumentServices::convertPublication(
    LibraryFileWorker& worker, const PublicationConversion& conversion, catalog::Book& book) {
    if (!onConvertPublication) {
        // The no-op is not empty, so it passes the missing-answer check; the call is still logged
        // and can still fail.
        begin("convertPublication", book.id, std::function<void()>([] {}));
        return DocumentServices::convertPublication(worker, conversion, book);
    }
    return begin("convertPublication", book.id, onConvertPublication)(worker, conversion, book);
}

void RecordingDocumentServices::storePublication(const std::filesystem::path& root, UUID bookID,
                                                 const WebPublication& publication) {
    if (!onStorePublication) {
        begin("storePublication", bookID, std::function<void()>([] {}));
        DocumentServices::storePublication(root, bookID, publication);
        return;
    }
    begin("storePublication", bookID, onStorePublication)(root, bookID, publication);
}

Task<PublicationLayout> RecordingDocumentServices::publicationLayout(std::filesystem::path root, catalog::Book book,
                                                                     bool measuring) {
    if (!onPublicationLayout) {
        // Must stay ahead of the moves below, which give the book away. In a coroutine a throw
        // from here goes to the Task's promise.
        begin("publicationLayout", book.id, std::function<void()>([] {}));
        co_return co_await DocumentServices::publicationLayout(std::move(root), std::move(book), measuring);
    }
    co_return begin("publicationLayout", book.id, onPublicationLayout)(root, book, measuring);
}

Task<Bytes> RecordingDocumentServices::renderDocumentPages(std::filesystem::path source, catalog::BookFormat format,
                                                           layout::TextLayoutPolicy policy) {
    // No real default here: an empty function ends in the logic_error.
    co_return begin("renderDocumentPages", std::nullopt, onRenderDocumentPages)(source, format, policy);
}

std::optional<std::int64_t> RecordingDocumentServices::pdfPageCount(ByteView data) {
    return begin("pdfPageCount", std::nullopt, onPDFPageCount)(data);
}

Task<std::optional<Bytes>> RecordingDocumentServices::slideCoverPicture(std::filesystem::path source,
                                                                         layout::TextLayoutPolicy policy) {
    if (!onSlideCoverPicture) {
        begin("slideCoverPicture", std::nullopt, std::function<void()>([] {}));
        co_return co_await DocumentServices::slideCoverPicture(std::move(source), policy);
    }
    co_return begin("slideCoverPicture", std::nullopt, onSlideCoverPicture)(source, policy);
}

Task<std::optional<Bytes>> RecordingDocumentServices::embeddedThumbnailPicture(std::filesystem::path source) {
    if (!onEmbeddedThumbnailPicture) {
        begin("embeddedThumbnailPicture", std::nullopt, std::function<void()>([] {}));
        co_return co_await DocumentServices::embeddedThumbnailPicture(std::move(source));
    }
    co_return begin("embeddedThumbnailPicture", std::nullopt, onEmbeddedThumbnailPicture)(source);
}

std::optional<Bytes> RecordingDocumentServices::firstPagePicture(const std::filesystem::path& pdf) {
    if (!onFirstPagePicture) {
        begin("firstPagePicture", std::nullopt, std::function<void()>([] {}));
        return DocumentServices::firstPagePicture(pdf);
    }
    return begin("firstPagePicture", std::nullopt, onFirstPagePicture)(pdf);
}

Task<std::optional<Bytes>> RecordingDocumentServices::chapterPicture(PublicationPreview::RenderRequest request) {
    if (!onChapterPicture) {
        begin("chapterPicture", std::nullopt, std::function<void()>([] {}));
        co_return co_await DocumentServices::chapterPicture(std::move(request));
    }
    co_return begin("chapterPicture", std::nullopt, onChapterPicture)(request);
}

std::filesystem::path RecordingDocumentServices::makeSharedCopy(LibraryFileWorker& worker, const catalog::Book& book,
                                                                ShareFileNaming naming) {
    if (!onMakeSharedCopy) {
        begin("makeSharedCopy", book.id, std::function<void()>([] {}));
        return DocumentServices::makeSharedCopy(worker, book, naming);
    }
    return begin("makeSharedCopy", book.id, onMakeSharedCopy)(book, naming);
}

}  // namespace quillary::document_import
