// PROPFIND answers as servers write them, and as nobody should.

#include <gtest/gtest.h>

#include <string>

#include "platform/cloud/cloud_error.h"
#include "platform/cloud/target/webdav_multistatus.h"

namespace quillary::cloud::target::webdav_multistatus_test {
namespace {

// As Apache 2.4 with mod_dav_fs answers a listing of depth 1.
constexpr const char* apacheListing = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/" xmlns:g0="DAV:">
<D:href>/dav/d1/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:getetag>W/"1000-662fbb8fb23b4"</lp1:getetag>
<lp1:getlastmodified>Sat, 19 Dec 2026 12:25:40 GMT</lp1:getlastmodified>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
<D:propstat>
<D:prop>
<g0:getcontentlength/>
</D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/d1/a%2525b.json</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype/>
<lp1:getetag>"1-662fbb8fb23b4"</lp1:getetag>
<lp1:getcontentlength>1</lp1:getcontentlength>
<lp1:getlastmodified>Sat, 19 Dec 2026 12:25:40 GMT</lp1:getlastmodified>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";

// The folder has two propstats. The one with status 200 gives its type, tag and date; the one with
// status 404 only names a property the server lacks, and its empty length must not be read as 0.
TEST(WebDavMultistatus, ReadsApachesListing) {
    auto entries = parseMultistatus(apacheListing);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].href, "/dav/d1/");
    EXPECT_TRUE(entries[0].isCollection);
    EXPECT_EQ(entries[0].etag, "W/\"1000-662fbb8fb23b4\"");
    EXPECT_FALSE(entries[0].length);  // its 404 propstat counts for nothing
    ASSERT_TRUE(entries[0].modified);
    EXPECT_EQ(entries[0].modified->unixTime(), 1797683140.0);
    // The href comes back as written: %2525 is not decoded, neither to %25 nor further.
    EXPECT_EQ(entries[1].href, "/dav/d1/a%2525b.json");
    EXPECT_FALSE(entries[1].isCollection);
    EXPECT_EQ(entries[1].length, 1u);
    EXPECT_TRUE(entries[1].found);
}

TEST(WebDavMultistatus, NamespacesCountByTheirURINotTheirPrefix) {
    // A default namespace, another prefix for DAV:, and a DAV-looking element of another namespace.
    constexpr const char* listing = R"(<multistatus xmlns="DAV:" xmlns:x="urn:other">
<response><href>/a/</href><propstat><prop><resourcetype><collection/></resourcetype></prop>
<status>HTTP/1.1 200 OK</status></propstat></response>
<d:response xmlns:d="DAV:"><d:href>/a/b</d:href><d:propstat><d:prop><x:getetag>"not this"</x:getetag>
<d:getetag>"this"</d:getetag><d:resourcetype><x:collection/></d:resourcetype></d:prop>
<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
<x:response><href>/elsewhere</href></x:response>
</multistatus>)";
    // Three elements are named response, but the last is in urn:other, which leaves two entries.
    // In the second entry the foreign getetag comes first and must not win, and the foreign
    // collection must not make it a folder.
    auto entries = parseMultistatus(listing);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].isCollection);
    EXPECT_EQ(entries[1].etag, "\"this\"");
    EXPECT_FALSE(entries[1].isCollection);
}

TEST(WebDavMultistatus, AnythingButAMultistatusIsRefused) {
    std::string deep = "<D:multistatus xmlns:D=\"DAV:\">";
    // 10,000 opening tags of 8 characters are about 80 KB, far less than the megabyte case below,
    // so it is the depth that stands out here.
    for (int i = 0; i < 10'000; ++i) deep += "<D:prop>";
    // Each case is a label for the failure message and the text to parse. The first 300 characters
    // of the listing end inside the first response, with its elements still open.
    const std::pair<const char*, std::string> cases[] = {
        {"not XML", "HTTP/1.1 500"},
        {"an HTML page", "<html><body>Error</body></html>"},
        {"cut short", std::string(apacheListing).substr(0, 300)},
        {"an undeclared prefix", "<D:multistatus/>"},
        {"an entity of its own", "<!DOCTYPE m [<!ENTITY e \"x\">]><D:multistatus xmlns:D=\"DAV:\">&e;</D:multistatus>"},
        {"nested 10,000 deep", deep},
        {"a text of a megabyte", "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + std::string(1 << 20, 'a') +
                                     "</D:href></D:response></D:multistatus>"},
    };
    for (const auto& [what, xml] : cases) {
        // Only a CloudError is caught, so an exception of another type fails the test. ADD_FAILURE
        // does not end the loop, and the remaining cases still run.
        try {
            parseMultistatus(xml);
            ADD_FAILURE() << what << " was read";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.kind(), CloudError::Kind::internalError) << what;
        }
    }
}

TEST(WebDavMultistatus, HTTPDates) {
    // Asserted first because the next line dereferences the answer. A text that is no date gives
    // none and does not throw.
    ASSERT_TRUE(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT")->unixTime(), 784111777.0);
    EXPECT_FALSE(parseHTTPDate("yesterday"));
    EXPECT_FALSE(parseHTTPDate(""));
}

}  // namespace
}  // namespace quillary::cloud::target::webdav_multistatus_test
