#include "presentation/slide_core/xml/xml_event_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/package_xml_policy.h"

namespace quillary::slides {

namespace {

constexpr std::size_t kEventChunkBytes = 1 << 20;

struct SplitName {
    std::string_view uri;
    std::string_view local;
    std::string_view prefix;
};

// "local", "uri SEP local" or "uri SEP local SEP prefix".
SplitName splitTriplet(std::string_view raw) {
    SplitName name;
    const std::size_t first = raw.find(expat::namespaceSeparator);
    if (first == std::string_view::npos) {
        name.local = raw;
        return name;
    }
    name.uri = raw.substr(0, first);
    std::string_view rest = raw.substr(first + 1);
    const std::size_t second = rest.find(expat::namespaceSeparator);
    if (second == std::string_view::npos) {
        name.local = rest;
    } else {
        name.local = rest.substr(0, second);
        name.prefix = rest.substr(second + 1);
    }
    return name;
}

}  // namespace

class XMLEventReaderCallbacks final : public expat::ExpatClient {
public:
    explicit XMLEventReaderCallbacks(XMLEventReader& reader, std::string_view part) : reader_(reader), part_(part) {}

    void refuseDeclaration() noexcept override {
        reader_.refused_ = true;
        halt();
    }

    static void XMLCALL onStart(void* data, const XML_Char* rawName, const XML_Char** rawAttributes) {
        auto& self = of(data);
        if (!self.live()) return;
        try {
            self.start(rawName, rawAttributes);
        } catch (...) {
            self.fail();
        }
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        auto& self = of(data);
        if (!self.live()) return;
        try {
            self.reader_.handler_->endElement(self.reader_);
        } catch (...) {
            self.fail();
        }
    }

    static void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
        auto& self = of(data);
        if (!self.live()) return;
        try {
            std::string_view piece(text, static_cast<std::size_t>(length));
            if (self.reader_.inCDATA_)
                self.reader_.handler_->cdata(self.reader_, piece);
            else
                self.reader_.handler_->characters(self.reader_, piece);
        } catch (...) {
            self.fail();
        }
    }

    static void XMLCALL onCDATAStart(void* data) { of(data).reader_.inCDATA_ = true; }
    static void XMLCALL onCDATAEnd(void* data) { of(data).reader_.inCDATA_ = false; }

    static void XMLCALL onPrefixStart(void* data, const XML_Char* prefix, const XML_Char* uri) {
        auto& self = of(data);
        if (!self.live()) return;
        try {
            self.reader_.handler_->startPrefixMapping(self.reader_, prefix ? prefix : "", uri ? uri : "");
        } catch (...) {
            self.fail();
        }
    }

    static void XMLCALL onPrefixEnd(void* data, const XML_Char* prefix) {
        auto& self = of(data);
        if (!self.live()) return;
        try {
            self.reader_.handler_->endPrefixMapping(self.reader_, prefix ? prefix : "");
        } catch (...) {
            self.fail();
        }
    }

    bool run(ByteView data) {
        XML_Parser parser = expat::makeParser(packagePartPolicy, *this);
        struct ParserGuard {
            XML_Parser parser;
            ~ParserGuard() { XML_ParserFree(parser); }
        } guard{parser};
        reader_.parser_ = parser;
        XML_SetElementHandler(parser, &onStart, &onEnd);
        XML_SetCharacterDataHandler(parser, &onCharacters);
        XML_SetCdataSectionHandler(parser, &onCDATAStart, &onCDATAEnd);
        XML_SetNamespaceDeclHandler(parser, &onPrefixStart, &onPrefixEnd);

        const char* bytes = reinterpret_cast<const char*>(data.data());
        std::size_t offset = 0;
        XML_Status status = XML_STATUS_OK;
        do {
            const std::size_t length = std::min(kEventChunkBytes, data.size() - offset);
            const bool last = offset + length == data.size();
            status = XML_Parse(parser, bytes + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
            offset += length;
        } while (status == XML_STATUS_OK && offset < data.size());
        reader_.parser_ = nullptr;

        if (reader_.failure_) std::rethrow_exception(reader_.failure_);
        if (reader_.refused_) throw SlideError::invalidXML(part_, "DTD / ENTITYは禁止です");
        if (reader_.stopped_) return false;
        if (status != XML_STATUS_OK) throw SlideError::invalidXML(part_, expat::errorText(parser));
        return true;
    }

private:
    static XMLEventReaderCallbacks& of(void* data) {
        return static_cast<XMLEventReaderCallbacks&>(*static_cast<expat::ExpatClient*>(data));
    }

    bool live() const { return !reader_.stopped_ && !reader_.refused_ && !reader_.failure_; }

    void halt() noexcept {
        if (reader_.parser_) XML_StopParser(static_cast<XML_Parser>(reader_.parser_), XML_FALSE);
    }

    void fail() noexcept {
        if (!reader_.failure_) reader_.failure_ = std::current_exception();
        halt();
    }

    void start(const XML_Char* rawName, const XML_Char** rawAttributes) {
        const SplitName name = splitTriplet(rawName);
        std::size_t count = 0;
        while (rawAttributes[2 * count]) ++count;
        attributes_.resize(count);
        // Qualified names of prefixed attributes are rebuilt; the buffers keep their capacity.
        if (qualified_.size() < count) qualified_.resize(count);
        for (std::size_t index = 0; index < count; ++index) {
            const SplitName attributeName = splitTriplet(rawAttributes[2 * index]);
            std::string_view written = attributeName.local;
            if (!attributeName.prefix.empty()) {
                std::string& buffer = qualified_[index];
                buffer.assign(attributeName.prefix).append(":").append(attributeName.local);
                written = buffer;
            }
            attributes_[index] = {written, attributeName.local, attributeName.uri, rawAttributes[2 * index + 1]};
        }
        std::string_view qualifiedName = name.local;
        if (!name.prefix.empty()) {
            elementName_.assign(name.prefix).append(":").append(name.local);
            qualifiedName = elementName_;
        }
        reader_.handler_->startElement(reader_, name.local, name.uri, qualifiedName,
                                       std::span<const XMLEventAttribute>(attributes_.data(), count));
    }

    XMLEventReader& reader_;
    std::string part_;
    std::vector<XMLEventAttribute> attributes_;
    std::vector<std::string> qualified_;
    std::string elementName_;
};

bool XMLEventReader::run(ByteView data, std::string_view part, XMLEventHandler& handler) {
    handler_ = &handler;
    failure_ = nullptr;
    stopped_ = false;
    inCDATA_ = false;
    refused_ = false;
    XMLEventReaderCallbacks callbacks(*this, part);
    return callbacks.run(data);
}

void XMLEventReader::stop() noexcept {
    if (stopped_) return;
    stopped_ = true;
    if (parser_) XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

}  // namespace quillary::slides
