#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/test_support.h"

namespace quillary::document_import::testing {

// A worker on a fresh library folder with recording services, its main executor run by hand.
class WorkerTest : public ::testing::Test {
public:  // cases may arrange through the fixture
    template <class T>
    T run(Task<T> task) {
        return runTask(main_, std::move(task));
    }

    // A one-page book of the given format whose stored file holds `bytes`.
    catalog::Book storedBook(catalog::BookFormat format, const Bytes& bytes) {
        catalog::Book book;
        book.id = UUID::random();
        book.format = format;
        book.pageCount = 1;
        writeBytes(worker_.storedFile(book), bytes);
        return book;
    }

    TemporaryFolder folder_;
    const std::filesystem::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<RecordingDocumentServices> services_ = std::make_shared<RecordingDocumentServices>();
    ManualExecutor main_;
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
};

}  // namespace quillary::document_import::testing
