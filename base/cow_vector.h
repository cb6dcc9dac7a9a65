#pragma once

// A std::vector with value semantics whose copies share one immutable vector until one of them
// is changed (copy on write), for large lists that are copied far more often than changed.
// Reads go through the const members; mutate() makes this copy's vector its own first.

#include <atomic>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace quillary {

template <class T>
class CowVector {
public:
    using Vector = std::vector<T>;
    using value_type = T;
    using size_type = typename Vector::size_type;
    using const_iterator = typename Vector::const_iterator;
    using iterator = const_iterator;  // elements change only through mutate()

    CowVector() = default;
    CowVector(std::initializer_list<T> values) : vector_(std::make_shared<Vector>(values)) {}
    CowVector(Vector vector) : vector_(std::make_shared<Vector>(std::move(vector))) {}
    template <class InputIt>
    CowVector(InputIt first, InputIt last) : vector_(std::make_shared<Vector>(first, last)) {}

    const Vector& get() const { return vector_ ? *vector_ : emptyVector(); }
    operator const Vector&() const { return get(); }

    size_type size() const { return vector_ ? vector_->size() : 0; }
    bool empty() const { return !vector_ || vector_->empty(); }
    const T& operator[](size_type index) const { return (*vector_)[index]; }
    const T& at(size_type index) const { return get().at(index); }
    const T& front() const { return get().front(); }
    const T& back() const { return get().back(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    const_iterator cbegin() const { return get().begin(); }
    const_iterator cend() const { return get().end(); }

    bool sharesStorageWith(const CowVector& other) const { return vector_ == other.vector_; }

    friend bool operator==(const CowVector& a, const CowVector& b) {
        if (a.vector_ == b.vector_) return true;
        return a.get() == b.get();
    }
    friend bool operator==(const CowVector& a, const Vector& b) { return a.get() == b; }

    // This copy's own vector, made unshared first.
    Vector& mutate() {
        if (!vector_) {
            vector_ = std::make_shared<Vector>();
        } else if (vector_.use_count() != 1) {
            vector_ = std::make_shared<Vector>(*vector_);
        } else {
            // Pairs with the release of the owner that let go last, so its reads happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *vector_;
    }

private:
    static const Vector& emptyVector() {
        static const Vector empty;
        return empty;
    }

    std::shared_ptr<Vector> vector_;
};

}  // namespace quillary
