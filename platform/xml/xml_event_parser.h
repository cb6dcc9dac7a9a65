#pragma once

// A streaming XML event parser over expat, for documents from outside: it reports element starts
// (qualified names and attributes exactly as written, no namespace processing), character data
// (CDATA sections included) and element ends, and nothing else. A DOCTYPE is accepted, but no
// external entity or DTD is ever loaded, and expat's amplification limits stop entity bombs.
// A document declared in an encoding expat does not know (Shift_JIS, EUC-JP, windows-1252…) is
// converted to UTF-8 through ICU before parsing, so every name and text arrives as UTF-8.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quillary {

// The attributes of one element start, valid only during the delegate call that receives them.
class XMLAttributes {
public:
    explicit XMLAttributes(const char* const* pairs) : pairs_(pairs) {}

    // The value of the attribute whose name is exactly `name` (case and prefix included).
    std::optional<std::string_view> value(std::string_view name) const;

    std::size_t size() const;
    // The attributes in the order written.
    std::string_view nameAt(std::size_t index) const { return pairs_[2 * index]; }
    std::string_view valueAt(std::size_t index) const { return pairs_[2 * index + 1]; }

private:
    const char* const* pairs_;  // name, value, name, value, …, null
};

class XMLEventParser;

// Receives the events of one parse. Exceptions thrown here end the parse and leave parse() as
// they are; they never cross expat.
class XMLEventDelegate {
public:
    virtual ~XMLEventDelegate() = default;
    virtual void startElement(XMLEventParser& parser, std::string_view name, const XMLAttributes& attributes);
    // One piece of character data; a text node may arrive in several pieces.
    virtual void characters(XMLEventParser& parser, std::string_view text);
    virtual void endElement(XMLEventParser& parser, std::string_view name);
};

struct XMLParseError {
    int code = 0;  // expat's error code
    std::string message;
    unsigned long line = 0;
    unsigned long column = 0;
};

class XMLEventParser {
public:
    // The bytes must outlive the parser.
    explicit XMLEventParser(ByteView document) : document_(document) {}
    XMLEventParser(const XMLEventParser&) = delete;
    XMLEventParser& operator=(const XMLEventParser&) = delete;

    // Parses the whole document, reporting to `delegate`. True when the document is well-formed
    // and was read to its end; false when it is not, or when a delegate aborted the parse (see
    // error()). Checks for cancellation between chunks and passes Cancelled on.
    bool parse(XMLEventDelegate& delegate);

    // Called by a delegate: no further event is reported and parse() answers false.
    void abortParsing();

    // Why the last parse() answered false.
    const std::optional<XMLParseError>& error() const { return error_; }

private:
    struct Run;

    ByteView document_;
    Run* run_ = nullptr;
    std::optional<XMLParseError> error_;
};

// The encoding named by the document's XML declaration, when the document begins with an
// ASCII-compatible declaration "<?xml … encoding=…?>" without a byte-order mark.
std::optional<std::string> declaredXMLEncoding(ByteView document);

}  // namespace quillary
