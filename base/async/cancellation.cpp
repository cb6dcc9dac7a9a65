#include "base/async/cancellation.h"

#include <atomic>

namespace quillary {

namespace detail {

struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<CancellationState> parent;

    bool isCancelled() const {
        for (const CancellationState* state = this; state; state = state->parent.get())
            if (state->cancelled.load(std::memory_order_acquire)) return true;
        return false;
    }
};

}  // namespace detail

namespace {
thread_local CancellationToken currentToken;
}

bool CancellationToken::isCancelled() const { return state_ && state_->isCancelled(); }

CancellationSource::CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

CancellationSource::CancellationSource(const CancellationToken& parent) : CancellationSource() {
    state_->parent = parent.state_;
}

void CancellationSource::cancel() { state_->cancelled.store(true, std::memory_order_release); }
bool CancellationSource::isCancelled() const { return state_->isCancelled(); }
CancellationToken CancellationSource::token() const { return CancellationToken(state_); }

CancellationScope::CancellationScope(CancellationToken token) : previous_(std::move(currentToken)) {
    currentToken = std::move(token);
}
CancellationScope::~CancellationScope() { currentToken = std::move(previous_); }
CancellationToken CancellationScope::current() { return currentToken; }

bool isCancelled() { return currentToken.isCancelled(); }

void checkCancellation() {
    if (isCancelled()) throw Cancelled();
}

}  // namespace quillary
