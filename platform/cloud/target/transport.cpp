/*
 * Checks target paths and prints them. checkTargetPath puts each component to isPathComponent and
 * throws at the first one refused, naming it; describePath only joins components and checks
 * nothing.
 */
#include "platform/cloud/target/transport.h"

#include <stdexcept>

namespace quillary::cloud::target {

// "." and ".." fall under the leading dot. The limit of 255 counts bytes, not characters.
bool isPathComponent(std::string_view component) {
    // A leading dot is never ours: transports keep their files being written under such names.
    if (component.empty() || component.size() > 255 || component.front() == '.') return false;
    for (char c : component) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

void checkTargetPath(const TargetPath& path) {
    if (path.empty()) throw std::invalid_argument("A target path names something below the root");
    for (const std::string& component : path) {
        if (!isPathComponent(component)) throw std::invalid_argument("Not a target path component: " + component);
    }
}

std::string describePath(const TargetPath& path) {
    std::string text;
    for (const std::string& component : path) {
        if (!text.empty()) text += '/';
        text += component;
    }
    return text;
}

}  // namespace quillary::cloud::target
