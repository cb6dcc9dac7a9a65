// Three devices write, delete and resolve conflicts at random and exchange documents in random,
// repeated and stale order. Whatever the order, they must end with identical documents, and a
// conflict may only ever be recorded between two edits that were truly concurrent.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using testing::jsonBytes;

// The choices are few on purpose, so that devices often hit the same field. The reader document is
// there because its kind must never record a conflict.
const std::array<std::string, 4> documentIDs = {"book.1", "book.2", "tag.1", "reader.1.A"};
const std::array<std::string, 3> fieldNames = {"title", "author", "cover"};
const std::array<std::string, 3> dataChoices = {"1", "2", "3"};

// Counts shared by all rounds: one short round may hold no conflict at all, so the minimums are
// checked on the sums.
struct Totals {
    std::int64_t conflicts = 0;
    std::int64_t resolutions = 0;
    std::int64_t resolutionsMergedOverCompetitor = 0;
    std::int64_t merges = 0;
};

// Runs the devices together with an independent record of which edit replaced which. Local edits
// go through recordWrite, which extends that record, and received documents go through merge,
// which checks new conflicts against it. Bypassing either one would leave clocks unknown to the
// record and make its lookups throw.
class Simulation {
public:
    Simulation(std::uint64_t seed, Totals& totals) : random_(seed), totals_(totals) {
        for (const char* device : {"A", "B", "C"}) devices_.push_back(testing::stateOf(device));
        inboxes_.resize(devices_.size());
    }

    // One roll picks the action: 30 in 100 write, 2 delete, 18 resolve, 22 send, 22 deliver and 6
    // replay. An action that finds nothing to work on simply uses up the step.
    void step() {
        std::uint64_t roll = pick(100);
        std::size_t device = pick(devices_.size());
        if (roll < 30) {
            write(device);
        } else if (roll < 32) {
            devices_[device].deleteDocument(documentIDs[pick(documentIDs.size())]);
        } else if (roll < 50) {
            resolve(device);
        } else if (roll < 72) {
            send(device);
        } else if (roll < 94) {
            deliver(device);
        } else {
            replay(device);
        }
    }

    // Every device merges what every other device holds.
    void exchangeEverything() {
        // Merging from a copy gives each device what the others held at the start, not what they
        // picked up earlier in this loop.
        const std::vector<LibrarySyncState> snapshot = devices_;
        for (std::size_t to = 0; to < devices_.size(); ++to) {
            for (std::size_t from = 0; from < snapshot.size(); ++from) {
                if (from == to) continue;
                for (const auto& [id, document] : snapshot[from].documents) merge(to, document);
            }
        }
    }

    void expectConverged() const {
        for (std::size_t i = 1; i < devices_.size(); ++i) {
            // Only documents have to agree. Conflicts, counters and queues may differ between
            // devices.
            EXPECT_EQ(devices_[i].documents, devices_[0].documents) << "device " << devices_[i].deviceID;
        }
    }

    void expectInvariants() const {
        for (const LibrarySyncState& state : devices_) {
            for (const auto& [id, document] : state.documents) {
                EXPECT_EQ(id, document.id);
                if (document.tombstone) {
                    // A counter below a clock it has seen could give the next local edit a clock
                    // that sorts before the value it replaces.
                    EXPECT_GE(state.counter, document.tombstone->counter);
                }
                for (const auto& [field, value] : document.fields) {
                    EXPECT_GE(state.counter, value.clock.counter);
                }
            }
            for (std::size_t i = 0; i < state.conflicts.size(); ++i) {
                for (std::size_t j = i + 1; j < state.conflicts.size(); ++j) {
                    // Merging the same document repeatedly must not record the same conflict
                    // twice.
                    EXPECT_NE(state.conflicts[i], state.conflicts[j]);
                }
            }
        }
    }

private:
    // The engine's sequence is fixed by the standard and the remainder is plain arithmetic, so a
    // seed replays the same run on any platform. The count must not be zero.
    std::size_t pick(std::size_t count) { return static_cast<std::size_t>(random_() % count); }

    // The writes a new value supersedes, by the causal history this test keeps on its own:
    // itself, everything the replaced value superseded, and every conflict candidate folded in.
    template <class Write>
    std::optional<SyncClock> recordWrite(std::size_t device, const std::string& id, const std::string& field, Write&& write) {
        LibrarySyncState& state = devices_[device];
        std::set<SyncClock> superseded;
        std::optional<SyncClock> before;
        if (auto document = state.documents.find(id); document != state.documents.end()) {
            if (const SyncValue* old = document->second.value(field)) {
                // The clock is copied because the write may overwrite the value that old points
                // to.
                before = old->clock;
                // The lookup relies on each stored field value having come from recordWrite on
                // some device. If device A made 1A and B merged and then replaced it with 2B, the
                // set for 2B becomes {1A, 2B}.
                superseded = supersedes_.at(old->clock);
            }
        }
        for (const SyncConflict& conflict : state.conflicts) {
            if (conflict.record == id && conflict.field == field) {
                const auto& candidate = supersedes_.at(conflict.candidate.clock);
                superseded.insert(candidate.begin(), candidate.end());
            }
        }
        // Runs after the history is gathered, since the write replaces the value and a resolution
        // removes the conflicts read above.
        write(state);
        auto document = state.documents.find(id);
        if (document == state.documents.end()) return std::nullopt;
        const SyncValue* now = document->second.value(field);
        // An unmoved clock means that no new edit was made, for example when the data was already
        // there, so nothing is added to the history.
        if (!now || now->clock == before) return std::nullopt;
        superseded.insert(now->clock);
        EXPECT_FALSE(supersedes_.contains(now->clock)) << "a clock was produced twice";
        supersedes_[now->clock] = std::move(superseded);
        return now->clock;
    }

    void write(std::size_t device) {
        const std::string& id = documentIDs[pick(documentIDs.size())];
        const std::string& field = fieldNames[pick(fieldNames.size())];
        Bytes data = jsonBytes(dataChoices[pick(dataChoices.size())]);
        recordWrite(device, id, field, [&](LibrarySyncState& state) { state.setFieldData(data, field, id); });
    }

    void resolve(std::size_t device) {
        LibrarySyncState& state = devices_[device];
        if (state.conflicts.empty()) return;
        // A copy, because resolving removes entries from the list it was taken from.
        const SyncConflict conflict = state.conflicts[pick(state.conflicts.size())];
        Bytes data;
        // Settles on the losing value, on the value already held, or on a random one that may
        // match neither.
        switch (pick(3)) {
            case 0: data = conflict.candidate.data; break;
            case 1: {
                const SyncValue* current = state.documents.at(conflict.record).value(conflict.field);
                data = current ? current->data : conflict.candidate.data;
                break;
            }
            default: data = jsonBytes(dataChoices[pick(dataChoices.size())]);
        }
        auto chosen = recordWrite(device, conflict.record, conflict.field, [&](LibrarySyncState& s) {
            s.resolveConflict(conflict.record, conflict.field, data);
        });
        if (chosen) resolutions_.insert(*chosen);
        totals_.resolutions += 1;
        // Settling a field must clear all its candidates, not just the one picked, while conflicts
        // of other fields may remain.
        for (const SyncConflict& left : state.conflicts) {
            EXPECT_FALSE(left.record == conflict.record && left.field == conflict.field);
        }
    }

    void send(std::size_t device) {
        const LibrarySyncState& state = devices_[device];
        if (state.documents.empty()) return;
        auto document = state.documents.begin();
        std::advance(document, static_cast<std::ptrdiff_t>(pick(state.documents.size())));
        // Never the sender itself: for device 2 of 3 the sum is 3 or 4, which gives device 0 or 1.
        std::size_t to = (device + 1 + pick(devices_.size() - 1)) % devices_.size();
        inboxes_[to].push_back(document->second);
        // Kept for good, so that replay can later bring an outdated version to any device, its own
        // sender included.
        sent_.push_back(document->second);
    }

    void deliver(std::size_t device) {
        auto& inbox = inboxes_[device];
        if (inbox.empty()) return;
        std::size_t index = pick(inbox.size());  // any order, not the sending order
        // Moved out before the erase, which would destroy the element while it is still needed.
        SyncDocument document = std::move(inbox[index]);
        inbox.erase(inbox.begin() + static_cast<std::ptrdiff_t>(index));
        merge(device, document);
    }

    void replay(std::size_t device) {
        if (sent_.empty()) return;
        merge(device, sent_[pick(sent_.size())]);
    }

    void merge(std::size_t device, const SyncDocument& received) {
        LibrarySyncState& state = devices_[device];
        // The conflicts and field clocks are taken before the merge, because afterwards new
        // conflicts and replaced values could no longer be told from old ones.
        const std::vector<SyncConflict> before = state.conflicts;
        std::map<std::string, SyncClock> local;
        if (auto document = state.documents.find(received.id); document != state.documents.end()) {
            for (const auto& [field, value] : document->second.fields) local.emplace(field, value.clock);
        }

        state.mergeRemoteDocument(received);
        totals_.merges += 1;

        // A resolution reaching a device that holds one of the versions it settled makes no conflict.
        std::set<std::string> settledFields;
        for (const auto& [field, value] : received.fields) {
            auto mine = local.find(field);
            // The received value must come from a resolution, and the local clock must be a
            // different one that this resolution covered. A local edit it had not seen may still
            // conflict.
            if (resolutions_.contains(value.clock) && mine != local.end() && mine->second != value.clock &&
                supersedes_.at(value.clock).contains(mine->second)) {
                settledFields.insert(field);
                totals_.resolutionsMergedOverCompetitor += 1;
            }
        }

        for (const SyncConflict& conflict : state.conflicts) {
            // Conflicts that were already listed were checked when they first appeared.
            if (std::find(before.begin(), before.end(), conflict) != before.end()) continue;
            totals_.conflicts += 1;
            EXPECT_EQ(conflict.record, received.id);
            EXPECT_FALSE(conflict.record.starts_with("reader."));
            EXPECT_FALSE(conflictExemptFields().contains(conflict.field));
            EXPECT_FALSE(settledFields.contains(conflict.field)) << "a resolution made a new conflict";
            const SyncValue& kept = state.documents.at(conflict.record).fields.at(conflict.field);
            const SyncClock& lost = conflict.candidate.clock;
            // The kept value must have the later clock. Say B wrote 1B and 2B without seeing 1A:
            // 2B is kept and 1A becomes the candidate, which is right because the history of 2B is
            // {1B, 2B} and that of 1A is {1A}.
            EXPECT_LT(lost, kept.clock);
            EXPECT_FALSE(supersedes_.at(kept.clock).contains(lost)) << "conflict between ordered edits";
            EXPECT_FALSE(supersedes_.at(lost).contains(kept.clock)) << "conflict between ordered edits";
        }
    }

    std::mt19937_64 random_;
    Totals& totals_;
    std::vector<LibrarySyncState> devices_;
    std::vector<std::vector<SyncDocument>> inboxes_;
    std::vector<SyncDocument> sent_;
    // Maps the clock of an edit to the clocks it replaced, directly or through earlier edits, and
    // to itself.
    std::map<SyncClock, std::set<SyncClock>> supersedes_;
    std::set<SyncClock> resolutions_;
};

TEST(SyncConvergenceTest, DevicesConvergeWhateverTheOrderOfExchange) {
    constexpr std::uint64_t rounds = 3000;
    constexpr int stepsPerRound = 60;
    Totals totals;
    for (std::uint64_t seed = 1; seed <= rounds; ++seed) {
        // Names the seed in a failure message, which is enough to repeat that round.
        SCOPED_TRACE(seed);
        Simulation simulation(seed, totals);
        for (int i = 0; i < stepsPerRound; ++i) simulation.step();
        // Documents still waiting in the inboxes are not needed for this, as the full exchange
        // passes on what the devices hold themselves.
        simulation.exchangeEverything();
        simulation.expectConverged();
        simulation.expectInvariants();
        // Stops at the first failing seed instead of repeating similar failures. The minimums
        // below are still checked then, and may fail as well after a short run.
        if (::testing::Test::HasFailure()) break;
    }
    // The runs must have exercised what they check.
    std::cout << "merges " << totals.merges << ", conflicts " << totals.conflicts << ", resolutions "
              << totals.resolutions << ", resolutions over a competitor " << totals.resolutionsMergedOverCompetitor
              << "\n";
    // Without these minimums, a change that stopped conflicts from being recorded would let the
    // checks inside merge pass without testing anything.
    EXPECT_GT(totals.conflicts, 500);
    EXPECT_GT(totals.resolutions, 500);
    EXPECT_GT(totals.resolutionsMergedOverCompetitor, 50);
}

}  // namespace
}  // namespace quillary::catalog
