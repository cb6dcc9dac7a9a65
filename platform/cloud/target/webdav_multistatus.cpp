/*
 * Turns the XML body of a PROPFIND answer into a list of entries, and HTTP date texts into Dates.
 * GLib feeds start tags, end tags and text to three callbacks that share one reader. Start tags
 * resolve namespaces and open a response or propstat; end tags store the collected text according
 * to element and parent, and a closing propstat or response hands its values one level up. An
 * error set in a callback stops the parse, and parseMultistatus throws it as a CloudError.
 */
#include "platform/cloud/target/webdav_multistatus.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <charconv>
#include <cstring>
#include <map>

#include "platform/cloud/cloud_error.h"

namespace quillary::cloud::target {

namespace {

constexpr std::string_view davNamespace = "DAV:";
constexpr std::size_t maxMultistatusDepth = 64;
constexpr std::size_t maxMultistatusText = 16 * 1024;

enum class DavElement {
    other,
    multistatus,
    response,
    href,
    propstat,
    prop,
    status,
    resourcetype,
    collection,
    getetag,
    getlastmodified,
    getcontentlength,
};

DavElement davElementNamed(std::string_view local) {
    static const std::map<std::string_view, DavElement> names = {
        {"multistatus", DavElement::multistatus},
        {"response", DavElement::response},
        {"href", DavElement::href},
        {"propstat", DavElement::propstat},
        {"prop", DavElement::prop},
        {"status", DavElement::status},
        {"resourcetype", DavElement::resourcetype},
        {"collection", DavElement::collection},
        {"getetag", DavElement::getetag},
        {"getlastmodified", DavElement::getlastmodified},
        {"getcontentlength", DavElement::getcontentlength},
    };
    auto found = names.find(local);
    return found == names.end() ? DavElement::other : found->second;
}

// The values of one propstat, held apart from the entry because the status that decides whether
// they count may come after the prop element.
struct MultistatusProps {
    bool isCollection = false;
    std::optional<std::string> etag;
    std::optional<Date> modified;
    std::optional<std::uint64_t> length;
};

// Every open element has one item in scopes and one in open, so the two grow and shrink together.
// response has a value only between the tags of a response under the root, props only within a
// propstat of it.
struct MultistatusReader {
    // Namespace declarations per open element: prefix ("" for the default) → URI.
    std::vector<std::vector<std::pair<std::string, std::string>>> scopes;
    std::vector<DavElement> open;
    // Text of the innermost open element so far; each start and end tag empties it.
    std::string text;
    std::vector<MultistatusEntry> entries;
    std::optional<MultistatusEntry> response;
    std::optional<MultistatusProps> props;
    std::string status;
    bool sawRoot = false;

    // Searches from the innermost element outwards, so a redeclared prefix hides the outer one. An
    // undeclared empty prefix means no namespace and gives an empty URI; another undeclared prefix
    // gives nullopt, which ends the parse. The view points into scopes and holds until that scope
    // is popped.
    std::optional<std::string_view> namespaceOf(std::string_view prefix) const {
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
            for (const auto& [declared, uri] : *scope) {
                if (declared == prefix) return std::string_view(uri);
            }
        }
        if (prefix.empty()) return std::string_view();
        return std::nullopt;
    }

    bool inside(DavElement element) const {
        for (DavElement parent : open) {
            if (parent == element) return true;
        }
        return false;
    }
};

void multistatusFail(GError** error, const char* message) {
    g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, message);
}

void multistatusStart(GMarkupParseContext*, const gchar* name, const gchar** attributeNames,
                      const gchar** attributeValues, gpointer data, GError** error) {
    auto& reader = *static_cast<MultistatusReader*>(data);
    if (reader.open.size() >= maxMultistatusDepth) return multistatusFail(error, "nested too deep");
    std::vector<std::pair<std::string, std::string>> scope;
    for (std::size_t i = 0; attributeNames[i]; ++i) {
        std::string_view attribute = attributeNames[i];
        if (attribute == "xmlns") {
            scope.emplace_back("", attributeValues[i]);
        } else if (attribute.substr(0, 6) == "xmlns:") {
            scope.emplace_back(std::string(attribute.substr(6)), attributeValues[i]);
        }
    }
    // Pushed before the lookup, because declarations on a tag apply to the tag itself, and pushed
    // even when empty, because multistatusEnd pops one scope per element.
    reader.scopes.push_back(std::move(scope));
    std::string_view qualified = name;
    std::size_t colon = qualified.find(':');
    // "D:href" gives the prefix "D" and the local name "href"; a bare "href" gives an empty
    // prefix, which stands for the default namespace.
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    std::optional<std::string_view> uri = reader.namespaceOf(prefix);
    if (!uri) return multistatusFail(error, "an undeclared namespace prefix");
    DavElement element = *uri == davNamespace ? davElementNamed(local) : DavElement::other;

    if (reader.open.empty()) {
        if (element != DavElement::multistatus) return multistatusFail(error, "not a multistatus");
        reader.sawRoot = true;
    }
    DavElement parent = reader.open.empty() ? DavElement::other : reader.open.back();
    // An element acts only under its proper parent, so a response nested inside some property
    // starts no new entry.
    switch (element) {
        case DavElement::response:
            if (parent == DavElement::multistatus) reader.response.emplace();
            break;
        case DavElement::propstat:
            if (parent == DavElement::response && reader.response) {
                reader.props.emplace();
                // Without this, a propstat that has no status would be judged by the one before
                // it.
                reader.status.clear();
            }
            break;
        case DavElement::collection:
            if (parent == DavElement::resourcetype && reader.props) reader.props->isCollection = true;
            break;
        default: break;
    }
    reader.open.push_back(element);
    reader.text.clear();
}

void multistatusEnd(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    auto& reader = *static_cast<MultistatusReader*>(data);
    DavElement element = reader.open.back();
    reader.open.pop_back();
    reader.scopes.pop_back();
    DavElement parent = reader.open.empty() ? DavElement::other : reader.open.back();
    std::string text = std::move(reader.text);
    // A moved-from string has unspecified content, so it is emptied explicitly.
    reader.text.clear();
    auto& props = reader.props;
    switch (element) {
        case DavElement::href:
            if (parent == DavElement::response && reader.response) reader.response->href = text;
            break;
        case DavElement::status:
            // Only a propstat's status is kept. A response with a status of its own and no
            // propstat ends with found still false.
            if (parent == DavElement::propstat) reader.status = text;
            break;
        case DavElement::getetag:
            if (parent == DavElement::prop && props && !text.empty()) props->etag = text;
            break;
        case DavElement::getlastmodified:
            if (parent == DavElement::prop && props) props->modified = parseHTTPDate(text);
            break;
        case DavElement::getcontentlength:
            if (parent == DavElement::prop && props) {
                std::uint64_t length = 0;
                auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), length);
                // The whole text must be a number that fits 64 bits: "120" is stored, while "120b"
                // leaves length unset.
                if (failure == std::errc() && end == text.data() + text.size() && !text.empty()) props->length = length;
            }
            break;
        case DavElement::propstat:
            if (parent == DavElement::response && reader.response && props) {
                // "HTTP/1.1 200 OK": only properties the server found count.
                if (reader.status.find(" 200") != std::string::npos) {
                    MultistatusEntry& entry = *reader.response;
                    // A response may hold several propstats, say one for 200 and one for 404.
                    // Those with 200 merge here, and a value missing from a later one leaves the
                    // earlier value in place.
                    entry.found = true;
                    entry.isCollection = entry.isCollection || props->isCollection;
                    if (props->etag) entry.etag = props->etag;
                    if (props->modified) entry.modified = props->modified;
                    if (props->length) entry.length = props->length;
                }
                props.reset();
            }
            break;
        case DavElement::response:
            if (parent == DavElement::multistatus && reader.response) {
                // A response without an href is dropped. One with found false is still returned,
                // so the caller has to test it.
                if (!reader.response->href.empty()) reader.entries.push_back(std::move(*reader.response));
                reader.response.reset();
            }
            break;
        default: break;
    }
}

// GLib may deliver one element's text in several pieces, so they are appended. Text directly in
// other elements, such as indentation between tags, is ignored and does not count towards the
// limit.
void multistatusText(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError** error) {
    auto& reader = *static_cast<MultistatusReader*>(data);
    if (reader.open.empty()) return;
    switch (reader.open.back()) {
        case DavElement::href:
        case DavElement::status:
        case DavElement::getetag:
        case DavElement::getlastmodified:
        case DavElement::getcontentlength:
            if (reader.text.size() + length > maxMultistatusText) return multistatusFail(error, "a text too long");
            reader.text.append(text, length);
            break;
        default: break;
    }
}

}  // namespace

std::vector<MultistatusEntry> parseMultistatus(std::string_view xml) {
    if (xml.size() > static_cast<std::size_t>(G_MAXSSIZE)) throw CloudError::internalError("A listing too long.");
    GMarkupParser parser{};
    parser.start_element = multistatusStart;
    parser.end_element = multistatusEnd;
    parser.text = multistatusText;
    MultistatusReader reader;
    // The flag makes CDATA sections arrive in multistatusText like ordinary text.
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &reader, nullptr);
    GError* error = nullptr;
    // end_parse runs only after a successful parse, so error is set at most once. It catches a
    // document that breaks off with elements still open.
    bool ok = g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &error) &&
              g_markup_parse_context_end_parse(context, &error);
    g_markup_parse_context_free(context);
    if (!ok || !reader.sawRoot) {
        std::string why = error ? error->message : "no multistatus";
        if (error) g_error_free(error);
        throw CloudError::internalError("The server's listing does not read: " + why.substr(0, 200) + ".");
    }
    return std::move(reader.entries);
}

std::optional<Date> parseHTTPDate(std::string_view text) {
    // The view need not end in a NUL, which the C function needs.
    std::string copy(text);
    GDateTime* time = soup_date_time_new_from_http_string(copy.c_str());
    if (!time) return std::nullopt;
    double seconds = static_cast<double>(g_date_time_to_unix(time)) + g_date_time_get_microsecond(time) / 1e6;
    g_date_time_unref(time);
    return Date::fromUnixTime(seconds);
}

}  // namespace quillary::cloud::target
