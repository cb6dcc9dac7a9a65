#pragma once

// Observation for main-thread models: a value that tells its observers after each change.
// Observers are called in the order they subscribed; a Subscription ends its observer when it is
// destroyed. Not thread-safe: set, modify and observe on the model's thread.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillary {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

enum class Notify {
    always,       // every write tells the observers
    skipsEqual,   // a write of a value equal to the stored one is stored silently
};

template <class T>
class Property {
public:
    using Observer = std::function<void(const T&)>;

    explicit Property(T initial = T(), Notify notify = defaultNotify())
        : value_(std::move(initial)), notify_(notify), observers_(std::make_shared<Observers>()) {}
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (notify_ == Notify::skipsEqual && value == value_) {
                value_ = std::move(value);
                return;
            }
        }
        value_ = std::move(value);
        notifyObservers();
    }
    Property& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // An in-place change; always tells the observers.
    template <class F>
    void modify(F&& change) {
        std::forward<F>(change)(value_);
        notifyObservers();
    }

    // Observers added or removed while observers are being told take effect from the next change.
    // Observing changes nothing that is observed, so a read-only view of a property may observe.
    [[nodiscard]] Subscription observe(Observer observer) const {
        std::uint64_t id = ++observers_->lastId;
        observers_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto observers = weak.lock()) std::erase_if(observers->entries, [id](auto& e) { return e.id == id; });
        });
    }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Observer> observer;
    };
    struct Observers {
        std::uint64_t lastId = 0;
        std::vector<Entry> entries;
    };

    static constexpr Notify defaultNotify() {
        return std::equality_comparable<T> ? Notify::skipsEqual : Notify::always;
    }

    void notifyObservers() {
        // A snapshot, so observers may subscribe or unsubscribe while being told; one that was
        // removed meanwhile is skipped.
        std::vector<Entry> snapshot = observers_->entries;
        std::weak_ptr<Observers> weak = observers_;
        for (const Entry& entry : snapshot) {
            auto observers = weak.lock();
            if (!observers) return;  // the property went away inside an observer
            bool stillThere = false;
            for (const Entry& current : observers->entries) stillThere = stillThere || current.id == entry.id;
            if (stillThere) (*entry.observer)(value_);
        }
    }

    T value_;
    Notify notify_;
    std::shared_ptr<Observers> observers_;
};

}  // namespace quillary
