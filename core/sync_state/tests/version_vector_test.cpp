/*
 * Checks device ids and the version vectors keyed by them. Equal id texts must share one stored
 * copy, also when several threads create them at once, which is why some checks compare data()
 * pointers and not characters. The vector is run beside a std::map keyed by text, which serves as
 * the model for its entries, their order and its JSON bytes. Other tests cover copies, moves and
 * duplicate devices.
 */
#include "core/sync_state/version_vector.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace quillary::catalog {
namespace {

// ---- Device ids --------------------------------------------------------------------------------

TEST(DeviceIDTest, EqualTextsAreOneIdAndOrderAsTheirTexts) {
    const std::string text = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    const DeviceID a(text);
    // Built from a view instead of the string, so both ways of construction must lead to the same
    // stored text.
    const DeviceID b(std::string_view(text).substr(0));
    const DeviceID c("3F2504E0-4F89-41D3-9A0C-0305E82C3302");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.data(), b.data());  // one shared copy
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, c);
    EXPECT_LT(a, c);
    EXPECT_EQ(a, text);
    EXPECT_EQ(a, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(a.str(), text);
    EXPECT_EQ(a.size(), text.size());

    // Ordered by bytes, as std::string orders them (upper case before lower, prefixes first).
    const std::vector<std::string> texts = {"b", "B", "", "ab", "a", "a-", "\xC3\xA9", "0", "ba"};
    // The std::set of strings supplies the expected order. Bytes have to compare as unsigned, so
    // the text starting with \xC3 sorts after the ASCII ones, and an order by hash or address
    // would fail.
    std::set<std::string> byText(texts.begin(), texts.end());
    std::set<DeviceID> byID(texts.begin(), texts.end());
    std::vector<std::string> idOrder;
    for (const DeviceID& id : byID) idOrder.push_back(id.str());
    EXPECT_EQ(idOrder, std::vector<std::string>(byText.begin(), byText.end()));

    const DeviceID empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, DeviceID(""));
    EXPECT_EQ(empty.view(), "");
    EXPECT_EQ(empty.str(), "");
}

TEST(DeviceIDTest, ThreadsMeetingTheSameTextsGetTheSameIds) {
    // Each thread appends to its own vector, so the test needs no lock, and the vectors are read
    // after the joins. Each one ends with 200 * 12 = 2400 ids.
    std::vector<std::vector<DeviceID>> seen(4);
    std::vector<std::thread> threads;
    for (auto& ids : seen) {
        threads.emplace_back([&ids] {
            for (int round = 0; round < 200; ++round) {
                for (int device = 0; device < 12; ++device) ids.push_back(DeviceID("thread-device-" + std::to_string(device)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& ids : seen) {
        ASSERT_EQ(ids.size(), seen[0].size());
        // Compares addresses: position i names the same device in each thread, so a second copy of
        // a text made in a race would show here.
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i].data(), seen[0][i].data());
    }
    std::unordered_set<DeviceID> distinct(seen[0].begin(), seen[0].end());
    EXPECT_EQ(distinct.size(), 12u);
}

TEST(DeviceIDTest, JsonIsThePlainText) {
    EXPECT_EQ(json::encode(DeviceID("D-1")), Json("D-1"));
    EXPECT_EQ(json::decode<DeviceID>(Json("D-1")), DeviceID("D-1"));
    // Caught by hand because the error's kind is checked, not just its type.
    try {
        json::decode<DeviceID>(Json(7));
        FAIL() << "a number decoded as a device id";
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::typeMismatch);
    }
}

// ---- Version vectors ---------------------------------------------------------------------------

using Reference = std::map<std::string, std::int64_t>;

// A map hides order and would drop a repeated device, so the tests pair it with devicesInOrder,
// which keeps both visible.
Reference asMap(const VersionVector& vector) {
    Reference map;
    for (const auto& [device, counter] : vector) map.emplace(device.str(), counter);
    return map;
}

std::vector<std::string> devicesInOrder(const VersionVector& vector) {
    std::vector<std::string> devices;
    for (const auto& entry : vector) devices.push_back(entry.first.str());
    return devices;
}

// The same operations on a std::map keyed by the text give the same entries in the same order,
// inline and once the entries moved to the heap.
TEST(VersionVectorTest, BehavesAsAMapKeyedByTheDeviceText) {
    // Twelve devices, the empty text among them, take the vector past the eight entries up to
    // which try_emplace scans.
    const std::vector<std::string> devices = {"m", "C", "a", "z", "b", "M", "aa", "", "y", "c", "0", "q"};
    VersionVector vector;
    Reference map;
    std::int64_t counter = 0;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& device : devices) {
            ++counter;
            // Inserts in the first round and finds the existing entry in the later ones, where the
            // stored counter must stay. For "m" the second round offers 13 and still reads 1; the
            // max below then stores 13 - 1 = 12.
            auto [entry, inserted] = vector.try_emplace(device, counter);
            auto [expected, expectedInserted] = map.try_emplace(device, counter);
            EXPECT_EQ(inserted, expectedInserted);
            EXPECT_EQ(entry->second, expected->second);
            vector[device] = std::max(vector[device], counter - round);
            map[device] = std::max(map[device], counter - round);
            ASSERT_EQ(asMap(vector), map);
            // Comparing sizes catches a device stored twice, which asMap would fold into one.
            ASSERT_EQ(devicesInOrder(vector).size(), map.size());
        }
    }
    std::vector<std::string> expectedOrder;
    for (const auto& [device, value] : map) expectedOrder.push_back(device);
    EXPECT_EQ(devicesInOrder(vector), expectedOrder);
    EXPECT_EQ(vector.at("M"), map.at("M"));
    EXPECT_THROW(vector.at("absent"), std::out_of_range);
    EXPECT_EQ(vector.find("absent"), vector.end());
    EXPECT_TRUE(vector.contains("q"));
    EXPECT_EQ(vector.erase("q"), 1u);
    EXPECT_EQ(vector.erase("q"), 0u);
    map.erase("q");
    EXPECT_EQ(asMap(vector), map);
}

TEST(VersionVectorTest, CopiesAndMovesKeepTheEntries) {
    // Runs from the empty vector to one that exceeds the eight-entry scan limit.
    for (int size : {0, 1, 2, 3, 9}) {
        SCOPED_TRACE(size);
        VersionVector original;
        for (int i = 0; i < size; ++i) original.try_emplace("device-" + std::to_string(i), i + 1);
        VersionVector copy = original;
        EXPECT_EQ(copy, original);
        // Writing to the copy must leave the original alone, which would fail if the two shared an
        // array.
        copy["device-extra"] = 5;
        EXPECT_NE(copy, original);
        EXPECT_EQ(original.size(), static_cast<std::size_t>(size));

        VersionVector moved = std::move(copy);
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(size) + 1);
        EXPECT_EQ(moved.at("device-extra"), 5);
        copy = original;  // a moved-from vector takes new entries
        EXPECT_EQ(copy, original);
        moved = original;
        EXPECT_EQ(moved, original);
        VersionVector assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned, original);
        const VersionVector& itself = assigned;  // through a reference, as clang refuses `a = a` itself
        assigned = itself;                       // self-assignment keeps the entries
        EXPECT_EQ(assigned, original);
    }
    // A repeated device in an initializer list keeps its first counter, so B stays 2 and the 9 is
    // dropped. fromEntries refuses such input instead.
    EXPECT_EQ((VersionVector{{"B", 2}, {"A", 1}, {"B", 9}}), (VersionVector{{"A", 1}, {"B", 2}}));
}

TEST(VersionVectorTest, FromEntriesSortsAndRefusesATwiceNamedDevice) {
    const std::vector<VersionVector::Entry> unordered = {{"c", 3}, {"a", 1}, {"b", 2}};
    auto vector = VersionVector::fromEntries(unordered);
    ASSERT_TRUE(vector);
    EXPECT_EQ(*vector, (VersionVector{{"a", 1}, {"b", 2}, {"c", 3}}));
    const std::vector<VersionVector::Entry> twice = {{"a", 1}, {"b", 2}, {"a", 3}};
    EXPECT_EQ(VersionVector::fromEntries(twice), std::nullopt);
    // Empty input is a valid, empty vector and not a refusal.
    EXPECT_EQ(VersionVector::fromEntries({}), VersionVector());
}

// The JSON object is the one the map of texts gave: keys in text order, the same bytes.
TEST(VersionVectorTest, JsonIsTheObjectAMapOfTextsWrites) {
    const Reference map = {{"b", 2}, {"B", 7}, {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 9}, {"a", -1}};
    VersionVector vector;
    // Inserts in descending order, so each entry goes in at the front and the sorted output cannot
    // come from the insertion order.
    for (auto it = map.rbegin(); it != map.rend(); ++it) vector.try_emplace(it->first, it->second);
    EXPECT_EQ(json::writeCompact(json::encode(vector)), json::writeCompact(json::encode(map)));
    EXPECT_EQ(json::decode<VersionVector>(json::encode(map)), vector);
    EXPECT_EQ(json::decode<VersionVector>(json::parse(R"({"z":1,"a":2})")), (VersionVector{{"a", 2}, {"z", 1}}));

    try {
        // "D" decodes and "E" fails, so the path must name the key at fault and not the first one.
        json::decode<VersionVector>(json::parse(R"({"D":2,"E":"7"})"));
        FAIL() << "a text counter decoded";
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::typeMismatch);
        EXPECT_EQ(error.path(), "E");
    }
    EXPECT_THROW(json::decode<VersionVector>(json::parse("[1]")), json::Error);
}

}  // namespace
}  // namespace quillary::catalog
