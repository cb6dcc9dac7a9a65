/*
 * Checks when a Property tells its observers about a change and how long an observer lives.
 * Assignment compares with the held value first, unless the property was made with Notify::always,
 * while modify notifies without comparing. The handle returned by observe keeps the observer
 * subscribed, so the tests hold on to it for as long as they expect notices.
 */
#include "base/async/property.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillary {
namespace {

TEST(PropertyTest, SkipsEqualValuesUnlessAlwaysNotifying) {
    Property<std::optional<std::string>> message;
    Property<int> queueCount(0, Notify::always);
    std::vector<std::optional<std::string>> seen;
    int queueNotices = 0;
    auto a = message.observe([&](const auto& value) { seen.push_back(value); });
    auto b = queueCount.observe([&](int) { ++queueNotices; });

    message = std::string("Changes could not be saved. Please try again.");
    message = std::string("Changes could not be saved. Please try again.");
    // Of the four assignments only the first text and the first nullopt change the value, so two
    // notices are seen.
    message = std::nullopt;
    message = std::nullopt;
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"Changes could not be saved. Please try again.",
                                                             std::nullopt}));

    queueCount = 0;
    queueCount = 0;
    EXPECT_EQ(queueNotices, 2);
}

TEST(PropertyTest, InPlaceChangesAlwaysNotify) {
    Property<std::set<int>> ids;
    int notices = 0;
    auto subscription = ids.observe([&](const std::set<int>&) { ++notices; });
    ids.modify([](std::set<int>& set) { set.insert(1); });
    // The set already holds 1 and stays the same, yet this counts as a second notice.
    ids.modify([](std::set<int>& set) { set.insert(1); });
    EXPECT_EQ(notices, 2);
    // An assignment is compared again: the set equals {1}, so the count stays at 2.
    ids = std::set<int>{1};
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(ids.get(), std::set<int>{1});
}

TEST(PropertyTest, SubscriptionsEndWithTheirHandle) {
    Property<int> value;
    std::vector<std::string> calls;
    Subscription first = value.observe([&](int v) { calls.push_back("first " + std::to_string(v)); });
    std::optional<Subscription> second = value.observe([&](int v) { calls.push_back("second " + std::to_string(v)); });
    value = 1;
    second.reset();
    value = 2;
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "first 2"}));

    // An observer may end another observer's subscription while being told; that one is skipped.
    Subscription third;
    Subscription killer = value.observe([&](int) { third.reset(); });
    // Observers are told in the order they subscribed. This one has to come after the killer, so
    // that it is still waiting for its turn when its subscription ends.
    third = value.observe([&](int v) { calls.push_back("third " + std::to_string(v)); });
    calls.clear();
    value = 3;
    EXPECT_EQ(calls, (std::vector<std::string>{"first 3"}));
}

TEST(PropertyTest, ASubscriptionMayOutliveItsProperty) {
    // The observer holds a token, so its lifetime shows: it goes with the property, not with the
    // subscription that outlives it.
    auto token = std::make_shared<int>(0);
    Subscription subscription;
    {
        Property<int> value;
        subscription = value.observe([token](int) { ++*token; });
        value = 1;
        EXPECT_EQ(*token, 1);
        // One owner is the variable above, the other the copy inside the observer.
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1) << "the observer went with its property";

    // Ending the orphaned subscription touches nothing, not even a property made in its place.
    Property<int> successor;
    int successorNotices = 0;
    Subscription kept = successor.observe([&](int) { ++successorNotices; });
    // Ended before the assignment, so an observer removed from the successor by mistake would show
    // as a missing notice.
    subscription.reset();
    successor = 2;
    EXPECT_EQ(successorNotices, 1);
    EXPECT_EQ(*token, 1);
    subscription.reset();  // ending twice is harmless
}

}  // namespace
}  // namespace quillary
