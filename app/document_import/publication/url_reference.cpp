/*
 * Splits URL references into parts, resolves them against a base and writes them back as text, in
 * the way of RFC 3986. parse checks the characters of each part and keeps percent escapes
 * undecoded, so text can join the parts again without escaping. An absent part differs from an
 * empty one: "a?" has an empty query and "a" has none, and resolvedAgainst depends on this when it
 * chooses between its own query and the base's. A reference without a scheme takes the base's, so
 * the result has a scheme only if one of the two does.
 */
#include "app/document_import/publication/url_reference.h"

#include <cctype>

namespace quillary::document_import {

namespace {

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char can hold.
bool isURLUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isURLSubDelimiter(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}

// Whether `text` holds only the characters of a component (`extra` beyond unreserved,
// sub-delimiters and well-formed percent escapes).
bool isURLComponent(std::string_view text, std::string_view extra) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '%') {
            // Two characters must follow the percent sign: "%41" passes, "%4" does not.
            if (at + 2 >= text.size()) return false;
            if (!std::isxdigit(static_cast<unsigned char>(text[at + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[at + 2])))
                return false;
            // Together with the loop's own step this moves past the whole escape.
            at += 2;
        } else if (!isURLUnreserved(c) && !isURLSubDelimiter(c) && extra.find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isURLScheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// Bytes beyond ASCII as percent escapes.
std::string withNonASCIIEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            result.push_back(c);
        } else {
            result.push_back('%');
            // High half first, then low: "é" is the bytes C3 A9 and becomes "%C3%A9".
            result.push_back(digits[byte >> 4]);
            result.push_back(digits[byte & 0x0F]);
        }
    }
    return result;
}


}  // namespace

std::optional<URLReference> URLReference::parse(std::string_view original) {
    // Encoding comes first because the checks below accept only ASCII. Existing escapes are ASCII
    // and stay as they are. The views taken below point into this string, so the parts are copied
    // out of it.
    const std::string encoded = withNonASCIIEncoded(original);
    std::string_view text = encoded;
    URLReference reference;

    // The order of the cuts matters: a fragment may contain "?", and a query may contain ":" and
    // "/". So "a#b?c" has the fragment "b?c" and no query.
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (!isURLComponent(fragment, ":@/?")) return std::nullopt;
        reference.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        const std::string_view query = text.substr(question + 1);
        if (!isURLComponent(query, ":@/?")) return std::nullopt;
        reference.query = std::string(query);
        text = text.substr(0, question);
    }
    const std::size_t colon = text.find(':');
    // A colon after the first slash belongs to the path, as in "a/b:c". Without a slash, find
    // answers npos, the largest value, so "b:c" is read as scheme "b". An empty scheme, as in
    // ":a", fails the parse.
    if (colon != std::string_view::npos && colon < text.find('/')) {
        const std::string_view scheme = text.substr(0, colon);
        if (!isURLScheme(scheme)) return std::nullopt;
        reference.scheme = std::string(scheme);
        text = text.substr(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const std::size_t slash = text.find('/');
        // Without a slash the authority takes all the remaining text, and the path becomes empty.
        const std::string_view authority = text.substr(0, slash);
        if (!isURLComponent(authority, ":@[]")) return std::nullopt;
        reference.authority = std::string(authority);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    if (!isURLComponent(text, ":@/")) return std::nullopt;
    reference.path = std::string(text);
    return reference;
}

URLReference URLReference::resolvedAgainst(const URLReference& base) const {
    URLReference target;
    if (scheme) {
        // A reference with its own scheme takes nothing from the base; only its dot segments are
        // removed.
        target = *this;
        target.path = removeDotSegments(path);
        return target;
    }
    if (authority) {
        target.authority = authority;
        target.path = removeDotSegments(path);
        target.query = query;
    } else {
        if (path.empty()) {
            target.path = base.path;
            target.query = query ? query : base.query;
        } else {
            if (path.starts_with('/')) {
                target.path = removeDotSegments(path);
            } else {
                std::string merged;
                if (base.authority && base.path.empty()) {
                    merged = "/" + path;
                } else {
                    const std::size_t slash = base.path.rfind('/');
                    // The base's last segment is replaced, its folder kept: "c" against "/a/b"
                    // merges to "/a/c". A base path without a slash adds nothing.
                    merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + path;
                }
                target.path = removeDotSegments(merged);
            }
            target.query = query;
        }
        target.authority = base.authority;
    }
    target.scheme = base.scheme;
    // The base's fragment is never inherited, even when the reference is empty.
    target.fragment = fragment;
    return target;
}

std::string URLReference::textWithoutFragment() const {
    std::string text;
    if (scheme) text += *scheme + ":";
    if (authority) text += "//" + *authority;
    text += path;
    if (query) text += "?" + *query;
    return text;
}

std::string URLReference::text() const {
    std::string result = textWithoutFragment();
    if (fragment) result += "#" + *fragment;
    return result;
}

// Moves the input segment by segment to the output and takes the last one back at each "..":
// "/a/b/../c" builds "/a/b", drops "/b" and ends as "/a/c". Each branch shortens the input, so the
// loop ends.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Two characters go and the second slash stays, as the start of the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // A closing "/.." leaves "/", so the result still ends as a folder: "/a/b/.." gives
            // "/a/".
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t slash = output.rfind('/');
            // With an empty output there is nothing to take back, so ".." cannot climb above the
            // root: "/../x" gives "/x".
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts after the segment's own leading slash; from 0 it would find that
            // slash, and a length of zero would never use up the input.
            const std::size_t next = input.find('/', input.starts_with('/') ? 1 : 0);
            const std::size_t length = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

}  // namespace quillary::document_import
