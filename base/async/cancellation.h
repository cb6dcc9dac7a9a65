#pragma once

// Cooperative cancellation. A task's cancellation is a shared flag that its children observe
// too; long-running synchronous work calls checkCancellation() between steps, which throws
// Cancelled when the task that runs the work on this thread has been cancelled.

#include <exception>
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

private:
    friend class CancellationSource;
    friend class CancellationScope;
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

// Makes a token the current one on this thread for the scope's lifetime; scopes nest.
class CancellationScope {
public:
    explicit CancellationScope(CancellationToken token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

    static CancellationToken current();

private:
    CancellationToken previous_;
};

// True when the work running on this thread belongs to a cancelled task.
bool isCancelled();
// Throws Cancelled when isCancelled().
void checkCancellation();

}  // namespace quillary
