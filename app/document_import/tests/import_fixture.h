#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/test_support.h"
#include "app/document_import/tests/worker_fixture.h"
#include "base/uuid.h"
#include "platform/settings/user_defaults.h"

namespace quillary::document_import::testing {

// The relative paths of everything below `folder`, sorted; empty when it does not exist.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What every import test starts from: the worker fixture, importing as a person would.
class WorkerImportTest : public WorkerTest {
public:  // the failure cases arrange through the fixture
    ImportedBook import(const std::filesystem::path& source, std::optional<UUID> collection = std::nullopt) {
        return runTask(main_, worker_.importBook(source, collection, UUID::random()));
    }
    // The failure's case; the test fails when the import succeeds.
    ImportFailure::Kind failure(const std::filesystem::path& source) {
        try {
            import(source);
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        ADD_FAILURE() << "imported " << source;
        return ImportFailure::Kind::invalidPDF;
    }
    // Writes `content` where a person might have picked it.
    std::filesystem::path picked(const std::string& name, const Bytes& content) {
        const std::filesystem::path path = folder_.path() / "picked" / name;
        writeBytes(path, content);
        return path;
    }
};

}  // namespace quillary::document_import::testing
