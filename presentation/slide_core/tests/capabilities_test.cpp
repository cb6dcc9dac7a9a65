/*
 * Checks how CodecCapabilities answers questions about operations and features, and the fixed
 * vocabulary behind those answers. The lookups share one rule: without a single clear entry the
 * answer is unverified, not an error. The helper builds feature rows that differ only in the
 * arguments given.
 */
#include "presentation/slide_core/model/capabilities.h"

#include <gtest/gtest.h>

namespace quillary::slides {
namespace {

// Takes the operation before the profile, while the struct is filled with the profile first, so
// the two orders must not be mixed up. The evidence is the same in each row.
FeatureCapability row(const char* feature, CapabilityOperation operation, CapabilityProfile profile,
                      CapabilityStatus status, std::string notes) {
    return FeatureCapability{feature, profile, operation, status,
                             {CapabilityEvidence{"E01", "basic.pptx", std::string(64, 'a'), "readsBasic", "基本"}},
                             std::move(notes)};
}

TEST(CapabilitiesTest, OperationStatus) {
    CodecCapabilities capabilities{PresentationFormat::pptx, {{CapabilityOperation::read, CapabilityStatus::supported}}, "", {}};
    EXPECT_EQ(capabilities.status(CapabilityOperation::read), CapabilityStatus::supported);
    // Play is not among the listed operations, so the lookup falls back to unverified.
    EXPECT_EQ(capabilities.status(CapabilityOperation::play), CapabilityStatus::unverified);
}

// TXT-001 has one matching row and gets it back. TXT-002 has two with different statuses, and
// neither wins. TXT-003 exists for the strict profile only.
TEST(CapabilitiesTest, FeatureRowsNeedExactlyOneMatch) {
    const auto transitional = CapabilityProfile::ooxmlTransitional;
    CodecCapabilities capabilities{
        PresentationFormat::pptx,
        {},
        "",
        {row("TXT-001", CapabilityOperation::read, transitional, CapabilityStatus::supported, "one"),
         row("TXT-002", CapabilityOperation::read, transitional, CapabilityStatus::supported, "first"),
         row("TXT-002", CapabilityOperation::read, transitional, CapabilityStatus::partial, "second"),
         row("TXT-003", CapabilityOperation::read, CapabilityProfile::ooxmlStrict, CapabilityStatus::supported, "strict")}};

    EXPECT_EQ(capabilities.capability("TXT-001", CapabilityOperation::read, transitional), capabilities.features[0]);

    // The fallback echoes the feature, profile and operation asked for, with empty evidence and
    // notes. Comparing the whole struct shows that nothing leaks in from the two conflicting rows.
    FeatureCapability unverified{"TXT-002", transitional, CapabilityOperation::read, CapabilityStatus::unverified, {}, ""};
    EXPECT_EQ(capabilities.capability("TXT-002", CapabilityOperation::read, transitional), unverified) << "two rows";

    FeatureCapability missing{"TXT-009", transitional, CapabilityOperation::edit, CapabilityStatus::unverified, {}, ""};
    EXPECT_EQ(capabilities.capability("TXT-009", CapabilityOperation::edit, transitional), missing) << "no row";

    // Operation and profile must match as well.
    EXPECT_EQ(capabilities.capability("TXT-001", CapabilityOperation::edit, transitional).status,
              CapabilityStatus::unverified);
    EXPECT_EQ(capabilities.capability("TXT-003", CapabilityOperation::read, transitional).status,
              CapabilityStatus::unverified);
    // The same row is found once the profile matches, here given as plain text that converts to a
    // profile.
    EXPECT_EQ(capabilities.capability("TXT-003", CapabilityOperation::read, "ooxmlStrict").status,
              CapabilityStatus::supported);
}

TEST(CapabilitiesTest, Vocabulary) {
    // An assertion that stops the test, because the next lines read both ends of the list.
    ASSERT_EQ(allCapabilityOperations.size(), 8u);
    EXPECT_EQ(rawValue(allCapabilityOperations.front()), "inspect");
    EXPECT_EQ(rawValue(allCapabilityOperations.back()), "play");
    EXPECT_EQ(capabilityStatusFromRawValue("preserveOnly"), CapabilityStatus::preserveOnly);
    // Names match case-sensitively, so a capital letter makes the lookup fail.
    EXPECT_FALSE(capabilityStatusFromRawValue("Supported").has_value());
    EXPECT_EQ(CapabilityProfile::odf12.rawValue, "odf12");
    EXPECT_EQ(CapabilityProfile("ooxmlStrict"), CapabilityProfile::ooxmlStrict);
}

}  // namespace
}  // namespace quillary::slides
