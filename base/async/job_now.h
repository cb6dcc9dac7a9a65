#pragma once

// Work that must run inside a job of an executor, reached on that executor's own thread but
// outside its jobs: GTK calls its signal handlers, menu actions and dialog answers on the thread
// the main executor serves, yet between its jobs, and state that belongs to the main executor (the
// library store's) may only be touched from one of them.

#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/executor.h"

namespace quillary {

// Runs `body` at once, on the calling thread, as a job of `executor`, and returns its result;
// inside one of the executor's jobs already, it simply calls `body`. Call it only on the thread the
// executor runs its jobs on (for the main executor, the GTK main thread): the job does not wait
// for the executor's queue, and jobs queued meanwhile keep their places.
template <class F>
auto runAsJobNow(Executor& executor, F&& body) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (executor.isCurrent()) return body();
    if constexpr (std::is_void_v<Result>) {
        detail::runJob(executor, Job::function([&body] { body(); }));
    } else {
        std::optional<Result> result;
        detail::runJob(executor, Job::function([&body, &result] { result.emplace(body()); }));
        return std::move(*result);
    }
}

}  // namespace quillary
