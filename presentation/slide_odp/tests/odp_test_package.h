#pragma once

// Builds ODP packages for the reader's tests with the package writer: the parts of a small,
// valid presentation by default, each piece replaceable so that a case differs from a valid
// package in exactly the way it needs.

#include "base/testing/source_paths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/testing/zip_builder.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/slide_warning.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/zip/package_writer.h"

namespace quillary::slides::odp_test {

inline const std::string presentationType = "application/vnd.oasis.opendocument.presentation";

inline const std::string namespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
    "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\"";

// A draw:page with the given attributes (written as is) and children.
inline std::string page(const std::string& attributes, const std::string& children = "") {
    return "<draw:page " + attributes + ">" + children + "</draw:page>";
}

// A rectangle with its position and size, which reads without warnings.
inline const std::string placedRect = "<draw:rect svg:x=\"0cm\" svg:y=\"0cm\" svg:width=\"1cm\" svg:height=\"1cm\"/>";

// A placed frame holding a text box with the given content.
inline std::string textBox(const std::string& content) {
    return "<draw:frame svg:x=\"0cm\" svg:y=\"0cm\" svg:width=\"1cm\" svg:height=\"1cm\"><draw:text-box>" + content +
           "</draw:text-box></draw:frame>";
}

// A page on the master "Default".
inline std::string plainPage(const std::string& children = "") {
    return page("draw:master-page-name=\"Default\"", children);
}

// One style element with its properties child.
inline std::string styleElement(const std::string& name, const std::string& family,
                                const std::string& properties, const std::string& parent = "",
                                const std::string& propertiesElement = "style:graphic-properties") {
    std::string xml = "<style:style";
    if (!name.empty()) xml += " style:name=\"" + name + "\"";
    xml += " style:family=\"" + family + "\"";
    if (!parent.empty()) xml += " style:parent-style-name=\"" + parent + "\"";
    return xml + "><" + propertiesElement + " " + properties + "/></style:style>";
}

struct ODPPackage {
    std::string version = "1.3";               // office:version of content.xml and styles.xml
    std::optional<std::string> manifestVersion = "1.3";  // absent: no manifest:version
    std::string mimetype = presentationType;
    bool writeMimetype = true;

    std::string contentStyles;  // children of content.xml's office:automatic-styles
    std::string contentExtra;   // further children of content.xml's root, before office:body
    std::string presentation = plainPage();  // children of office:presentation

    std::string styles;  // children of styles.xml's office:styles
    std::string stylesAutomatic =
        "<style:page-layout style:name=\"PM1\"><style:page-layout-properties fo:page-width=\"10in\" "
        "fo:page-height=\"7.5in\"/></style:page-layout>";
    std::string masters = "<style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>";

    std::optional<std::string> meta;  // the whole meta.xml
    // Manifest entries after "/", content.xml and styles.xml (and meta.xml when present).
    std::vector<std::pair<std::string, std::string>> manifestEntries;
    std::optional<std::string> manifest;                // the whole manifest, replacing the generated one
    std::map<std::string, std::string> extraParts;      // further archive entries
    std::optional<std::string> content;                 // the whole content.xml
    std::optional<std::string> stylesPart;              // the whole styles.xml

    std::string contentXML() const {
        if (content) return *content;
        return "<office:document-content " + namespaces + " office:version=\"" + version +
               "\">" + contentExtra + "<office:automatic-styles>" + contentStyles +
               "</office:automatic-styles><office:body><office:presentation>" + presentation +
               "</office:presentation></office:body></office:document-content>";
    }

    std::string stylesXML() const {
        if (stylesPart) return *stylesPart;
        return "<office:document-styles " + namespaces + " office:version=\"" + version + "\"><office:styles>" +
               styles + "</office:styles><office:automatic-styles>" + stylesAutomatic +
               "</office:automatic-styles><office:master-styles>" + masters +
               "</office:master-styles></office:document-styles>";
    }

    std::string manifestXML() const {
        if (manifest) return *manifest;
        std::string xml = "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"";
        if (manifestVersion) xml += " manifest:version=\"" + *manifestVersion + "\"";
        xml += ">";
        auto entry = [&xml](const std::string& path, const std::string& type) {
            xml += "<manifest:file-entry manifest:full-path=\"" + path + "\" manifest:media-type=\"" + type + "\"/>";
        };
        entry("/", presentationType);
        entry("content.xml", "text/xml");
        entry("styles.xml", "text/xml");
        if (meta) entry("meta.xml", "text/xml");
        for (const auto& [path, type] : manifestEntries) entry(path, type);
        return xml + "</manifest:manifest>";
    }

    std::map<std::string, SharedBytes> parts() const {
        std::map<std::string, SharedBytes> parts;
        auto put = [&parts](const std::string& name, const std::string& text) {
            parts[name] = SharedBytes(toBytes(text));
        };
        if (writeMimetype) put("mimetype", mimetype);
        put("META-INF/manifest.xml", manifestXML());
        put("content.xml", contentXML());
        put("styles.xml", stylesXML());
        if (meta) put("meta.xml", *meta);
        for (const auto& [name, text] : extraParts) put(name, text);
        return parts;
    }

    SharedBytes build() const { return SharedBytes(ZIPWriter::archive(parts(), true)); }

    // The same parts stored by the test ZIP builder, which also writes folder entries ("a/").
    SharedBytes buildStored() const {
        test_support::zip::Entries entries;
        for (const auto& [name, bytes] : parts()) entries.emplace_back(name, std::string(asText(bytes)));
        return SharedBytes(test_support::zip::storedZIP(entries));
    }
};

inline std::string metaXML(const std::string& version, const std::string& children) {
    return "<office:document-meta " + namespaces + " office:version=\"" + version + "\">" + children +
           "</office:document-meta>";
}

// The root of an XML text parsed as the named part.
inline MarkupNodePtr parseXML(const std::string& xml, std::string_view part = "content.xml") {
    return MarkupNode::parse(asBytes(xml), part);
}

// The SlideError a call throws; fails the test when it throws none.
template <class F>
SlideError slideErrorOf(F&& call) {
    try {
        call();
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a SlideError";
    return SlideError::stalePlan();
}

inline std::filesystem::path fixturePath(const std::string& name) {
    return test_support::sourceDirectory() / "presentation/slide_odp/tests/fixtures" / name;
}

inline Bytes fixtureBytes(const std::string& name) {
    std::ifstream file(fixturePath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace quillary::slides::odp_test
