// The in-memory cloud answers as every transport must.

#include <filesystem>
#include <functional>

#include "base/async/manual_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/cloud/testing/memory_container.h"
#include "platform/cloud/tests/conformance_suite.h"

namespace quillary::cloud::conformance {
namespace {

class MemoryContainerMaker {
public:
    MemoryContainerMaker()
        : folder_("quillary-cloud-conformance"),
          store_(folder_.path() / "server"),
          container_(store_, executor_, "_conformanceUser") {}

    Container& container() { return container_; }
    Executor& executor() { return executor_; }
    void runUntil(const std::function<bool()>& done) { executor_.runUntil(done); }
    std::filesystem::path scratchFolder() { return folder_.path() / "scratch"; }

private:
    test_support::TemporaryFolder folder_;
    ManualExecutor executor_;
    MemoryStore store_;
    MemoryContainer container_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Memory, CloudDatabaseConformance, ::testing::Types<MemoryContainerMaker>);

}  // namespace quillary::cloud::conformance
