/*
 * Feeds a document held in memory to expat and passes its callbacks on to a delegate. parse()
 * first settles which bytes expat sees: the original ones, or a UTF-8 copy when the declaration
 * names an encoding outside expat's own list and ICU can convert it. A Run on parse()'s stack then
 * ties together the parser, the delegate and a pending exception; expat's callbacks reach it
 * through their user data, abortParsing() through run_. Once the loop ends, a stored exception is
 * rethrown before expat's status is looked at, and a failed status fills error_.
 */
#include "platform/xml/xml_event_parser.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/async/cancellation.h"
#include "platform/xml/expat_setup.h"

namespace quillary {

namespace {

// Expat is fed in chunks of this size, with a cancellation check between them.
constexpr std::size_t chunkBytes = 65'536;

// The declaration must close within this many bytes to be looked at.
constexpr std::size_t declarationWindow = 1'024;

// Independent of the locale, unlike std::tolower, and well defined for negative char values.
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes must be compared first: this form of std::equal takes no end for b and would read past
// a shorter one.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerASCII(x) == lowerASCII(y);
           });
}

// The encodings expat decodes itself.
bool expatKnows(std::string_view encoding) {
    // Other spellings, such as "utf8", are not matched and take the path through ICU.
    static constexpr std::array<std::string_view, 6> known{"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "ISO-8859-1",
                                                           "US-ASCII"};
    return std::any_of(known.begin(), known.end(), [&](std::string_view name) { return equalsIgnoringCase(name, encoding); });
}

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The document in UTF-8, or nothing when ICU does not know the encoding or the bytes are not
// valid in it (expat then refuses the document by its declaration).
std::optional<std::string> convertToUTF8(ByteView document, const std::string& encoding) {
    // ICU takes the length as int32_t, so a larger size would be cut by the cast below.
    if (document.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding.c_str(), &status), &ucnv_close);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // Bytes that are not valid in the declared encoding make the document unreadable, as
    // invalid UTF-8 does for expat.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text(reinterpret_cast<const char*>(document.data()), static_cast<int32_t>(document.size()),
                            converter.get(), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string utf8;
    text.toUTF8String(utf8);
    // The text still carries its old declaration, which is why parse() has to name UTF-8 to expat
    // itself.
    return utf8;
}

}  // namespace

// ---- Attributes ----------------------------------------------------------------------------

std::optional<std::string_view> XMLAttributes::value(std::string_view name) const {
    // Names sit at even places and a null name ends the array, so steps of two never compare a
    // value. With {"id", "a1", null}, "id" gives "a1" and "ID" runs on to the null.
    for (const char* const* pair = pairs_; pair[0]; pair += 2) {
        if (name == pair[0]) return std::string_view(pair[1]);
    }
    return std::nullopt;
}

// Walks the whole array on each call, so a loop over the attributes should keep the result.
std::size_t XMLAttributes::size() const {
    std::size_t count = 0;
    for (const char* const* pair = pairs_; pair[0]; pair += 2) ++count;
    return count;
}

// The defaults ignore their event, so a delegate overrides just those it needs.
void XMLEventDelegate::startElement(XMLEventParser&, std::string_view, const XMLAttributes&) {}
void XMLEventDelegate::characters(XMLEventParser&, std::string_view) {}
void XMLEventDelegate::endElement(XMLEventParser&, std::string_view) {}

// ---- Declared encoding ---------------------------------------------------------------------

std::optional<std::string> declaredXMLEncoding(ByteView document) {
    std::string_view text = asText(document.first(std::min(document.size(), declarationWindow)));
    // The size check guards text[5], and the space there keeps "<?xml-stylesheet" from passing as
    // a declaration.
    if (!text.starts_with("<?xml") || text.size() < 6 || !isXMLSpace(text[5])) return std::nullopt;
    std::size_t close = text.find("?>");
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view declaration = text.substr(0, close);
    std::size_t at = declaration.find("encoding");
    // Reading at - 1 stays in range because the text begins with "<?xml". The space rejects a
    // longer word that merely ends in "encoding".
    if (at == std::string_view::npos || !isXMLSpace(declaration[at - 1])) return std::nullopt;
    // In <?xml version="1.0" encoding="EUC-JP"?> the word is found at 20, so i starts at 28 on the
    // equals sign; the name then runs from 30 up to the closing quote at 36.
    std::size_t i = at + 8;
    while (i < declaration.size() && isXMLSpace(declaration[i])) ++i;
    if (i == declaration.size() || declaration[i] != '=') return std::nullopt;
    ++i;
    while (i < declaration.size() && isXMLSpace(declaration[i])) ++i;
    if (i == declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return std::nullopt;
    char quote = declaration[i++];
    std::size_t end = declaration.find(quote, i);
    // An empty name stops here, so name.front() below has a character to read.
    if (end == std::string_view::npos || end == i) return std::nullopt;
    std::string_view name = declaration.substr(i, end - i);
    // EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name.front())) return std::nullopt;
    for (char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return std::nullopt;
    }
    return std::string(name);
}

// ---- Parsing -------------------------------------------------------------------------------

struct XMLEventParser::Run final : expat::ExpatClient {
    Run(XMLEventParser& owner, XMLEventDelegate& delegate) : owner(owner), delegate(delegate) {}

    XMLEventParser& owner;
    XMLEventDelegate& delegate;
    // Null until parse() has made the parser, which needs this Run as its client first.
    XML_Parser parser = nullptr;
    std::exception_ptr failure;
    bool aborted = false;

    // Nothing may be thrown through expat: the first exception stops the parse and is rethrown
    // once expat has returned.
    template <class Body>
    void guarded(Body&& body) noexcept {
        // Expat may still deliver a callback after being stopped, such as the end of an empty
        // element; it is dropped here.
        if (failure || aborted) return;
        try {
            body();
        } catch (...) {
            // A delegate that aborts and then throws also gets here, so parse() rethrows its
            // exception instead of reporting the abort.
            failure = std::current_exception();
            XML_StopParser(parser, XML_FALSE);
        }
    }

    // The parser's user data is the client base.
    static Run& of(void* data) { return static_cast<Run&>(*static_cast<expat::ExpatClient*>(data)); }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        Run& run = of(data);
        run.guarded([&] {
            XMLAttributes list(attributes);
            run.delegate.startElement(run.owner, name, list);
        });
    }
    static void XMLCALL onEnd(void* data, const XML_Char* name) {
        Run& run = of(data);
        run.guarded([&] { run.delegate.endElement(run.owner, name); });
    }
    static void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
        Run& run = of(data);
        // Expat's text has no terminating null, so the length is needed.
        run.guarded([&] { run.delegate.characters(run.owner, std::string_view(text, static_cast<std::size_t>(length))); });
    }
};

// Does nothing outside a running parse() or on a second call. The delegate call that invokes it
// still runs to its end; guarded() drops the later ones.
void XMLEventParser::abortParsing() {
    if (!run_ || run_->aborted) return;
    run_->aborted = true;
    XML_StopParser(run_->parser, XML_FALSE);
}

bool XMLEventParser::parse(XMLEventDelegate& delegate) {
    // An error from an earlier parse must not outlast a new one that succeeds or throws.
    error_.reset();
    checkCancellation();

    ByteView input = document_;
    // Owns the bytes that input may point into, so it has to live until the last XML_Parse call.
    std::optional<std::string> converted;
    if (std::optional<std::string> encoding = declaredXMLEncoding(document_); encoding && !expatKnows(*encoding)) {
        converted = convertToUTF8(document_, *encoding);
        if (converted) input = asBytes(*converted);
    }

    // Declared before the guards, so it is destroyed after run_ is cleared and the parser freed.
    Run run(*this, delegate);
    // A DOCTYPE is accepted and internal entities expand within the amplification limits. With
    // an encoding given here, expat ignores the one the declaration names.
    const XML_Parser parser = expat::makeParser({.declarations = expat::ExpatPolicy::Declarations::boundedExpansion,
                                                 .names = expat::ExpatPolicy::Names::asWritten,
                                                 .encoding = converted ? "UTF-8" : nullptr},
                                                run);
    struct ParserGuard {
        XML_Parser parser;
        ~ParserGuard() { XML_ParserFree(parser); }
    } guard{parser};
    run.parser = parser;

    run_ = &run;
    struct RunGuard {
        Run*& slot;
        // Runs on exceptions too, so abortParsing() cannot reach a Run that is gone.
        ~RunGuard() { slot = nullptr; }
    } runGuard{run_};

    XML_SetElementHandler(parser, &Run::onStart, &Run::onEnd);
    XML_SetCharacterDataHandler(parser, &Run::onCharacters);

    const char* bytes = reinterpret_cast<const char*>(input.data());
    std::size_t offset = 0;
    XML_Status status = XML_STATUS_OK;
    // 150,000 bytes go in as 65,536, 65,536 and 18,928. An empty document still gets one final
    // call of length 0, which lets expat report that it has no root element.
    while (true) {
        const std::size_t length = std::min(chunkBytes, input.size() - offset);
        const bool last = offset + length == input.size();
        status = XML_Parse(parser, bytes + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
        offset += length;
        if (status != XML_STATUS_OK || last) break;
        checkCancellation();
    }
    // Has to come before the status, since stopping the parser for an exception makes XML_Parse
    // fail as well.
    if (run.failure) std::rethrow_exception(run.failure);
    if (status == XML_STATUS_OK) return true;

    const XML_Error code = XML_GetErrorCode(parser);
    // An abort keeps expat's own code and changes just the message. The position counts in the
    // bytes expat was given, so in the UTF-8 copy after a conversion.
    error_ = XMLParseError{static_cast<int>(code), run.aborted ? "parsing aborted" : XML_ErrorString(code),
                           static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                           static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser))};
    return false;
}

}  // namespace quillary
