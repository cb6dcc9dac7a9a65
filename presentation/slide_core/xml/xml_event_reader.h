#pragma once

// A streaming reader of package XML for callers that build their own structures: the same
// hardened expat set-up as MarkupNode::parse (no document type or entity declarations, no
// parameter entities, only the built-in encodings), events in document order. The reader does
// not scan for declarations itself: callers that must refuse them anywhere in the bytes call
// containsForbiddenDeclaration first, as MarkupNode::parse does.

#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quillary::slides {

class XMLEventReader;

// One attribute as the document writes it; expat has already checked that its prefix is bound.
struct XMLEventAttribute {
    std::string_view qualifiedName;  // "r:id", "xml:lang", "val"
    std::string_view localName;      // "id", "lang", "val"
    std::string_view namespaceURI;   // "" for an unprefixed attribute
    std::string_view value;
};

// The events of one parse. The views are valid during the call only. A handler may throw: the
// parse stops and the reader rethrows the exception.
class XMLEventHandler {
public:
    virtual ~XMLEventHandler() = default;

    // Before the start of the element that declares it.
    virtual void startPrefixMapping(XMLEventReader&, std::string_view /*prefix*/, std::string_view /*uri*/) {}
    // After the end of the element that declared it.
    virtual void endPrefixMapping(XMLEventReader&, std::string_view /*prefix*/) {}
    // `qualifiedName` is the name as written ("p:sp"); `namespaceURI` is "" for none.
    virtual void startElement(XMLEventReader& reader, std::string_view localName, std::string_view namespaceURI,
                              std::string_view qualifiedName, std::span<const XMLEventAttribute> attributes) = 0;
    virtual void endElement(XMLEventReader& reader) = 0;
    // Character data outside CDATA sections, in pieces the parser chooses.
    virtual void characters(XMLEventReader&, std::string_view /*text*/) {}
    // The content of a CDATA section, in pieces the parser chooses (UTF-8: expat checks it).
    virtual void cdata(XMLEventReader&, std::string_view /*text*/) {}
};

class XMLEventReader {
public:
    XMLEventReader() = default;
    XMLEventReader(const XMLEventReader&) = delete;
    XMLEventReader& operator=(const XMLEventReader&) = delete;

    // Parses the whole document, feeding the handler. `part` names the document in errors.
    // Returns true when the document was read to its end, false when the handler called stop().
    // Fails with SlideError::invalidXML(part, …): "DTD / ENTITYは禁止です" for a declaration,
    // the parser's message with line and column for malformed XML (empty data included); or
    // with whatever the handler threw.
    bool run(ByteView data, std::string_view part, XMLEventHandler& handler);

    // Asks the parse to stop after the current event; no further events follow.
    void stop() noexcept;

private:
    friend class XMLEventReaderCallbacks;

    void* parser_ = nullptr;
    XMLEventHandler* handler_ = nullptr;
    std::exception_ptr failure_;
    bool stopped_ = false;
    bool inCDATA_ = false;
    bool refused_ = false;
};

}  // namespace quillary::slides
