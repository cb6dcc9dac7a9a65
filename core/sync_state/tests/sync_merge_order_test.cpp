// Devices that receive the same documents in different orders must keep the same values and
// review the same conflicts. Random values of one record, with clocks that often collide (the
// same counter and device on two different writes), histories that may claim anything and data
// that often repeats, are merged in every order.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog::sync_merge_order_test {
namespace {

const std::string record = "book.X";
// "cover" records no conflicts; the others do.
const std::array<std::string, 3> fieldNames = {"title", "author", "cover"};
const std::array<std::string, 3> deviceNames = {"A", "B", "C"};
constexpr std::int64_t largestCounter = 3;

class DocumentMaker {
public:
    explicit DocumentMaker(std::uint64_t seed) : random_(seed) {}

    SyncValue value(const std::vector<SyncValue>& earlier) {
        SyncValue value;
        value.data = testing::jsonBytes(std::to_string(1 + pick(3)));
        if (!earlier.empty() && pick(4) == 0) {
            value.clock = earlier[pick(earlier.size())].clock;  // a collision made on purpose
        } else {
            value.clock = clock(1);
        }
        if (pick(2) == 0) value.predecessor = clock(0);
        if (pick(4) != 0) {
            VersionVector history;
            for (const std::string& device : deviceNames) {
                if (pick(2) == 0) history[device] = static_cast<std::int64_t>(pick(largestCounter + 1));
            }
            if (pick(5) != 0) history[value.clock.device] = value.clock.counter;  // as writers do
            value.history = std::move(history);
        }
        return value;
    }

    // Each field with its own chance; never an empty document.
    SyncDocument document(std::map<std::string, std::vector<SyncValue>>& made) {
        SyncDocument document = SyncDocument::create(record);
        while (document.fields.empty()) {
            for (const std::string& field : fieldNames) {
                if (pick(4) == 0) continue;
                SyncValue madeValue = value(made[field]);
                made[field].push_back(madeValue);
                document.fields[field] = std::move(madeValue);
            }
        }
        if (pick(16) == 0) document.tombstone = clock(1);
        return document;
    }

private:
    std::size_t pick(std::size_t count) { return static_cast<std::size_t>(random_() % count); }
    SyncClock clock(std::int64_t smallest) {
        const auto span = static_cast<std::size_t>(largestCounter - smallest + 1);
        return SyncClock{smallest + static_cast<std::int64_t>(pick(span)), deviceNames[pick(deviceNames.size())]};
    }

    std::mt19937_64 random_;
};

// What a device keeps after merging documents in one order.
struct Outcome {
    SyncDocument document;
    std::string documentText;  // canonical JSON, for readable failures
    std::int64_t counter = 0;
    std::vector<std::string> conflicts;  // canonical JSON, sorted: the order of arrival is not compared
};

const LibrarySyncState& emptyDevice() {
    static const LibrarySyncState device = testing::stateOf("D");
    return device;
}

Outcome mergedInOrder(const std::vector<const SyncDocument*>& order) {
    LibrarySyncState device = emptyDevice();
    for (const SyncDocument* document : order) device.mergeRemoteDocument(*document);
    const SyncDocument& document = device.documents.get().at(record);
    Outcome outcome{document, json::writeCanonical(json::encode(document)), device.counter, {}};
    for (const SyncConflict& conflict : device.conflicts) {
        EXPECT_EQ(conflict.record, record);
        outcome.conflicts.push_back(json::writeCanonical(json::encode(conflict)));
    }
    std::sort(outcome.conflicts.begin(), outcome.conflicts.end());
    EXPECT_EQ(std::adjacent_find(outcome.conflicts.begin(), outcome.conflicts.end()), outcome.conflicts.end())
        << "a conflict recorded twice";
    return outcome;
}

std::vector<Outcome> outcomesOfEveryOrder(std::vector<const SyncDocument*> documents) {
    std::sort(documents.begin(), documents.end());
    std::vector<Outcome> outcomes;
    do {
        outcomes.push_back(mergedInOrder(documents));
    } while (std::next_permutation(documents.begin(), documents.end()));
    return outcomes;
}

// How two values of a field settle when they meet alone: which one stays, and whether the other
// goes without a conflict.
struct PairMerge {
    SyncValue kept;
    bool silent = false;
};

PairMerge pairMerge(const std::string& field, const SyncValue& first, const SyncValue& second) {
    SyncDocument a = SyncDocument::create(record);
    a.fields[field] = first;
    SyncDocument b = SyncDocument::create(record);
    b.fields[field] = second;
    LibrarySyncState device = emptyDevice();
    device.mergeRemoteDocument(a);
    device.mergeRemoteDocument(b);
    return PairMerge{device.documents.get().at(record).fields.at(field), device.conflicts.empty()};
}

// `loser` goes without a conflict when it meets `winner` alone.
bool givesWaySilently(const std::string& field, const SyncValue& loser, const SyncValue& winner) {
    if (loser == winner) return false;
    const PairMerge merged = pairMerge(field, loser, winner);
    return merged.kept == winner && merged.silent;
}

std::string conflictText(const std::string& field, const SyncValue& candidate) {
    return json::writeCanonical(json::encode(SyncConflict{record, field, candidate}));
}

bool hasEqualClocks(const std::vector<SyncValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = i + 1; j < values.size(); ++j) {
            if (values[i].clock == values[j].clock && !(values[i] == values[j])) return true;
        }
    }
    return false;
}

TEST(SyncMergeOrderTest, PairsKeepOneValueAndOneConflictWhicheverArrivesFirst) {
    constexpr std::uint64_t seeds = 6000;
    std::int64_t equalClocks = 0;
    std::int64_t equalClockConflicts = 0;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        DocumentMaker maker(seed);
        std::map<std::string, std::vector<SyncValue>> made;
        const SyncDocument a = maker.document(made);
        const SyncDocument b = maker.document(made);
        const std::vector<Outcome> outcomes = outcomesOfEveryOrder({&a, &b});
        EXPECT_EQ(outcomes[0].documentText, outcomes[1].documentText);
        EXPECT_EQ(outcomes[0].counter, outcomes[1].counter);
        EXPECT_EQ(outcomes[0].conflicts, outcomes[1].conflicts);

        // Merging either document again changes nothing.
        LibrarySyncState device = emptyDevice();
        device.mergeRemoteDocument(a);
        device.mergeRemoteDocument(b);
        const LibrarySyncState merged = device;
        device.mergeRemoteDocument(a);
        device.mergeRemoteDocument(b);
        EXPECT_EQ(device.documents, merged.documents);
        EXPECT_EQ(device.conflicts, merged.conflicts);

        for (const auto& [name, values] : made) {
            const std::string& field = name;  // a lambda cannot capture a structured binding under clang 14
            if (values.size() == 2 && hasEqualClocks(values)) {
                ++equalClocks;
                const bool conflict = std::any_of(device.conflicts.begin(), device.conflicts.end(),
                                                  [&](const SyncConflict& entry) { return entry.field == field; });
                if (conflict) ++equalClockConflicts;
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "pairs with equal clocks " << equalClocks << ", of them with a conflict " << equalClockConflicts
              << "\n";
    EXPECT_GT(equalClocks, 1000);
    EXPECT_GT(equalClockConflicts, 300);
}

// Three values settle as their pairs do wherever that is consistent. A value goes without a
// conflict when it gives way silently to another one alone. Where giving way is transitive (a to b
// and b to c means a to c), the order cannot change which values stay for review. Where it is not
// (a gives way to b by equal data, b to c, yet a conflicts with c), a device that met b and c
// before a has forgotten b and cannot tell: only the kept value must agree then, and no conflict
// may be one that the kept value settles.
TEST(SyncMergeOrderTest, TriplesKeepOneValueAndTheSameConflictsInEveryOrder) {
    constexpr std::uint64_t seeds = 4000;
    std::int64_t chained = 0;
    std::int64_t chainedWithConflicts = 0;
    std::int64_t chainedEqualClockConflicts = 0;
    std::int64_t unchained = 0;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        DocumentMaker maker(seed);
        std::map<std::string, std::vector<SyncValue>> made;
        const SyncDocument a = maker.document(made);
        const SyncDocument b = maker.document(made);
        const SyncDocument c = maker.document(made);
        const std::vector<Outcome> outcomes = outcomesOfEveryOrder({&a, &b, &c});
        for (const Outcome& outcome : outcomes) {
            EXPECT_EQ(outcome.documentText, outcomes[0].documentText);
            EXPECT_EQ(outcome.counter, outcomes[0].counter);
        }
        const SyncDocument& kept = outcomes[0].document;
        const bool deleted = kept.tombstone.has_value();

        bool chains = true;
        std::vector<std::string> expected;
        std::vector<std::string> settledByTheKeptValue;
        bool equalClockConflict = false;
        for (const auto& [field, values] : made) {
            const SyncValue& winner = kept.fields.at(field);
            const std::size_t count = values.size();
            std::vector<std::vector<bool>> givesWay(count, std::vector<bool>(count));
            for (std::size_t x = 0; x < count; ++x) {
                for (std::size_t y = 0; y < count; ++y) givesWay[x][y] = givesWaySilently(field, values[x], values[y]);
            }
            for (std::size_t x = 0; x < count; ++x) {
                for (std::size_t y = 0; y < count; ++y) {
                    for (std::size_t z = 0; z < count; ++z) {
                        if (givesWay[x][y] && givesWay[y][z] && !givesWay[x][z]) chains = false;
                    }
                }
            }
            for (std::size_t x = 0; x < count; ++x) {
                const SyncValue& value = values[x];
                if (value == winner) continue;
                EXPECT_EQ(pairMerge(field, value, winner).kept, winner) << "the kept value loses a pair";
                if (givesWaySilently(field, value, winner)) {
                    settledByTheKeptValue.push_back(conflictText(field, value));
                    continue;
                }
                if (deleted || std::find(givesWay[x].begin(), givesWay[x].end(), true) != givesWay[x].end()) continue;
                expected.push_back(conflictText(field, value));
                if (value.clock == winner.clock) equalClockConflict = true;
            }
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

        if (chains) {
            ++chained;
            if (!expected.empty()) ++chainedWithConflicts;
            if (equalClockConflict) ++chainedEqualClockConflicts;
            for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.conflicts, expected);
        } else {
            ++unchained;
            for (const Outcome& outcome : outcomes) {
                if (deleted) {
                    EXPECT_TRUE(outcome.conflicts.empty());
                }
                for (const std::string& conflict : outcome.conflicts) {
                    EXPECT_EQ(std::find(settledByTheKeptValue.begin(), settledByTheKeptValue.end(), conflict),
                              settledByTheKeptValue.end())
                        << conflict;
                }
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "chained triples " << chained << " (with conflicts " << chainedWithConflicts
              << ", with a conflict of equal clocks " << chainedEqualClockConflicts << "), unchained " << unchained
              << "\n";
    EXPECT_GT(chainedWithConflicts, 1000);
    EXPECT_GT(chainedEqualClockConflicts, 200);
}

}  // namespace
}  // namespace quillary::catalog::sync_merge_order_test
