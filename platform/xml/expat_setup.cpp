/*
 * Creates expat parsers set up for a given policy and puts their errors into words. makeParser
 * finishes the set-up before anything is parsed and stores the client's address as user data,
 * which the two refusing handlers read back to reach it. The client must therefore stay alive and
 * in place as long as the parser parses.
 */
#include "platform/xml/expat_setup.h"

#include <cstdio>
#include <new>

namespace quillary::expat {

namespace {

constexpr float maximumAmplification = 100.0f;
// Processing that stays under 8,388,608 bytes passes whatever its factor: 1 KiB may grow to 1 MiB.
constexpr unsigned long long amplificationThreshold = 8ull * 1024 * 1024;

// Valid only while the user data is the ExpatClient pointer that makeParser stored.
ExpatClient& clientOf(void* data) { return *static_cast<ExpatClient*>(data); }

// Returns into expat's C code and does not stop the parse itself: the client has to do that.
void XMLCALL refuseDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    clientOf(data).refuseDeclaration();
}

void XMLCALL refuseEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
    clientOf(data).refuseDeclaration();
}

}  // namespace

XML_Parser makeParser(const ExpatPolicy& policy, ExpatClient& client) {
    XML_Parser parser = policy.names == ExpatPolicy::Names::namespaceTriplets
                            ? XML_ParserCreateNS(policy.encoding, namespaceSeparator)
                            : XML_ParserCreate(policy.encoding);
    if (!parser) throw std::bad_alloc();
    XML_SetUserData(parser, &client);
    if (policy.names == ExpatPolicy::Names::namespaceTriplets) XML_SetReturnNSTriplet(parser, XML_TRUE);
    // No external entity or DTD is read: no external entity handler is set and parameter
    // entities are never parsed.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    switch (policy.declarations) {
        case ExpatPolicy::Declarations::boundedExpansion:
            XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, maximumAmplification);
            XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, amplificationThreshold);
            break;
        case ExpatPolicy::Declarations::refused:
            XML_SetStartDoctypeDeclHandler(parser, &refuseDoctype);
            XML_SetEntityDeclHandler(parser, &refuseEntity);
            break;
    }
    return parser;
}

std::string errorText(XML_Parser parser) {
    char location[64];
    // Two numbers of up to 20 digits, 17 other characters and the terminator need 58 bytes, so 64
    // hold them.
    std::snprintf(location, sizeof location, " (line %lu, column %lu)",
                  static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                  static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)));
    return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + location;
}

}  // namespace quillary::expat
