#include "base/async/actor.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace quillary {
namespace {

struct Observed {
    std::thread::id mainThread;
    std::thread::id actorThread;
    std::thread::id afterReturn;
    std::thread::id afterSleep;
    bool mainIsCurrent = false;
    int actorValue = 0;
};

Task<int> actorOperation(Actor& actor, Observed& observed) {
    co_await hopTo(actor);
    observed.actorThread = std::this_thread::get_id();
    co_return 41;
}

Task<void> hopThereAndBack(GLibMainExecutor& main, Actor& actor, Observed& observed, GMainLoop* loop) {
    observed.mainThread = std::this_thread::get_id();
    observed.actorValue = co_await actorOperation(actor, observed) + 1;
    observed.afterReturn = std::this_thread::get_id();
    co_await hopTo(actor);
    co_await hopTo(main);
    co_await sleepFor(5ms);
    observed.afterSleep = std::this_thread::get_id();
    observed.mainIsCurrent = main.isCurrent();
    g_main_loop_quit(loop);
}

gboolean giveUp(gpointer loop) {
    ADD_FAILURE() << "the main loop did not finish in time";
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

TEST(GLibMainExecutorTest, TaskHopsToAnActorAndBackToTheMainThread) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    Observed observed;
    {
        std::optional<ThreadPool> pool(std::in_place, 2);
        GLibMainExecutor main(context);
        Actor actor(*pool);
        auto handle = spawn(main, hopThereAndBack(main, actor, observed, loop));

        GSource* guard = g_timeout_source_new_seconds(30);
        g_source_set_callback(guard, &giveUp, loop, nullptr);
        g_source_attach(guard, context);
        g_main_loop_run(loop);
        g_source_destroy(guard);
        g_source_unref(guard);

        EXPECT_TRUE(handle.isDone());
        pool.reset();
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    EXPECT_EQ(observed.mainThread, std::this_thread::get_id());
    EXPECT_NE(observed.actorThread, observed.mainThread);
    EXPECT_EQ(observed.actorValue, 42);
    EXPECT_EQ(observed.afterReturn, observed.mainThread);
    EXPECT_EQ(observed.afterSleep, observed.mainThread);
    EXPECT_TRUE(observed.mainIsCurrent);
}

}  // namespace
}  // namespace quillary
