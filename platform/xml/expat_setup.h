#pragma once

// The one set-up of expat parsers in our code. Each caller names its policy: how declarations
// in the document are treated, and how names are reported. Whatever the policy, no external
// entity, external subset or parameter entity is ever read, and no unknown-encoding handler is
// set (encodings expat lacks are the caller's to convert first).

// The system's expat is built with DTD support; its header declares the amplification limits
// only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <string>

namespace quillary::expat {

// The namespace separator of triplet names: a character that XML never lets into a name or a URI.
inline constexpr char namespaceSeparator = '\x01';

struct ExpatPolicy {
    enum class Declarations {
        // Documents from outside: a DOCTYPE is accepted and internal entities expand, within
        // expat's amplification limits set explicitly (at most 100 times the input, checked once
        // 8 MiB were produced), whatever the library's defaults.
        boundedExpansion,
        // A document type or entity declaration stops the parse: the client's refuseDeclaration.
        refused,
    };
    enum class Names {
        asWritten,          // qualified names as written, no namespace processing
        namespaceTriplets,  // "uri SEP local SEP prefix" (SEP namespaceSeparator), prefixes checked
    };

    Declarations declarations;
    Names names;
    // The encoding the document is read in whatever its declaration says; null: as it declares.
    const char* encoding = nullptr;
};

// What a parser calls back into from the set-up's own handlers. The parser's user data is the
// address of this base, so a caller's handlers cast it back to the caller's own type.
class ExpatClient {
public:
    // A declaration was met under Declarations::refused: stop the parse with the refusal. Must
    // not throw.
    virtual void refuseDeclaration() noexcept {}

protected:
    ~ExpatClient() = default;
};

// A parser set up by `policy`, its user data `client`. Throws std::bad_alloc when expat cannot
// make one. The caller frees it with XML_ParserFree.
XML_Parser makeParser(const ExpatPolicy& policy, ExpatClient& client);

// The parser's error with its line and column: "<expat's message> (line L, column C)".
std::string errorText(XML_Parser parser);

}  // namespace quillary::expat
