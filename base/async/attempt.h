#pragma once

// `co_await attempt(task)`: awaits a task, a TaskHandle or a SharedTask and gives its Outcome, the
// value or the error it ended with, instead of rethrowing. A handler cannot co_await, so code that
// goes on with more asynchronous work after a failure (an undo, a message, a restore) branches on
// the outcome instead of setting a flag in a catch block.
//
//     const Outcome<fs::path> staged = co_await attempt(worker.stageDownloadRemoval(book));
//     if (!staged) co_return co_await undo(staged.error());
//
// Cancelled is told apart from a failure: wasCancelled() is true for it and failed() is not, and
// rethrowIfCancelled() passes it on.

#include "base/async/task.h"
#include "base/async/task_handle.h"

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillary {

template <class T>
class Outcome;

namespace detail {

// The stored value of an outcome: nothing for void tasks.
template <class T>
struct OutcomeValue {
    std::optional<T> value;
};
template <>
struct OutcomeValue<void> {};

}  // namespace detail

template <class T = void>
class Outcome {
public:
    // A success.
    template <class U = T>
    requires(!std::is_void_v<U>) static Outcome success(U value) {
        Outcome outcome;
        outcome.stored_.value.emplace(std::move(value));
        return outcome;
    }
    static Outcome success() requires std::is_void_v<T> { return Outcome(); }
    // An error (Cancelled counts as a cancellation, anything else as a failure).
    static Outcome ofError(std::exception_ptr error) {
        Outcome outcome;
        outcome.error_ = std::move(error);
        outcome.cancelled_ = isCancellation(outcome.error_);
        return outcome;
    }

    bool succeeded() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return succeeded(); }
    bool wasCancelled() const noexcept { return cancelled_; }
    // Ended with an error other than Cancelled.
    bool failed() const noexcept { return error_ && !cancelled_; }
    // The error, Cancelled too; null after a success.
    const std::exception_ptr& error() const noexcept { return error_; }

    // Rethrows the error, if any.
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }
    // Rethrows Cancelled, so that the caller's cancellation goes on up while it handles failures.
    void rethrowIfCancelled() const {
        if (cancelled_) std::rethrow_exception(error_);
    }
    // The value; rethrows the error instead when there is one.
    template <class U = T>
    requires(!std::is_void_v<U>) U& value() & {
        rethrow();
        return *stored_.value;
    }
    template <class U = T>
    requires(!std::is_void_v<U>) const U& value() const& {
        rethrow();
        return *stored_.value;
    }
    template <class U = T>
    requires(!std::is_void_v<U>) U && value() && {
        rethrow();
        return std::move(*stored_.value);
    }

private:
    Outcome() = default;
    static bool isCancellation(const std::exception_ptr& error) {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            return true;
        } catch (...) {
            return false;  // any other error: the caller reads it from error()
        }
    }

    detail::OutcomeValue<T> stored_;
    std::exception_ptr error_;
    bool cancelled_ = false;
};

namespace detail {

// Kept plain for GCC 12: the await sits in a try block and the outcome is returned after it.
template <class T, class Awaitable>
Task<Outcome<T>> attemptAwaiting(Awaitable awaitable) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(awaitable);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) co_return Outcome<void>::ofError(std::move(error));
        co_return Outcome<void>::success();
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(awaitable));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) co_return Outcome<T>::ofError(std::move(error));
        co_return Outcome<T>::success(std::move(*value));
    }
}

}  // namespace detail

// The task runs as a child of the awaiting task (its executor and cancellation), as `co_await task` would.
template <class T>
Task<Outcome<T>> attempt(Task<T> task) {
    return detail::attemptAwaiting<T>(std::move(task));
}
// Awaits a task started on its own; the value is a copy, as for `co_await handle`.
template <class T>
Task<Outcome<T>> attempt(TaskHandle<T> handle) {
    return detail::attemptAwaiting<T>(std::move(handle));
}
template <class T>
Task<Outcome<T>> attempt(SharedTask<T> shared) {
    return detail::attemptAwaiting<T>(std::move(shared));
}

}  // namespace quillary
