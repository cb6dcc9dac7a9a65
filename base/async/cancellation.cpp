/*
 * Keeps each cancellation flag in a shared state built on a std::stop_source, and remembers per
 * thread which token is current. A child state owns its parent and registers a link there, so a
 * stop request runs down the tree at once while checks walk up it. Scopes and
 * exchangeCurrentToken() swap the thread's current token, which the free isCancelled() and
 * checkCancellation() read.
 */
#include "base/async/cancellation.h"

#include <optional>
#include <stop_token>

namespace quillary {

namespace detail {

// std::stop_source gives thread-safe callbacks that are deregistered safely while they run;
// a child state links itself to its parent with one such callback.
struct CancellationState {
    struct Link {
        std::stop_source* child;
        void operator()() const { child->request_stop(); }
    };

    std::stop_source source;
    std::shared_ptr<CancellationState> parent;
    // Declared last so that it is destroyed first: it deregisters, waiting if the link is running
    // on another thread, while the parent's stop source and the child's own still exist.
    std::optional<std::stop_callback<Link>> link;

    bool isCancelled() const {
        // The parents are asked too because a parent's flag is set before its callbacks run, so a
        // child may be checked before its link has fired.
        for (const CancellationState* state = this; state; state = state->parent.get())
            if (state->source.stop_requested()) return true;
        return false;
    }
};

}  // namespace detail

namespace {
thread_local const CancellationToken* currentToken = nullptr;
}

bool CancellationToken::isCancelled() const { return state_ && state_->isCancelled(); }

CancellationSource::CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationSource::CancellationSource(const CancellationToken& parent) : CancellationSource() {
    if (!parent.state_) return;
    state_->parent = parent.state_;
    // With a parent already cancelled the link runs inside emplace(), so the new source starts out
    // cancelled.
    state_->link.emplace(parent.state_->source.get_token(), detail::CancellationState::Link{&state_->source});
}

void CancellationSource::cancel() { state_->source.request_stop(); }
bool CancellationSource::isCancelled() const { return state_->isCancelled(); }
CancellationToken CancellationSource::token() const { return CancellationToken(state_); }

struct CancellationCallback::Registration {
    // Keeps the state (and so its stop source) alive for as long as the callback is registered.
    std::shared_ptr<detail::CancellationState> state;
    std::stop_callback<std::function<void()>> callback;

    Registration(std::shared_ptr<detail::CancellationState> s, std::function<void()> f)
        : state(std::move(s)), callback(state->source.get_token(), std::move(f)) {}
};

CancellationCallback::CancellationCallback(const CancellationToken& token, std::function<void()> callback) {
    if (!token.state_) return;
    registration_ = std::make_unique<Registration>(token.state_, std::move(callback));
}

CancellationCallback::~CancellationCallback() = default;

CancellationScope::CancellationScope(CancellationToken token) : token_(std::move(token)), previous_(currentToken) {
    // Points into this object, so scopes must end in reverse order, on the thread that made them.
    currentToken = &token_;
}
CancellationScope::~CancellationScope() { currentToken = previous_; }
CancellationToken CancellationScope::current() { return currentToken ? *currentToken : CancellationToken(); }

bool isCancelled() { return currentToken && currentToken->isCancelled(); }

void checkCancellation() {
    if (isCancelled()) throw Cancelled();
}

namespace detail {
const CancellationToken* exchangeCurrentToken(const CancellationToken* token) noexcept {
    const CancellationToken* previous = currentToken;
    currentToken = token;
    return previous;
}
}  // namespace detail

}  // namespace quillary
