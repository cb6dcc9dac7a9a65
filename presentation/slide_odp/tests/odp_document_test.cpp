/*
 * Checks how an ODP package is opened and read, using small packages assembled in memory by
 * ODPPackage. A test sets a few fields of the package, builds the bytes and opens them, then
 * compares either the resulting document or the exact SlideError. The cases follow the opening
 * from the outside in: mimetype, manifest, part roots and versions, body and pages, identities,
 * page sizes, metadata and warnings. The last tests use an opened document as a slide source,
 * charge page text against its budget, and read the whole presentation together with the kept
 * package. Where one package is reused, fields set earlier stay in force until they are
 * overwritten or the package is replaced.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_odp/odp_codec.h"
#include "presentation/slide_odp/odp_document.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_document_test {
namespace {

using namespace odp_test;

// Builds the package, opens it and returns the error raised on the way. Tests compare the whole
// error where the message is fixed, and only its kind where it is not spelled out here.
SlideError openError(const ODPPackage& package, const ReadOptions& options = {}) {
    return slideErrorOf([&] { openDocument(package.build(), options); });
}

// Collects the page identities in document order, so a test can compare them without the names and
// indexes.
std::vector<std::string> identities(const ODPDocument& document) {
    std::vector<std::string> ids;
    for (const SlideDescriptor& descriptor : document.descriptors()) ids.push_back(descriptor.id);
    return ids;
}

TEST(ODPDocumentTest, OpensAMinimalPackage) {
    ODPPackage package;
    package.presentation = page("draw:name=\"First\" draw:master-page-name=\"Default\"") + plainPage();
    // Neither page declares an identity, so both get one from their position. The second has no
    // draw:name and gets an empty name rather than a generated one.
    const ODPDocument document = openDocument(package.build(), {});

    EXPECT_EQ(document.descriptors(), (std::vector<SlideDescriptor>{{"odf-page-1", "First", 0}, {"odf-page-2", "", 1}}));
    const PresentationSummary summary = document.summary();
    EXPECT_EQ(summary.format, PresentationFormat::odp);
    EXPECT_EQ(summary.size, (Size{720, 540}));
    EXPECT_EQ(summary.slideCount, 2);
    EXPECT_EQ(summary.metadata, Metadata{});
    ASSERT_EQ(document.pages().size(), 2U);

    // Each page's text stands on its own: it parses again with every prefix it uses declared.
    const MarkupNodePtr reparsed = MarkupNode::parse(asBytes(document.pages()[0]), "content.xml");
    // Prefixes such as draw are normally declared on the document's root. The page text must
    // therefore carry its own declarations, or this parse would fail or lose the namespace checked
    // on the next line.
    EXPECT_EQ(reparsed->name(), "page");
    EXPECT_EQ(reparsed->namespaceURI(), ODFNS::draw);
    EXPECT_EQ(odfAttribute(*reparsed, ODFNS::draw, "name"), "First");

    // Parts in archive order with the manifest's media types and the entries' sizes.
    std::vector<std::string> paths;
    for (const PackagePart& part : summary.parts) paths.push_back(part.path);
    EXPECT_EQ(paths, document.archive().paths());
    for (const PackagePart& part : summary.parts) {
        const PackageArchive::Entry* entry = document.archive().entry(part.path);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(part.compressedSize, entry->compressedSize);
        EXPECT_EQ(part.expandedSize, entry->expandedSize);
        // The content type is taken from the manifest and not guessed from the path. The mimetype
        // and the manifest itself have no entry there, so theirs stays unset even though both
        // parts are listed.
        if (part.path == "content.xml") {
            EXPECT_EQ(part.contentType, "text/xml");
        }
        if (part.path == "mimetype" || part.path == "META-INF/manifest.xml") {
            EXPECT_EQ(part.contentType, std::nullopt);
        }
    }

    // Only the master-styles note: no part, content or presentation child is left uninterpreted.
    ASSERT_EQ(document.initialWarnings().size(), 1U);
    const SlideWarning& master = document.initialWarnings()[0];
    EXPECT_EQ(master.code, SlideWarning::Code::uninterpretedFormatting);
    EXPECT_EQ(master.part, "styles.xml");
    EXPECT_EQ(master.element, "master-styles");
    EXPECT_EQ(master.message, "master上の図形・継承外観はモデルへ投影しません。style索引は限定解決です");
}

TEST(ODPDocumentTest, MimetypeMustBeExactlyThePresentationType) {
    ODPPackage package;
    package.mimetype = presentationType + "\n";
    // The comparison is byte for byte, so even a trailing newline after the right type is refused.
    EXPECT_EQ(openError(package), SlideError::unknownFormat());
    package.mimetype = "application/vnd.oasis.opendocument.text";
    EXPECT_EQ(openError(package), SlideError::unknownFormat());
    package.mimetype = "\xff";
    // The byte 0xff cannot occur in UTF-8, yet the answer is still an unknown format and not a
    // separate decoding error. Leaving the part out, as below, is a different case and reports the
    // missing part.
    EXPECT_EQ(openError(package), SlideError::unknownFormat());
    package.writeMimetype = false;
    EXPECT_EQ(openError(package), SlideError::missingPart("mimetype"));
    // Not a ZIP archive at all: the archive's own error.
    EXPECT_EQ(slideErrorOf([] { openDocument(SharedBytes(toBytes("not a zip")), {}); }).kind(),
              SlideError::Kind::corruptedPackage);
}

TEST(ODPDocumentTest, ManifestChecks) {
    ODPPackage package;
    package.manifestVersion = std::nullopt;  // as ODF 1.1 wrote it
    // An absent version and one below the supported range give the same error, so a caller cannot
    // tell them apart.
    EXPECT_EQ(openError(package), SlideError::unsupportedContainer("ODF manifest version"));
    package.manifestVersion = "1.1";
    EXPECT_EQ(openError(package), SlideError::unsupportedContainer("ODF manifest version"));

    package = ODPPackage{};
    package.manifest = "<manifest xmlns=\"urn:example\" manifest:version=\"1.3\" "
                       "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>";
    // The root has the right local name and a valid version but sits in another namespace, so the
    // check must look at the namespace as well as the name.
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("不正なODF manifest"));
    package.manifest = "<manifest:manifest";
    EXPECT_EQ(openError(package).kind(), SlideError::Kind::invalidXML);

    const std::string header = "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                               "manifest:version=\"1.3\">";
    // The three entries a manifest cannot do without: the package root with the presentation type,
    // content.xml and styles.xml. A case that appends one bad entry to them therefore fails for
    // that entry alone.
    const std::string required =
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" + presentationType +
        "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>";
    struct Case {
        std::string entries;
        SlideError error;
    };
    // The first five cases add one entry to a complete manifest: no path, no media type, a path
    // listed twice, an encrypted part, and a file the archive lacks. The last four leave out a
    // required entry or give it the wrong media type. An unlisted styles.xml and a content.xml
    // typed application/xml therefore end in the same error.
    const std::vector<Case> cases{
        {required + "<manifest:file-entry manifest:media-type=\"text/xml\"/>",
         SlideError::corruptedPackage("不正または重複ODF manifest entry")},
        {required + "<manifest:file-entry manifest:full-path=\"meta.xml\"/>",
         SlideError::corruptedPackage("不正または重複ODF manifest entry")},
        {required + "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>",
         SlideError::corruptedPackage("不正または重複ODF manifest entry")},
        {required + "<manifest:file-entry manifest:full-path=\"Pictures/a.png\" manifest:media-type=\"image/png\">"
                    "<manifest:encryption-data manifest:checksum=\"x\"/></manifest:file-entry>",
         SlideError::unsupportedContainer("暗号化ODP")},
        {required + "<manifest:file-entry manifest:full-path=\"Pictures/missing.png\" "
                    "manifest:media-type=\"image/png\"/>",
         SlideError::missingPart("Pictures/missing.png")},
        {"<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
         "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>",
         SlideError::corruptedPackage("必須ODP manifest entryがありません")},
        {"<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" + presentationType +
             "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>",
         SlideError::corruptedPackage("必須ODP manifest entryがありません")},
        {"<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument."
         "text\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
         "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>",
         SlideError::corruptedPackage("必須ODP manifest entryがありません")},
        {"<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" + presentationType +
             "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"application/xml\"/>"
             "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>",
         SlideError::corruptedPackage("必須ODP manifest entryがありません")},
    };
    for (const Case& testCase : cases) {
        package.manifest = header + testCase.entries + "</manifest:manifest>";
        // The entries are printed on failure, since several cases expect the same error and could
        // not be told apart by it.
        EXPECT_EQ(openError(package), testCase.error) << testCase.entries;
    }

    // A folder entry needs no archive entry of its own; a listed file the archive holds is fine.
    package = ODPPackage{};
    package.manifestEntries = {{"Pictures/", ""}, {"Configurations2/", "application/vnd.sun.xml.ui.configuration"},
                               {"Pictures/a.png", "image/png"}};
    package.extraParts["Pictures/a.png"] = "png";
    EXPECT_NO_THROW(openDocument(package.build(), {}));

    ODPPackage withoutManifest;
    // Takes the package as a map of parts, drops the manifest and zips the rest directly, so
    // everything but the manifest is what a normal package holds.
    auto parts = withoutManifest.parts();
    parts.erase("META-INF/manifest.xml");
    EXPECT_EQ(slideErrorOf([&] { openDocument(SharedBytes(ZIPWriter::archive(parts, false)), {}); }),
              SlideError::missingPart("META-INF/manifest.xml"));
}

TEST(ODPDocumentTest, RootsAndVersionsMustAgree) {
    ODPPackage package;
    package.manifestVersion = "1.3";
    package.version = "1.2";  // content.xml and styles.xml
    // Both versions are supported on their own; the error comes only from the manifest saying 1.3
    // while the parts say 1.2. The 1.4 and 1.2 pairs below open because the two sides agree.
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("ODF version不一致"));
    package.version = "1.4";
    package.manifestVersion = "1.4";
    EXPECT_NO_THROW(openDocument(package.build(), {}));
    package.version = "1.2";
    package.manifestVersion = "1.2";
    EXPECT_NO_THROW(openDocument(package.build(), {}));

    package.version = "1.1";
    package.manifestVersion = "1.3";
    // Here the versions also differ, 1.1 against 1.3, but the unsupported version is reported and
    // not the mismatch. A part's root and version are thus checked before being compared with the
    // manifest's, and content.xml is named although styles.xml carries 1.1 too.
    EXPECT_EQ(openError(package), SlideError::unsupportedContainer("ODP root/version: content.xml"));

    package = ODPPackage{};
    package.content = "<office:document " + namespaces + " office:version=\"1.3\"/>";
    // office:document is the root of ODF's single-file form. Inside a package it is refused even
    // with a supported version.
    EXPECT_EQ(openError(package), SlideError::unsupportedContainer("ODP root/version: content.xml"));
    package.content = std::nullopt;
    package.stylesPart = "<office:document-styles " + namespaces + "/>";
    // A missing version counts as an unsupported one, and the message names the part at fault.
    EXPECT_EQ(openError(package), SlideError::unsupportedContainer("ODP root/version: styles.xml"));
    package.stylesPart = "<office:document-styles " + namespaces + " office:version=\"1.3\"><broken>";
    EXPECT_EQ(openError(package).kind(), SlideError::Kind::invalidXML);

    // The XML limits hold for every part.
    package = ODPPackage{};
    ReadOptions options;
    options.limits.maxXMLNodes = 5;
    EXPECT_EQ(openError(package, options).kind(), SlideError::Kind::limitExceeded);
}

TEST(ODPDocumentTest, BodyAndPagesMustExist) {
    ODPPackage package;
    package.content = "<office:document-content " + namespaces + " office:version=\"1.3\"/>";
    // A missing body and a body holding a text document give the same error, because what is
    // looked for is office:presentation inside the body.
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("ODP presentation本体がありません"));
    package.content = "<office:document-content " + namespaces +
                      " office:version=\"1.3\"><office:body><office:text/></office:body></office:document-content>";
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("ODP presentation本体がありません"));
    package.content = std::nullopt;
    package.presentation = "<presentation:settings/>";
    // The body is valid now, but settings is its only child. At least one page is required, so a
    // presentation without any is refused and not opened as an empty one.
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("ODPページがありません"));
    // A page in another namespace is no page.
    package.presentation = "<page xmlns=\"urn:example\"/>";
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("ODPページがありません"));
}

TEST(ODPDocumentTest, PageIdentities) {
    ODPPackage package;
    package.presentation = plainPage() + plainPage() + page("xml:id=\"odf-page-1\" draw:master-page-name=\"Default\"");
    // The first page would get odf-page-1, but the third declares that identity, so the generated
    // one gains the suffix -generated. Declared identities must therefore be known for the whole
    // document before the first one is generated.
    EXPECT_EQ(identities(openDocument(package.build(), {})),
              (std::vector<std::string>{"odf-page-1-generated", "odf-page-2", "odf-page-1"}));

    // A generated identity also steps around one given out before it.
    package.presentation = page("draw:id=\"odf-page-2\" draw:master-page-name=\"Default\"") + plainPage() +
                           page("draw:id=\"odf-page-2-generated\" draw:master-page-name=\"Default\"");
    // The second page tries odf-page-2, which the first declares, then odf-page-2-generated, which
    // the third declares, and ends with the suffix twice. The suffix is repeated until the
    // identity is free.
    EXPECT_EQ(identities(openDocument(package.build(), {})),
              (std::vector<std::string>{"odf-page-2", "odf-page-2-generated-generated", "odf-page-2-generated"}));

    // xml:id wins over draw:id, and the other draw:id is not reserved.
    package.presentation = page("xml:id=\"a\" draw:id=\"odf-page-2\" draw:master-page-name=\"Default\"") + plainPage();
    // The first page is known as "a", so its unused draw:id does not block the second page from
    // taking the plain odf-page-2.
    EXPECT_EQ(identities(openDocument(package.build(), {})), (std::vector<std::string>{"a", "odf-page-2"}));

    package.presentation = page("draw:id=\"p\" draw:master-page-name=\"Default\"") +
                           page("draw:id=\"p\" draw:master-page-name=\"Default\"");
    // A clash between declared identities is an error and is not resolved by a suffix. The next
    // case shows that xml:id and draw:id share one set, since a value in the one clashes with the
    // same value in the other.
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("重複ODP page ID"));
    package.presentation = page("xml:id=\"p\" draw:master-page-name=\"Default\"") +
                           page("draw:id=\"p\" draw:master-page-name=\"Default\"");
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("重複ODP page ID"));
}

TEST(ODPDocumentTest, EveryPageHasTheFirstPagesSize) {
    // Builds two pages on two masters, each with its own layout. The first page measures 720 by
    // 540 points, and only the height of the second varies.
    auto withSecondHeight = [](const std::string& height) {
        ODPPackage package;
        package.stylesAutomatic =
            "<style:page-layout style:name=\"PM1\"><style:page-layout-properties fo:page-width=\"720pt\" "
            "fo:page-height=\"540pt\"/></style:page-layout><style:page-layout style:name=\"PM2\">"
            "<style:page-layout-properties fo:page-width=\"720pt\" fo:page-height=\"" + height +
            "\"/></style:page-layout>";
        package.masters = "<style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>"
                          "<style:master-page style:name=\"Other\" style:page-layout-name=\"PM2\"/>";
        package.presentation = plainPage() + page("draw:master-page-name=\"Other\"");
        return package;
    };
    // A difference of 0.000001 point counts as equal, and the summary keeps the first page's exact
    // size. A difference of 0.0001 point is refused, so the tolerance lies between the two.
    EXPECT_EQ(openDocument(withSecondHeight("540.000001pt").build(), {}).summary().size, (Size{720, 540}));
    EXPECT_EQ(openError(withSecondHeight("540.0001pt")), SlideError::unsupportedContainer("異なるODPページ寸法"));
    // A height of zero also differs from 540, yet it is reported as an invalid size. Each size is
    // thus checked for validity before it is compared.
    EXPECT_EQ(openError(withSecondHeight("0pt")), SlideError::corruptedPackage("不正なODPページ寸法"));

    ODPPackage package;
    package.presentation = plainPage() + page("draw:name=\"no master\"");
    // The page size is reached through the master's page layout. A page that names no master has
    // none, and this stops the opening even when another page's size is known.
    EXPECT_EQ(openError(package), SlideError::corruptedPackage("ODPのmaster/page-layout寸法が解決できません"));
}

TEST(ODPDocumentTest, Metadata) {
    ODPPackage package;
    package.meta = metaXML("1.3",
                           "<office:meta><dc:title>Harbour <meta:x>report</meta:x></dc:title><dc:title>second</dc:title>"
                           "<dc:creator>Kai</dc:creator><dc:description></dc:description><meta:keyword>k</meta:keyword>"
                           "</office:meta>");
    // The title joins the text of nested elements, giving "Harbour report", and the first of two
    // titles wins. The empty description becomes an empty string and not an absent value. Keywords
    // stay unset although the package holds a meta:keyword.
    Metadata expected;
    expected.title = "Harbour report";
    expected.creator = "Kai";
    expected.description = "";
    EXPECT_EQ(openDocument(package.build(), {}).summary().metadata, expected);

    // Its version need not match the others, but must be one we read.
    package.meta = metaXML("1.2", "");
    EXPECT_EQ(openDocument(package.build(), {}).summary().metadata, Metadata{});
    package.meta = metaXML("1.1", "<office:meta><dc:title>t</dc:title></office:meta>");
    EXPECT_EQ(openError(package), SlideError::unsupportedContainer("ODP root/version: meta.xml"));
    package.meta = "<office:document-content " + namespaces + " office:version=\"1.3\"/>";
    // The root is one that content.xml may have, but meta.xml needs its own, so the root is
    // checked for each part separately.
    EXPECT_EQ(openError(package), SlideError::unsupportedContainer("ODP root/version: meta.xml"));
}

TEST(ODPDocumentTest, DocumentWarningsInOrder) {
    ODPPackage package;
    package.contentExtra = "<office:scripts/><office:font-face-decls/><office:forms/>";
    package.presentation = "<presentation:header-decl presentation:name=\"h\">x</presentation:header-decl>" +
                           plainPage() + "<presentation:settings/>";
    package.manifestEntries = {{"settings.xml", "text/xml"}, {"Thumbnails/thumbnail.png", "image/png"},
                               {"Configurations2/", "application/vnd.sun.xml.ui.configuration"}};
    package.extraParts = {{"settings.xml", "<x/>"},
                          {"Thumbnails/thumbnail.png", "png"},
                          {"Configurations2/", ""},
                          {"unlisted.bin", "?"}};
    // Besides the parts that warn, the package holds some that must stay silent: font-face-decls
    // in the content, the thumbnail, and the Configurations2/ folder. unlisted.bin is in the
    // archive but not in the manifest.
    const ODPDocument document = openDocument(package.buildStored(), {});

    // Collects code, part, element and message as tuples so that one comparison covers both the
    // contents and the order.
    std::vector<std::tuple<SlideWarning::Code, std::string, std::string, std::string>> found;
    for (const SlideWarning& warning : document.initialWarnings()) {
        found.emplace_back(warning.code, warning.part, warning.element, warning.message);
        EXPECT_EQ(warning.count, 1);
        EXPECT_EQ(warning.slideID, std::nullopt);
    }
    using enum SlideWarning::Code;
    const std::string outside = "ページ以外のpresentation内容を原本に保持します";
    const std::string content = "未解釈のODP文書内容を原本に保持します";
    const std::string part = "未解釈ODPパーツを原本に保持します";
    // The order is fixed: children of the presentation, then children of the content root, then
    // styles.xml, then whole parts. header-decl comes before scripts although office:scripts is
    // listed first in contentExtra. A part absent from the manifest still warns.
    EXPECT_EQ(found, (decltype(found){
                         {unsupportedContent, "content.xml", "header-decl", outside},
                         {unsupportedContent, "content.xml", "settings", outside},
                         {unsupportedContent, "content.xml", "scripts", content},
                         {unsupportedContent, "content.xml", "forms", content},
                         {uninterpretedFormatting, "styles.xml", "master-styles",
                          "master上の図形・継承外観はモデルへ投影しません。style索引は限定解決です"},
                         {unsupportedPart, "settings.xml", "part", part},
                         {unsupportedPart, "unlisted.bin", "part", part},
                     }));
}

TEST(ODPDocumentTest, SummaryOpensWithoutNotes) {
    ODPPackage package;
    package.presentation = plainPage("<presentation:notes><text:p>n</text:p></presentation:notes>");
    const SharedBytes data = package.build();
    const ODPCodec codec;
    ReadOptions withNotes;
    withNotes.includeNotes = true;
    // The codec's summary is the same as that of a document opened with notes, so leaving notes
    // out cannot alter the facts it reports.
    EXPECT_EQ(codec.summary(data, withNotes), openDocument(data, withNotes).summary());
    ReadOptions limited;
    // A package needs at least mimetype, manifest, content.xml and styles.xml, so two entries are
    // too few. This shows that the summary applies the caller's limits.
    limited.limits.maxEntries = 2;
    EXPECT_EQ(slideErrorOf([&] { codec.summary(data, limited); }).kind(), SlideError::Kind::limitExceeded);
}

TEST(ODPDocumentTest, CancellationStopsTheOpening) {
    ODPPackage package;
    const SharedBytes data = package.build();
    CancellationSource source;
    source.cancel();
    // The token is not passed to openDocument; it takes effect through this scope. The package is
    // built beforehand, so the exception can only come from the opening.
    CancellationScope scope(source.token());
    EXPECT_THROW(openDocument(data, {}), Cancelled);
}

TEST(ODPDocumentTest, SlideSourceOperations) {
    ODPPackage package;
    package.presentation = page("draw:name=\"one\" draw:master-page-name=\"Default\"",
                                "<draw:rect/><presentation:notes><text:p>note</text:p></presentation:notes>") +
                           plainPage("<draw:rect/>");
    package.extraParts["Pictures/a.png"] = "png";
    const ODPDocument document = openDocument(package.build(), {});

    const SlideReadResult first = document.slide(0);
    EXPECT_EQ(first.slide.id, "odf-page-1");
    EXPECT_EQ(first.slide.name, "one");
    ASSERT_TRUE(first.slide.notes);
    EXPECT_EQ(first.slide.notes->plainText(), "note");
    // Reading again gives the same slide; identities restart on every page.
    EXPECT_EQ(document.slide(0), first);
    EXPECT_EQ(document.slide(1).slide.elements.at(0).id, first.slide.elements.at(0).id);
    // Two pages make 0 and 1 the valid indexes. The values just outside, -1 and 2, must give an
    // error and not an unchecked access.
    for (std::int64_t index : {-1, 2}) {
        EXPECT_EQ(slideErrorOf([&] { document.slide(index); }), SlideError::invalidModel("reader index範囲外"));
    }

    EXPECT_EQ(asText(document.partData("Pictures/a.png")), "png");
    EXPECT_EQ(slideErrorOf([&] { document.partData("Pictures/b.png"); }), SlideError::missingPart("Pictures/b.png"));
}

TEST(ODPDocumentTest, PageReadsCountTextAgainstTheirBudget) {
    ODPPackage package;
    package.presentation = plainPage("<presentation:notes><text:p>abc</text:p><text:p>\xe3\x81\x82</text:p>"
                                     "</presentation:notes>");
    const ODPDocument document = openDocument(package.build(), {});
    // The budget counts UTF-8 bytes, not characters: "abc" takes three and the single kana U+3042
    // another three, which makes 6. The paragraph break adds nothing, and text in notes counts
    // like any other.
    EXPECT_EQ(document.readPage(0, document.options()).textBytes, 6);
    EXPECT_EQ(document.readPage(0, document.options()).tableCells, 0);

    // readPage takes its options as an argument, so one opened document can be read again under
    // tighter limits. The limit is inclusive: 6 bytes fit a budget of 6 and fail with 5.
    ReadOptions tight = document.options();
    tight.limits.maxExpandedBytes = 6;
    EXPECT_EQ(document.readPage(0, tight).textBytes, 6);
    tight.limits.maxExpandedBytes = 5;
    EXPECT_EQ(slideErrorOf([&] { document.readPage(0, tight); }), SlideError::limitExceeded("ODP表示文字の展開予算"));
    // Starts again from the document's own options so that only maxPartBytes is tight. Either
    // limit alone is enough to stop the page, with the same error.
    tight = document.options();
    tight.limits.maxPartBytes = 5;
    EXPECT_EQ(slideErrorOf([&] { document.readPage(0, tight); }), SlideError::limitExceeded("ODP表示文字の展開予算"));
}

TEST(ODPDocumentTest, ReadPresentationKeepsThePackage) {
    ODPPackage package;
    package.presentation = page("draw:name=\"one\" draw:master-page-name=\"Default\"",
                                "<presentation:notes><text:p>note</text:p></presentation:notes>") +
                           page("xml:id=\"two\" draw:master-page-name=\"Default\"");
    package.contentExtra = "<office:scripts/>";
    package.meta = metaXML("1.3", "<office:meta><dc:title>Deck</dc:title></office:meta>");
    const SharedBytes data = package.build();
    ReadOptions options;
    // Gives the limits a value chosen by this test, so the check of storage.limits below shows
    // that the caller's options were kept.
    options.limits.maxTableCells = 7;
    const ODPDocument document = openDocument(data, options);
    const Presentation presentation = document.readPresentation().presentation;

    EXPECT_EQ(presentation.size, (Size{720, 540}));
    EXPECT_EQ(presentation.metadata.title, "Deck");
    EXPECT_EQ(presentation.theme, defaultODPTheme());
    EXPECT_EQ(presentation.sourceFormat, PresentationFormat::odp);
    EXPECT_EQ(presentation.packageParts, document.summary().parts);
    EXPECT_TRUE(presentation.sourceThemes.empty());
    ASSERT_EQ(presentation.slides.size(), 2U);
    // Reading the whole presentation and reading a single page must give the same slide, or the
    // two routes would disagree about one document.
    EXPECT_EQ(presentation.slides[0], document.slide(0).slide);
    EXPECT_EQ(presentation.slides[1].id, "two");
    // The document's warnings come first, then each page's.
    ASSERT_EQ(presentation.readWarnings.size(), document.initialWarnings().size());
    EXPECT_EQ(presentation.readWarnings, document.initialWarnings());

    ASSERT_TRUE(presentation.storage);
    const Preservation& storage = *presentation.storage;
    EXPECT_EQ(storage.data, data);
    EXPECT_EQ(storage.archive.paths(), document.archive().paths());
    EXPECT_EQ(storage.mainPart, "content.xml");
    EXPECT_EQ(storage.limits, options.limits);
    // The original values equal the presentation's fields right after reading. They form a second
    // copy beside them, which describes the package as it was read.
    EXPECT_EQ(storage.originalSize, presentation.size);
    EXPECT_EQ(storage.originalSlides, presentation.slides);
    EXPECT_EQ(storage.originalMetadata, presentation.metadata);
    EXPECT_EQ(storage.originalTheme, defaultODPTheme());
    EXPECT_EQ(storage.originalFirstSlideNumber, std::nullopt);
    // Both identities map to content.xml because ODP keeps its pages in that one part. Notes lie
    // inside their page there, so notesPaths stays empty even though the first page has notes.
    EXPECT_EQ(storage.slidePaths, (std::map<std::string, std::string>{{"odf-page-1", "content.xml"},
                                                                      {"two", "content.xml"}}));
    EXPECT_TRUE(storage.notesPaths.empty());
    EXPECT_FALSE(storage.notesOmitted);
    EXPECT_EQ(asText(presentation.partData("content.xml")), asText(document.archive().readPart("content.xml")));

    // Without notes the page warns, and the kept package says its notes were left out.
    options.includeNotes = false;
    const Presentation withoutNotes = openDocument(data, options).readPresentation().presentation;
    EXPECT_TRUE(withoutNotes.storage->notesOmitted);
    EXPECT_FALSE(withoutNotes.slides[0].notes);
    // Page warnings follow the document's, and only the first page has notes to leave out, so its
    // warning is the last in the list. It names the page by its identity.
    const SlideWarning& omitted = withoutNotes.readWarnings.back();
    EXPECT_EQ(omitted.code, SlideWarning::Code::notesOmitted);
    EXPECT_EQ(omitted.slideID, "odf-page-1");
}

}  // namespace
}  // namespace quillary::slides::odp_document_test
