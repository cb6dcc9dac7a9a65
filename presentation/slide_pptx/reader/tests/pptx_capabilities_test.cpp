/*
 * Holds the declared capabilities of the PPTX codec and the evidence behind them to fixed values.
 * One test pins the feature rows, statuses and shared notes for the pptx and pptm formats. The
 * other checks the evidence ledger and hashes the fixture files on disk, so a changed fixture or
 * row fails until the expected values are changed with it.
 */
#include "base/testing/source_paths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "presentation/slide_pptx/reader/pptx_capabilities.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"

namespace quillary::slides::pptx_capabilities_test {
namespace {

// Keeps the order of the evidence, so the comparisons below check order as well as content.
std::vector<std::string> idsOf(const FeatureCapability& row) {
    std::vector<std::string> ids;
    for (const CapabilityEvidence& evidence : row.evidence) ids.push_back(evidence.id);
    return ids;
}

TEST(PPTXCapabilities, StatementsForBothFormats) {
    const CodecCapabilities pptx = PPTXCodec(PresentationFormat::pptx).capabilities();
    const CodecCapabilities pptm = PPTXCodec(PresentationFormat::pptm).capabilities();
    EXPECT_EQ(pptx.format, PresentationFormat::pptx);
    EXPECT_EQ(pptx.features.size(), 100u);
    EXPECT_EQ(pptm.features.size(), 4u);
    EXPECT_EQ(pptx.status(CapabilityOperation::create), CapabilityStatus::partial);
    EXPECT_EQ(pptm.status(CapabilityOperation::create), CapabilityStatus::unsupported);
    // The two formats differ in creation alone among the overall statuses; the remaining
    // operations must agree.
    for (CapabilityOperation operation : allCapabilityOperations) {
        if (operation != CapabilityOperation::create) {
            EXPECT_EQ(pptm.status(operation), pptx.status(operation));
        }
    }
    EXPECT_EQ(pptx.status(CapabilityOperation::render), CapabilityStatus::unsupported);
    EXPECT_EQ(pptx.notes, pptm.notes);
    EXPECT_TRUE(pptxCapabilities(PresentationFormat::odp).features.empty());

    // Rows are addressed by position, so inserting or reordering features breaks these checks even
    // when the rows themselves are right.
    EXPECT_EQ(idsOf(pptx.features[8]), (std::vector<std::string>{"E04", "E29"}));
    EXPECT_EQ(idsOf(pptx.features[69]), (std::vector<std::string>{"E38", "E44", "E45"}));
    EXPECT_EQ(pptx.features[99].feature.rawValue, "REV-002");
    EXPECT_EQ(pptx.features[99].status, CapabilityStatus::preserveOnly);

    const FeatureCapability signedEdit =
        pptx.capability(FeatureID("SEC-006"), CapabilityOperation::edit, CapabilityProfile::ooxmlTransitional);
    EXPECT_EQ(signedEdit.status, CapabilityStatus::unsupported);
    EXPECT_EQ(idsOf(signedEdit), std::vector<std::string>{"E15"});
    // Evidence for the transitional profile does not carry over: the same edit is unsupported
    // there but unverified for strict.
    EXPECT_EQ(pptx.capability(FeatureID("SEC-006"), CapabilityOperation::edit, CapabilityProfile::ooxmlStrict).status,
              CapabilityStatus::unverified);
    EXPECT_EQ(pptm.features[1].feature.rawValue, "SEC-005");
    EXPECT_EQ(pptm.features[1].status, CapabilityStatus::preserveOnly);

    // Rows of one evidence share their notes: 45 texts over the 104 rows, each one sentence or two.
    std::set<std::string> notes;
    for (const auto* statement : {&pptx, &pptm})
        for (const FeatureCapability& row : statement->features) {
            EXPECT_FALSE(row.notes.empty());
            notes.insert(row.notes);
        }
    // The set drops repeats, so 100 + 4 rows leave 45 distinct texts.
    EXPECT_EQ(notes.size(), 45u);
    // Built afresh each time, equal each time.
    EXPECT_EQ(pptxCapabilities(PresentationFormat::pptx), pptx);
}

TEST(PPTXCapabilities, TheLedgerNamesEachShippedFixtureByItsDigest) {
    const auto& ledger = pptxCapabilityEvidence();
    // Ids run from E01 to E45 with four numbers unused, and 45 - 4 = 41.
    ASSERT_EQ(ledger.size(), 41u);
    EXPECT_EQ(ledger.front().id, "E01");
    EXPECT_EQ(ledger.back().id, "E45");
    // Comparing addresses shows that repeated calls return the same ledger object, not a copy.
    EXPECT_EQ(&ledger, &pptxCapabilityEvidence());
    std::set<std::string> ids;
    std::map<std::string, std::string> digests;
    for (const CapabilityEvidence& entry : ledger) {
        EXPECT_TRUE(ids.insert(entry.id).second);
        EXPECT_FALSE(entry.scope.empty());
        EXPECT_FALSE(entry.test.empty());
        // emplace keeps the first digest stored for a fixture, so a later entry that names another
        // digest for it fails the next check.
        const auto found = digests.emplace(entry.fixture, entry.fixtureSHA256).first;
        EXPECT_EQ(found->second, entry.fixtureSHA256) << entry.fixture;  // one digest per fixture
    }
    for (std::string_view unused : {"E24", "E25", "E26", "E43"}) EXPECT_FALSE(ids.contains(std::string(unused)));
    EXPECT_EQ(digests.size(), 10u);
    const std::filesystem::path folder =
        test_support::sourceDirectory() / "presentation/slide_pptx/reader/tests/fixtures";
    for (const auto& [fixture, digest] : digests) {
        // Binary mode keeps the bytes exactly as stored, which the digest depends on.
        std::ifstream in(folder / fixture, std::ios::binary);
        ASSERT_TRUE(in) << fixture;
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A SHA-256 digest is 32 bytes, or 64 hexadecimal digits.
        EXPECT_EQ(digest.size(), 64u);
        EXPECT_EQ(digest, Sha256::hex(std::string_view(bytes))) << fixture;
    }
}

}  // namespace
}  // namespace quillary::slides::pptx_capabilities_test
