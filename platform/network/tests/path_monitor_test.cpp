/*
 * Checks what each path monitor reports and on which executor, from GIO's two answers up to a live
 * GIO monitor. Two tests use a ManualExecutor, which holds callbacks until run() is called, so a
 * test can look at the state before and after delivery or cancel in between. The GIO test has to
 * turn the default GLib main context by hand, as nothing else runs a loop here.
 */
#include "platform/network/path_monitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/async/glib_main_executor.h"
#include "base/async/manual_executor.h"
#include "platform/network/testing/fake_path_monitor.h"

namespace quillary {
namespace {

TEST(PathMonitorTest, GioAnswersMapToAPath) {
    EXPECT_EQ(GioPathMonitor::pathOf(false, false), (NetworkPath{false, false, false}));
    EXPECT_EQ(GioPathMonitor::pathOf(true, false), (NetworkPath{true, false, false}));
    // GIO cannot tell a phone's data from a metered Wi-Fi: metered counts as both.
    EXPECT_EQ(GioPathMonitor::pathOf(true, true), (NetworkPath{true, true, true}));
}

TEST(PathMonitorTest, FixedMonitorReportsOneUnmeteredPathOnTheExecutor) {
    ManualExecutor executor;
    FixedPathMonitor monitor;
    std::vector<NetworkPath> reported;
    monitor.start(executor, [&](const NetworkPath& path) {
        EXPECT_TRUE(executor.isCurrent());
        reported.push_back(path);
    });
    EXPECT_TRUE(reported.empty()) << "reported before the executor ran";
    executor.run();
    EXPECT_EQ(reported, (std::vector<NetworkPath>{{true, false, false}}));
    // A second run brings nothing new: the path is reported once per start, not once per turn.
    executor.run();
    EXPECT_EQ(reported.size(), 1u);
}

TEST(PathMonitorTest, CancelDropsAReportAlreadyQueued) {
    ManualExecutor executor;
    int reports = 0;
    FixedPathMonitor fixed;
    fixed.start(executor, [&](const NetworkPath&) { ++reports; });
    // The report of start() is still waiting for the executor here, so the count stays 0 only if
    // cancel revokes it.
    fixed.cancel();
    testing::FakePathMonitor fake;
    fake.start(executor, [&](const NetworkPath&) { ++reports; });
    fake.report({true, true, true});
    fake.cancel();
    executor.run();
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(fake.isCancelled());
}

TEST(PathMonitorTest, GioMonitorReportsTheCurrentPathOnceWhenStarted) {
    GLibMainExecutor executor;
    std::vector<NetworkPath> reported;
    {
        // The scope ends the monitor before the last signal, while the vector its callback writes
        // to lives on.
        GioPathMonitor monitor;
        monitor.start(executor, [&](const NetworkPath& path) {
            EXPECT_TRUE(executor.isCurrent());
            reported.push_back(path);
        });
        while (reported.empty()) g_main_context_iteration(nullptr, TRUE);
        // Whatever is ready now runs; the network does not change during the test.
        while (g_main_context_iteration(nullptr, FALSE)) {}
        GNetworkMonitor* gio = g_network_monitor_get_default();
        // Fatal on a mismatch, as the next check reads the first element.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], GioPathMonitor::pathOf(g_network_monitor_get_network_available(gio) != FALSE,
                                                      g_network_monitor_get_network_metered(gio) != FALSE));
        // The signal a network change brings reports the path again.
        g_signal_emit_by_name(gio, "network-changed", g_network_monitor_get_network_available(gio));
        while (reported.size() < 2) g_main_context_iteration(nullptr, TRUE);
        // Emitting the signal by hand changes no network state, so the path is the same.
        EXPECT_EQ(reported[1], reported[0]);
    }
    // Destroyed: a later change reaches nobody.
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
    // Must not block: no report is expected, so a waiting iteration might never return.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_EQ(reported.size(), 2u);
}

}  // namespace
}  // namespace quillary
