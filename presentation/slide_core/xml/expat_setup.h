#pragma once

// The one expat set-up of slide_core, shared by the tree reader and the event reader. Not for use
// outside slide_core's XML files.

#include <expat.h>

#include <string>

namespace quillary::slides::expat_detail {

// The namespace separator: a character that XML never lets into a name or a URI.
inline constexpr char kNamespaceSeparator = '\x01';

// What the shared declaration handlers call back into. The parser's user data is the address of
// this base, so each reader's own handlers cast it back to the reader.
class HardenedParserClient {
public:
    // A document type or entity declaration was met: stop the parse with the refusal. Must not throw.
    virtual void refuseDeclaration() noexcept = 0;

protected:
    ~HardenedParserClient() = default;
};

// A namespace-processing parser that reports names as "uri SEP local SEP prefix" triplets, never
// reads parameter entities or an external subset, stops at any document type or entity
// declaration, and has no unknown-encoding handler (so only expat's built-in encodings are read).
// Throws std::bad_alloc when expat cannot make one. The caller frees it with XML_ParserFree.
XML_Parser makeHardenedParser(HardenedParserClient& client);

// The parser's error with its line and column, as readers report malformed XML.
std::string parserErrorText(XML_Parser parser);

}  // namespace quillary::slides::expat_detail
