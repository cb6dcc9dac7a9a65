#pragma once

// Cooperative cancellation. A task's cancellation is a shared flag that its children observe
// too; long-running synchronous work calls checkCancellation() between steps, which throws
// Cancelled when the task that runs the work on this thread has been cancelled.
//
// Cancelling a source cancels every source made with its token as parent, at once and on the
// cancelling thread, so callbacks registered further down (a sleeping grandchild) run too.

#include <exception>
#include <functional>
#include <memory>

namespace quillary {

// Thrown at a cancellation checkpoint. Never a failure of the operation itself.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

namespace detail {
struct CancellationState;
}

// A read-only view of a cancellation flag. A default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    bool isCancelled() const;
    explicit operator bool() const { return static_cast<bool>(state_); }
    friend bool operator==(const CancellationToken&, const CancellationToken&) = default;

private:
    friend class CancellationSource;
    friend class CancellationScope;
    friend class CancellationCallback;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

// Owns a cancellation flag. A source made with a parent token is cancelled when the parent is.
class CancellationSource {
public:
    CancellationSource();
    explicit CancellationSource(const CancellationToken& parent);

    void cancel();
    bool isCancelled() const;
    CancellationToken token() const;

private:
    std::shared_ptr<detail::CancellationState> state_;
};

// Calls a function once when a token is cancelled: at once on this thread when it already is,
// otherwise on the thread that cancels it. After the destructor returns the function is not
// running and will not be called; when it is running on another thread at that moment, the
// destructor waits for it, so the function must not wait for the thread that destroys this.
class CancellationCallback {
public:
    CancellationCallback(const CancellationToken& token, std::function<void()> callback);
    ~CancellationCallback();
    CancellationCallback(const CancellationCallback&) = delete;
    CancellationCallback& operator=(const CancellationCallback&) = delete;

private:
    struct Registration;
    std::unique_ptr<Registration> registration_;
};

// Makes a token the current one on this thread for the scope's lifetime; scopes nest.
class CancellationScope {
public:
    explicit CancellationScope(CancellationToken token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

    static CancellationToken current();

private:
    CancellationToken token_;
    const CancellationToken* previous_;
};

// True when the work running on this thread belongs to a cancelled task.
bool isCancelled();
// Throws Cancelled when isCancelled().
void checkCancellation();

namespace detail {
// The async runtime makes a task's token current each time it resumes the task. The pointee
// must stay alive while it is current; returns the token that was current before.
const CancellationToken* exchangeCurrentToken(const CancellationToken* token) noexcept;
}  // namespace detail

}  // namespace quillary
