/*
 * Checks the order and content of the events that the expat-based reader passes to its handler,
 * and how a run ends. A recording handler flattens each callback into one line, so a whole parse
 * is compared as a list of strings. A run returns true when the document was read to its end and
 * false when the handler stopped it; malformed or forbidden input surfaces as a SlideError naming
 * the part.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/xml_event_reader.h"

namespace quillary::slides {
namespace {

// Writes every event as one line.
class RecordingHandler : public XMLEventHandler {
public:
    std::vector<std::string> events;
    // Counts element starts from 1. The default of -1 is never reached, since the counter begins
    // at 0 and only grows, so the handler does not stop by itself.
    int stopAfterStarts = -1;
    int throwAtStart = -1;

    void startPrefixMapping(XMLEventReader&, std::string_view prefix, std::string_view uri) override {
        events.push_back("map " + std::string(prefix) + "=" + std::string(uri));
    }
    void endPrefixMapping(XMLEventReader&, std::string_view prefix) override {
        events.push_back("unmap " + std::string(prefix));
    }
    void startElement(XMLEventReader& reader, std::string_view localName, std::string_view namespaceURI,
                      std::string_view qualifiedName, std::span<const XMLEventAttribute> attributes) override {
        // Counting comes before both checks, so a setting of 2 means the second element.
        ++starts_;
        // Throws before the line is recorded, so the failing element leaves no trace in events.
        if (starts_ == throwAtStart) throw std::runtime_error("handler failure");
        std::string line = "start " + std::string(localName) + " {" + std::string(namespaceURI) + "} " +
                           std::string(qualifiedName);
        for (const XMLEventAttribute& attribute : attributes) {
            // Written as qualified name, then [namespace|local name], then the value. An attribute
            // without a prefix has no namespace, so v appears as v[|v]=1.
            line += " " + std::string(attribute.qualifiedName) + "[" + std::string(attribute.namespaceURI) + "|" +
                    std::string(attribute.localName) + "]=" + std::string(attribute.value);
        }
        events.push_back(line);
        // Stops after recording, so the element that triggers the stop is still the last line.
        if (starts_ == stopAfterStarts) reader.stop();
    }
    void endElement(XMLEventReader&) override { events.push_back("end"); }
    // Each call makes its own line, so text delivered in pieces would show up as several lines.
    void characters(XMLEventReader&, std::string_view text) override { events.push_back("text " + std::string(text)); }
    void cdata(XMLEventReader&, std::string_view text) override { events.push_back("cdata " + std::string(text)); }

private:
    // Not reset between runs, hence a new handler for each run in these tests.
    int starts_ = 0;
};

// For input that must fail. Every caller shares one part name, which the returned error is
// expected to carry as its payload.
SlideError eventReaderError(std::string_view xml) {
    XMLEventReader reader;
    RecordingHandler handler;
    try {
        reader.run(asBytes(xml), "ppt/slides/slide1.xml", handler);
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "the parse succeeded";
    // ADD_FAILURE does not leave the function, so some error must still be returned; the test has
    // already failed by then.
    return SlideError::unknownFormat();
}

TEST(XMLEventReaderTest, ReportsNamesAsWrittenPrefixMappingsTextAndCDATAInDocumentOrder) {
    XMLEventReader reader;
    RecordingHandler handler;
    EXPECT_TRUE(reader.run(asBytes("<p:sld xmlns:p=\"urn:p\" xmlns:r=\"urn:r\" v=\"1\">a<r:x r:id=\"rId1\" "
                                   "xml:lang=\"ja\"/><![CDATA[<b>]]><y xmlns=\"urn:d\"/></p:sld>"),
                           "part", handler));
    // Mappings are announced before the element that declares them and withdrawn after its end.
    // Declarations are not repeated as attributes, and the built-in xml prefix resolves without
    // any mapping event.
    std::vector<std::string> expected{
        "map p=urn:p",
        "map r=urn:r",
        "start sld {urn:p} p:sld v[|v]=1",
        "text a",
        "start x {urn:r} r:x r:id[urn:r|id]=rId1 xml:lang[http://www.w3.org/XML/1998/namespace|lang]=ja",
        "end",
        "cdata <b>",
        "map =urn:d",
        "start y {urn:d} y",
        "end",
        "unmap ",
        "end",
        "unmap r",  // expat ends mappings innermost declaration first
        "unmap p",
    };
    EXPECT_EQ(handler.events, expected);
}

TEST(XMLEventReaderTest, StopsWhenAskedAndRethrowsWhatTheHandlerThrows) {
    XMLEventReader reader;
    RecordingHandler stopping;
    stopping.stopAfterStarts = 2;
    EXPECT_FALSE(reader.run(asBytes("<a><b/><c/><d/></a>"), "part", stopping));
    // No "end" follows b. Since expat can still report the end of an empty element after a stop,
    // this shows that nothing reaches the handler once it has asked to stop.
    EXPECT_EQ(stopping.events, (std::vector<std::string>{"start a {} a", "start b {} b"}));

    RecordingHandler throwing;
    throwing.throwAtStart = 3;
    EXPECT_THROW(reader.run(asBytes("<a><b/><c/><d/></a>"), "part", throwing), std::runtime_error);
    EXPECT_EQ(throwing.events.size(), 3u);  // a, b and b's end

    // The reader can run again after either.
    RecordingHandler again;
    EXPECT_TRUE(reader.run(asBytes("<a/>"), "part", again));
}

TEST(XMLEventReaderTest, RefusesDeclarationsAndMalformedXMLWithThePartsName) {
    SlideError doctype = eventReaderError("<!DOCTYPE a [<!ELEMENT a ANY>]><a/>");
    EXPECT_EQ(doctype.kind(), SlideError::Kind::invalidXML);
    EXPECT_EQ(doctype.payload(), "ppt/slides/slide1.xml");
    EXPECT_EQ(doctype.detail(), "DTD / ENTITYは禁止です");

    SlideError empty = eventReaderError("");
    EXPECT_EQ(empty.kind(), SlideError::Kind::invalidXML);
    // The detail contains expat's own wording, so the test searches for a phrase instead of
    // comparing the whole text.
    EXPECT_NE(empty.detail().find("no element found"), std::string::npos) << empty.detail();

    // Namespace processing is on: an undeclared prefix is malformed.
    SlideError unbound = eventReaderError("<a q:v=\"1\"/>");
    EXPECT_NE(unbound.detail().find("unbound prefix"), std::string::npos) << unbound.detail();

    SlideError open = eventReaderError("<a><b></a>");
    EXPECT_NE(open.detail().find("line 1"), std::string::npos) << open.detail();
}

}  // namespace
}  // namespace quillary::slides
