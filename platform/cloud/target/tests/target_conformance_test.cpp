// The sync target answers as every transport of the cloud database must: on a folder, and on a
// real Apache over WebDAV.

#include "platform/cloud/target/tests/target_sites.h"
#include "platform/cloud/tests/conformance_suite.h"

namespace quillary::cloud::conformance {

using FolderTargetMaker = target::test_sites::TargetMaker<target::test_sites::FolderSite>;
using WebDavTargetMaker = target::test_sites::TargetMaker<target::test_sites::WebDavSite>;

INSTANTIATE_TYPED_TEST_SUITE_P(Folder, CloudDatabaseConformance, ::testing::Types<FolderTargetMaker>);
INSTANTIATE_TYPED_TEST_SUITE_P(WebDav, CloudDatabaseConformance, ::testing::Types<WebDavTargetMaker>);

}  // namespace quillary::cloud::conformance
