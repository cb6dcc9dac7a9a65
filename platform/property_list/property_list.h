#pragma once

// Property lists (binary and XML) read with libplist: the parsed tree is owned by a
// PropertyList and looked at through Node views, so large data values are never copied.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/bytes.h"

namespace quillary::plist {

// The bytes are not a property list, binary or XML.
class PropertyListError : public std::runtime_error {
public:
    PropertyListError() : std::runtime_error("The data is not a property list.") {}
};

// A value inside a PropertyList; valid while the list lives. A default Node is nothing at all.
class Node {
public:
    enum class Type { none, dictionary, array, string, data, integer, real, boolean, date, uid, other };

    Node() = default;

    Type type() const;
    explicit operator bool() const { return node_ != nullptr; }

    // The value when the node is of that type, else nothing.
    std::optional<std::string_view> string() const;
    std::optional<ByteView> data() const;

    // A dictionary's value under `key`; nothing for a missing key or a node that is no dictionary.
    Node member(std::string_view key) const;
    // An array's element count (0 for any other node) and its element at `index` (nothing out of
    // range).
    std::size_t count() const;
    Node element(std::size_t index) const;

private:
    friend class PropertyList;
    explicit Node(void* node) : node_(node) {}
    void* node_ = nullptr;
};

class PropertyList {
public:
    // Parses a binary or XML property list. Fails with PropertyListError.
    static PropertyList parse(ByteView bytes);

    Node root() const { return Node(root_.get()); }

private:
    struct Free {
        void operator()(void* node) const;
    };
    explicit PropertyList(void* root) : root_(root) {}
    std::unique_ptr<void, Free> root_;
};

}  // namespace quillary::plist
