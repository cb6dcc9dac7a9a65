/*
 * Reads, lists, writes and deletes files in a WebDAV folder over libsoup. Every HTTP call goes
 * through sendRequest, which wraps the request in a SoupExchange, suspends the calling task and
 * hands the exchange to SoupClient's own thread; there the answer is read piece by piece until
 * finish posts the task back to its executor. Calls for several items start one task per item and
 * throw only for errors that concern the whole call, leaving others in the item's result. Tasks
 * hold the shared Impl, so the client outlives the transport while requests run.
 */
#include "platform/cloud/target/webdav_transport.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <charconv>
#include <condition_variable>
#include <coroutine>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/async/task_group.h"
#include "base/base64.h"
#include "base/log.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/target/webdav_multistatus.h"

namespace quillary::cloud::target {

namespace {

constexpr log::Domain webDavLog("cloud_target");

// Copied for each send, so a redirect or a second attempt starts over with the same body or opens
// the same file again.
struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    std::string contentType;
    std::filesystem::path bodyFile;      // streamed instead of `body` when set
    std::size_t maxBody = 64 * 1024;     // of the answer; more is read no further
    std::filesystem::path responseFile;  // a 200's body goes to this new file instead of memory
};

struct HttpResponse {
    unsigned status = 0;
    std::optional<std::string> etag;
    std::optional<std::string> retryAfter;
    std::optional<std::string> location;
    Bytes body;
    // Counts bytes received, whether they went to memory or to a file. With bodyTooLong set it
    // includes the piece that crossed the limit.
    std::uint64_t bodyLength = 0;
    bool bodyTooLong = false;
};

// One request between the task that awaits it and the libsoup thread. The task fills the
// request and waits; the libsoup thread fills the answer and posts the task to its executor.
struct SoupExchange {
    explicit SoupExchange(HttpRequest made) : request(std::move(made)), cancellable(g_cancellable_new()) {}
    // For a request that ran, finish() has already cleared the message, stream and output on the
    // libsoup thread. The cancellable goes here, on whichever side drops the last reference.
    ~SoupExchange() {
        if (message) g_object_unref(message);
        if (stream) g_object_unref(stream);
        if (output) g_object_unref(output);
        g_object_unref(cancellable);
    }
    SoupExchange(const SoupExchange&) = delete;
    SoupExchange& operator=(const SoupExchange&) = delete;

    HttpRequest request;
    HttpResponse response;
    std::exception_ptr failure;
    bool cancelled = false;  // ended by a cancellation (the caller's, or the session's end)
    GCancellable* cancellable;
    SoupMessage* message = nullptr;
    GInputStream* stream = nullptr;
    GOutputStream* output = nullptr;
    // Both this and executor are set before the exchange is submitted; finish() uses them to
    // resume the task.
    std::coroutine_handle<> waiter;
    ExecutorRef executor;
};

// Failed name lookups and unreachable hosts count as having no network; the rest, such as a
// timeout or a TLS error, as a failure of the connection. The error is only read here and failed()
// frees it.
CloudError soupFailure(const GError* error) {
    std::string message = std::string("The server cannot be reached: ") + error->message + ".";
    if (error->domain == G_RESOLVER_ERROR) return CloudError::networkUnavailable(message);
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_NOT_FOUND: return CloudError::networkUnavailable(message);
            default: return CloudError::networkFailure(message);
        }
    }
    return CloudError::networkFailure(message);
}

// The libsoup session and its thread: every session call and every message runs there.
class SoupClient {
public:
    // Returns only once the thread owns context_ and has made the session. From then on
    // g_main_context_invoke queues its callback for that thread. Called earlier, it could run the
    // callback right on the caller's thread, with no session there yet.
    SoupClient(unsigned timeoutSeconds, unsigned connections, bool direct) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ =
            std::thread([this, timeoutSeconds, connections, direct] { run(timeoutSeconds, connections, direct); });
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return running_; });
    }

    // The shutdown runs on the libsoup thread, because active_, inFlight_ and stopping_ belong to
    // it and have no lock. If requests are running, the loop is not quit here: each cancelled one
    // still has to reach finish(), and the last of them quits the loop. After join() nothing uses
    // loop_ and context_ any more, so they can be released.
    ~SoupClient() {
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                auto* client = static_cast<SoupClient*>(data);
                client->stopping_ = true;
                for (Holder* holder : client->active_) g_cancellable_cancel(holder->exchange->cancellable);
                soup_session_abort(client->session_);
                if (client->inFlight_ == 0) g_main_loop_quit(client->loop_);
                return G_SOURCE_REMOVE;
            },
            this);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    SoupClient(const SoupClient&) = delete;
    SoupClient& operator=(const SoupClient&) = delete;

    // Queues the work for the libsoup thread. The Holder is the bare pointer that travels through
    // the C callbacks and keeps the exchange alive; finish() deletes it, so each submit must lead
    // to exactly one finish().
    void submit(std::shared_ptr<SoupExchange> exchange) {
        auto* holder = new Holder{this, std::move(exchange)};
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* held = static_cast<Holder*>(data);
                held->client->start(held);
                return G_SOURCE_REMOVE;
            },
            holder, nullptr);
    }

private:
    struct Holder {
        SoupClient* client;
        std::shared_ptr<SoupExchange> exchange;
    };

    void run(unsigned timeoutSeconds, unsigned connections, bool direct) {
        // Made the thread's default before the session exists, because GLib's asynchronous calls
        // deliver their results to the default context of the thread that starts them.
        g_main_context_push_thread_default(context_);
        // The session may open twice as many connections in all as to one host: connections = 4
        // gives 4 per host and 8 in total.
        session_ = soup_session_new_with_options("timeout", static_cast<guint>(timeoutSeconds), "idle-timeout",
                                                 static_cast<guint>(60), "max-conns", static_cast<int>(connections * 2),
                                                 "max-conns-per-host", static_cast<int>(connections), "user-agent",
                                                 "Quillary", nullptr);
        // A loopback server is reached directly, whatever proxy the environment names.
        if (direct) soup_session_set_proxy_resolver(session_, nullptr);
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        started_.notify_all();
        g_main_loop_run(loop_);
        g_object_unref(session_);
        // A start() still queued when the loop quits runs here. stopping_ is set by then, so it
        // ends with an error without touching the released session, and its task is resumed
        // instead of waiting forever.
        while (g_main_context_iteration(context_, FALSE)) {}
        g_main_context_pop_thread_default(context_);
    }

    // Registers the holder before the first possible return, because every way out passes through
    // finish(), which takes it off the count and out of active_.
    void start(Holder* holder) {
        ++inFlight_;
        active_.insert(holder);
        SoupExchange& exchange = *holder->exchange;
        if (stopping_) return finish(holder, CloudError::networkFailure("The connection to the server has closed."));
        const HttpRequest& request = exchange.request;
        exchange.message = soup_message_new(request.method.c_str(), request.url.c_str());
        if (!exchange.message) return finish(holder, CloudError::badContainer("Not a URL: " + request.url));
        // libsoup must not follow redirects by itself: the request carries the credentials, and
        // sendRequest checks where it would go first.
        soup_message_set_flags(exchange.message, SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* headers = soup_message_get_request_headers(exchange.message);
        for (const auto& [name, value] : request.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        const char* type = request.contentType.empty() ? nullptr : request.contentType.c_str();
        if (!request.bodyFile.empty()) {
            GFile* file = g_file_new_for_path(request.bodyFile.c_str());
            GError* error = nullptr;
            // Opened anew on each send, so a repeated request streams from the first byte. The
            // size is needed up front as the length of the body. If either step fails, info is
            // null and error tells why.
            GFileInputStream* input = g_file_read(file, nullptr, &error);
            GFileInfo* info =
                input ? g_file_input_stream_query_info(input, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error)
                      : nullptr;
            g_object_unref(file);
            if (!info) {
                std::string why = error ? error->message : "unknown";
                if (error) g_error_free(error);
                if (input) g_object_unref(input);
                return finish(holder,
                              CloudError::assetFileNotFound("Cannot read " + request.bodyFile.string() + ": " + why));
            }
            // The message takes its own reference to the stream, so the local one is dropped
            // below.
            soup_message_set_request_body(exchange.message, type, G_INPUT_STREAM(input), g_file_info_get_size(info));
            g_object_unref(info);
            g_object_unref(input);
        } else if (!request.body.empty() || request.method == "PUT") {
            // An empty PUT still gets a body, of length 0 and with its content type, so that it
            // makes an empty file. Other methods without bytes send none.
            GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
            soup_message_set_request_body_from_bytes(exchange.message, type, bytes);
            g_bytes_unref(bytes);
        }
        soup_session_send_async(session_, exchange.message, G_PRIORITY_DEFAULT, exchange.cancellable, &SoupClient::sent,
                                holder);
    }

    // Runs once the status and headers have arrived; the body follows through readMore() and
    // received().
    static void sent(GObject* source, GAsyncResult* result, gpointer data) {
        auto* holder = static_cast<Holder*>(data);
        SoupExchange& exchange = *holder->exchange;
        GError* error = nullptr;
        exchange.stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        if (!exchange.stream) return holder->client->failed(holder, error);
        HttpResponse& response = exchange.response;
        response.status = soup_message_get_status(exchange.message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(exchange.message);
        auto header = [&](const char* name) -> std::optional<std::string> {
            const char* value = soup_message_headers_get_one(headers, name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
        response.etag = header("ETag");
        response.retryAfter = header("Retry-After");
        response.location = header("Location");
        // Only a 200 opens the file. The body of a 404 or another error goes to memory, so such an
        // answer leaves no file behind.
        if (response.status == SOUP_STATUS_OK && !exchange.request.responseFile.empty()) {
            GFile* file = g_file_new_for_path(exchange.request.responseFile.c_str());
            // g_file_create refuses a file that already exists, which reaches the awaiting task as
            // a system_error with EEXIST. Other failures carry EIO.
            exchange.output = G_OUTPUT_STREAM(g_file_create(file, G_FILE_CREATE_PRIVATE, nullptr, &error));
            g_object_unref(file);
            if (!exchange.output) {
                std::string why = error->message;
                int code = error->code;
                g_error_free(error);
                return holder->client->finish(
                    holder, std::make_exception_ptr(std::system_error(
                                code == G_IO_ERROR_EXISTS ? EEXIST : EIO, std::generic_category(),
                                "Cannot make " + exchange.request.responseFile.string() + ": " + why)));
            }
        }
        holder->client->readMore(holder);
    }

    // Asks for one piece of at most 65536 bytes. received() asks for the next only when it has
    // dealt with this one, so pieces stay in order and reads never overlap on the stream.
    void readMore(Holder* holder) {
        SoupExchange& exchange = *holder->exchange;
        g_input_stream_read_bytes_async(exchange.stream, 65536, G_PRIORITY_DEFAULT, exchange.cancellable,
                                        &SoupClient::received, holder);
    }

    static void received(GObject* source, GAsyncResult* result, gpointer data) {
        auto* holder = static_cast<Holder*>(data);
        SoupExchange& exchange = *holder->exchange;
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (!bytes) return holder->client->failed(holder, error);
        gsize size = 0;
        const auto* data_ = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
        HttpResponse& response = exchange.response;
        // An empty piece is the end of the body. The null failure says only that an answer came in
        // whole; its status may still be an error.
        if (size == 0) {
            g_bytes_unref(bytes);
            return holder->client->finish(holder, nullptr);
        }
        response.bodyLength += size;
        // With maxBody 100, pieces of 60 and 40 bytes pass, and one more byte sets the flag. That
        // last piece is stored nowhere, but the 100 bytes before it stay in body or in the file.
        // The exchange ends without a failure, so callers have to test bodyTooLong.
        if (response.bodyLength > exchange.request.maxBody) {
            // Read no further: the rest never reaches memory or disk.
            g_bytes_unref(bytes);
            response.bodyTooLong = true;
            return holder->client->finish(holder, nullptr);
        }
        if (exchange.output) {
            gsize written = 0;
            gboolean ok =
                g_output_stream_write_all(exchange.output, data_, size, &written, exchange.cancellable, &error);
            g_bytes_unref(bytes);
            if (!ok) {
                std::string why = error->message;
                g_error_free(error);
                return holder->client->finish(
                    holder, std::make_exception_ptr(std::system_error(
                                EIO, std::generic_category(),
                                "Cannot write " + exchange.request.responseFile.string() + ": " + why)));
            }
        } else {
            response.body.insert(response.body.end(), data_, data_ + size);
            g_bytes_unref(bytes);
        }
        holder->client->readMore(holder);
    }

    // Takes over the error and frees it. The cancelled flag lets await_resume tell a cancelled
    // request from a broken connection.
    void failed(Holder* holder, GError* error) {
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        holder->exchange->cancelled = cancelled;
        CloudError failure = cancelled ? CloudError::networkFailure("The request was cancelled.") : soupFailure(error);
        g_error_free(error);
        finish(holder, failure);
    }

    void finish(Holder* holder, const CloudError& error) { finish(holder, std::make_exception_ptr(error)); }

    // The one way out for each request, on the libsoup thread. The failure is stored and the
    // GObjects are let go before post(), because the task may resume on another thread at once and
    // read the exchange. After that only the client's own members are touched.
    void finish(Holder* holder, std::exception_ptr failure) {
        std::shared_ptr<SoupExchange> exchange = std::move(holder->exchange);
        active_.erase(holder);
        delete holder;
        exchange->failure = std::move(failure);
        if (exchange->output) {
            g_output_stream_close(exchange->output, nullptr, nullptr);
            g_clear_object(&exchange->output);
        }
        if (exchange->stream) g_clear_object(&exchange->stream);
        if (exchange->message) g_clear_object(&exchange->message);
        exchange->executor.post(exchange->waiter);
        exchange.reset();
        // The last request to end after the destructor has set stopping_ quits the loop. At other
        // times an idle loop keeps running and waits for the next submit.
        if (--inFlight_ == 0 && stopping_) g_main_loop_quit(loop_);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupSession* session_ = nullptr;
    std::thread thread_;
    // Guards running_ alone, for the constructor's wait.
    std::mutex mutex_;
    std::condition_variable started_;
    bool running_ = false;
    // The libsoup thread only.
    std::size_t inFlight_ = 0;
    // Holders that have started and not finished, kept so that the destructor can cancel them.
    std::set<Holder*> active_;
    bool stopping_ = false;
};

// Suspends a task until its exchange is finished. It lives in the task's frame while the libsoup
// thread works, so whatever finish() needs is stored in the exchange rather than here.
class SoupExchangeAwaiter {
public:
    SoupExchangeAwaiter(SoupClient& client, std::shared_ptr<SoupExchange> exchange)
        : client_(&client), exchange_(std::move(exchange)) {}

    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        promise_ = &detail::basePromise(handle);
        // The waiter and the executor have to be in place before submit(), since finish() may use
        // them before submit() has returned.
        exchange_->waiter = handle;
        exchange_->executor = promise_->executor;
        // The callback holds a bare pointer, so this extra reference keeps the cancellable valid
        // for as long as the callback is registered. await_resume gives it back.
        GCancellable* cancellable = G_CANCELLABLE(g_object_ref(exchange_->cancellable));
        onCancel_ = std::make_unique<CancellationCallback>(promise_->token,
                                                           [cancellable] { g_cancellable_cancel(cancellable); });
        cancellableRef_ = cancellable;
        client_->submit(exchange_);
        return true;  // the awaiter is not touched after this: the exchange may end at once
    }
    void await_resume() {
        // The callback goes first, because it uses the pointer that the next line releases.
        onCancel_.reset();
        g_object_unref(cancellableRef_);
        detail::enterTask(promise_);
        // Cancelled is thrown only if the task's own token was cancelled. A request ended by the
        // client's shutdown also has the flag set, but gets the networkFailure below.
        if (exchange_->cancelled && promise_->token.isCancelled()) throw Cancelled();
        if (exchange_->failure) std::rethrow_exception(exchange_->failure);
    }

private:
    SoupClient* client_;
    std::shared_ptr<SoupExchange> exchange_;
    detail::TaskPromiseBase* promise_ = nullptr;
    std::unique_ptr<CancellationCallback> onCancel_;
    GCancellable* cancellableRef_ = nullptr;
};

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    std::string literal = host;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    GInetAddress* address = g_inet_address_new_from_string(literal.c_str());
    if (!address) return false;
    bool loopback = g_inet_address_get_is_loopback(address);
    g_object_unref(address);
    return loopback;
}

struct ParsedURL {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;  // percent-encoded as written
};

// Keeps the path percent-encoded, lowers the scheme's case and fills in the port, so that two URLs
// can be compared field by field. A URL with a query, a fragment or user info gives nullopt, since
// ParsedURL has no place for them.
std::optional<ParsedURL> parseURL(const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    ParsedURL parsed;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    parsed.scheme = scheme ? scheme : "";
    for (char& c : parsed.scheme) c = static_cast<char>(g_ascii_tolower(c));
    parsed.host = host ? host : "";
    parsed.port = g_uri_get_port(uri);
    parsed.path = g_uri_get_path(uri);
    bool extra = g_uri_get_query(uri) || g_uri_get_fragment(uri) || g_uri_get_userinfo(uri);
    g_uri_unref(uri);
    if (extra) return std::nullopt;
    if (parsed.port == -1) parsed.port = parsed.scheme == "https" ? 443 : 80;
    return parsed;
}

// GLib hands out an IPv6 host without the brackets that a URL needs: "::1" becomes "[::1]", while
// a host name stays as it is.
std::string hostInURL(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

// Escapes the slash as well, so one component cannot turn into two levels: "a b/c" becomes
// "a%20b%2Fc".
std::string escapedComponent(const std::string& component) {
    char* escaped = g_uri_escape_string(component.c_str(), nullptr, FALSE);
    std::string text = escaped;
    g_free(escaped);
    return text;
}

// nullopt for a broken escape such as "%zz", and for "%00", which GLib refuses to decode.
std::optional<std::string> unescapedPath(const std::string& path) {
    char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    if (!decoded) return std::nullopt;
    std::string text = decoded;
    g_free(decoded);
    return text;
}

// "120" gives 120 seconds, and "100000" is held to one day, 86400. Text that is not all digits is
// tried as an HTTP date: one in the past gives 0, and unreadable text gives no wait at all.
std::optional<double> retryAfterSeconds(const HttpResponse& response) {
    if (!response.retryAfter) return std::nullopt;
    const std::string& text = *response.retryAfter;
    std::uint64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty())
        return static_cast<double>(std::min<std::uint64_t>(seconds, 86'400));
    if (std::optional<Date> date = parseHTTPDate(text)) return std::max(0.0, date->secondsSince(Clock::system().now()));
    return std::nullopt;
}

// For answers that the caller has no meaning of its own for. 507 is picked out before the general
// test for 500 and above. A Retry-After is passed on only with 429 and the remaining server
// errors.
CloudError statusError(const HttpRequest& request, const HttpResponse& response) {
    std::string message = "The server answered " + std::to_string(response.status) + " to " + request.method + ".";
    std::optional<double> wait = retryAfterSeconds(response);
    auto withWait = [&](CloudError error) { return wait ? error.withRetryAfter(*wait) : error; };
    switch (response.status) {
        case 401:
        case 403: return CloudError::notAuthenticated(message);
        case 404: return CloudError::unknownItem(message);
        case 413: return CloudError::limitExceeded(message);
        case 429: return withWait(CloudError::requestRateLimited(message));
        case 507: return CloudError::quotaExceeded(message);
        default: break;
    }
    if (response.status >= 500) return withWait(CloudError::serviceUnavailable(message));
    return CloudError::internalError(message);
}

bool isSuccess(unsigned status) { return status >= 200 && status < 300; }

// Errors that are the whole call's rather than one file's.
bool failsTheWhole(const CloudError& error) {
    switch (error.kind()) {
        case CloudError::Kind::networkUnavailable:
        case CloudError::Kind::networkFailure:
        case CloudError::Kind::badContainer:
        case CloudError::Kind::notAuthenticated: return true;
        default: return false;
    }
}

// Needs the finished results and throws the first such error in input order. The other items'
// results are then lost to the caller, even where their requests succeeded.
template <class T>
void throwWholeFailure(const std::vector<ItemResult<T>>& results) {
    for (const auto& result : results) {
        if (const CloudError* error = result.error(); error && failsTheWhole(*error)) throw *error;
    }
}

// Names just the properties that multistatusEnd stores. A property added here also needs an entry
// in davElementNamed and a case there.
constexpr std::string_view propfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
    "<D:getetag/><D:getcontentlength/><D:getlastmodified/></D:prop></D:propfind>";

}  // namespace

// Filled by the constructor and only read afterwards, so tasks running side by side share the
// fields without a lock.
struct WebDavTransport::Impl {
    ParsedURL base;
    std::string origin;       // scheme://host:port
    std::string decodedBase;  // the base path, decoded, ending in "/"
    std::string authorization;
    std::function<bool()> metered;
    std::unique_ptr<SoupClient> client;

    // Relies on base.path ending in a slash. With a base of "/dav/", the path {"a b", "c.json"}
    // ends in "/dav/a%20b/c.json"; with folder set, the last component gets a slash too.
    std::string urlOf(const TargetPath& path, bool folder) const {
        std::string url = origin + base.path;
        for (std::size_t i = 0; i < path.size(); ++i) {
            url += escapedComponent(path[i]);
            if (folder || i + 1 < path.size()) url += '/';
        }
        return url;
    }

    // The path of urlOf with folder set, but unescaped: {"a b"} gives "/dav/a b/". list() cuts
    // this prefix off the decoded hrefs.
    std::string decodedPathOf(const TargetPath& path) const {
        std::string decoded = decodedBase;
        for (const std::string& component : path) decoded += component + "/";
        return decoded;
    }

    // The credentials go along with the first request instead of waiting for a 401 to ask for
    // them.
    HttpRequest request(std::string method, std::string url) const {
        HttpRequest made;
        made.method = std::move(method);
        made.url = std::move(url);
        made.headers.emplace_back("Authorization", authorization);
        return made;
    }

    bool sameOrigin(const std::string& url) const {
        std::optional<ParsedURL> other = parseURL(url);
        return other && other->scheme == base.scheme &&
               g_ascii_strcasecmp(other->host.c_str(), base.host.c_str()) == 0 && other->port == base.port;
    }
};

namespace {

using WebDavImpl = WebDavTransport::Impl;

Task<void> exchangeOnce(std::shared_ptr<SoupExchange> exchange, SoupClient& client) {
    co_await SoupExchangeAwaiter(client, exchange);
}

// One request, following redirects within the server.
Task<HttpResponse> sendRequest(std::shared_ptr<WebDavImpl> impl, HttpRequest request) {
    for (int hop = 0;; ++hop) {
        // Each hop gets a fresh exchange, since one serves a single send: finish() clears its
        // GObjects and the response is moved out of it.
        auto exchange = std::make_shared<SoupExchange>(request);
        co_await exchangeOnce(exchange, *impl->client);
        HttpResponse response = std::move(exchange->response);
        unsigned status = response.status;
        // A redirect without a Location is returned like any other answer, and the callers' status
        // checks turn it into an error.
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && response.location) {
            GUri* from = g_uri_parse(request.url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
            GUri* to =
                from ? g_uri_parse_relative(from, response.location->c_str(), G_URI_FLAGS_ENCODED, nullptr) : nullptr;
            std::string next;
            if (to) {
                char* text = g_uri_to_string(to);
                next = text;
                g_free(text);
                g_uri_unref(to);
            }
            if (from) g_uri_unref(from);
            // Checked before the next send, because that one repeats the Authorization header.
            if (next.empty() || !impl->sameOrigin(next))
                throw CloudError::badContainer("The server sent the request to another host, which is refused.");
            // hop starts at 0, so five redirects are followed and the sixth throws.
            if (hop >= 5) throw CloudError::badContainer("The server redirects the request again and again.");
            request.url = next;
            continue;
        }
        co_return response;
    }
}

template <class R>
Task<void> storeWebDavItem(std::optional<R>& slot, Task<R> task) {
    slot.emplace(co_await std::move(task));
}

// Runs one task per input side by side (the session queues them on its connections).
template <class R, class Input, class F>
Task<std::vector<R>> eachAtOnce(const std::vector<Input>& inputs, F perInput) {
    // Sized once and never grown, so the references handed to the tasks stay valid. Slot i belongs
    // to input i, which keeps the results in input order whichever task ends first.
    std::vector<std::optional<R>> slots(inputs.size());
    {
        TaskGroup group;
        for (std::size_t i = 0; i < inputs.size(); ++i) group.add(storeWebDavItem<R>(slots[i], perInput(inputs[i])));
        // Each task has to have filled its slot before the loop below dereferences it, and none
        // may still hold a reference to slots when this function ends.
        co_await group.wait();
    }
    std::vector<R> results;
    results.reserve(slots.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    co_return results;
}

// A missing file is a result with an empty optional, not an error. A CloudError becomes this
// item's result, so one failing file does not stop its neighbours; exceptions of other types leave
// the task.
Task<ItemResult<std::optional<FileContent>>> readOne(std::shared_ptr<WebDavImpl> impl, TargetPath path,
                                                     std::size_t maxBytes) {
    HttpRequest request = impl->request("GET", impl->urlOf(path, false));
    request.maxBody = maxBytes;
    std::optional<CloudError> failure;
    HttpResponse response;
    try {
        response = co_await sendRequest(impl, request);
    } catch (const CloudError& error) {
        failure = error;
    }
    if (failure) co_return *failure;
    if (response.status == 404) co_return std::optional<FileContent>();
    if (!isSuccess(response.status)) co_return statusError(request, response);
    if (response.bodyTooLong)
        co_return CloudError::internalError(describePath(path) + " is longer than " + std::to_string(maxBytes) +
                                            " bytes.");
    co_return std::optional<FileContent>(FileContent{std::move(response.body), std::move(response.etag)});
}

// MKCOL makes a single level and answers 409 if the one above is missing. For {"a", "b", "c"} this
// tries a/b/c and, after a 409, makes a, a/b and a/b/c in turn.
Task<void> makeFoldersOn(std::shared_ptr<WebDavImpl> impl, TargetPath folder) {
    // The deepest first: usually only it is missing.
    HttpRequest deepest = impl->request("MKCOL", impl->urlOf(folder, true));
    HttpResponse answer = co_await sendRequest(impl, deepest);
    if (answer.status == 201 || answer.status == 405) co_return;  // made, or there already
    if (answer.status != 409) throw statusError(deepest, answer);
    // A level above is missing too: from the top.
    for (std::size_t level = 1; level <= folder.size(); ++level) {
        TargetPath prefix(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(level));
        HttpRequest request = impl->request("MKCOL", impl->urlOf(prefix, true));
        HttpResponse response = co_await sendRequest(impl, request);
        // 405 means that the folder exists, perhaps made a moment ago by another write running at
        // the same time, so it is no error.
        if (response.status == 201 || response.status == 405) continue;
        // The loop starts below the base folder and never makes that one itself. A 409 for the
        // first level therefore means that the base is missing.
        if (response.status == 409)
            throw CloudError::badContainer("The folder that holds the sync target is missing on the server.");
        throw statusError(request, response);
    }
}

// Sends a PUT whose condition the server checks, so a file changed meanwhile is not simply
// overwritten. A refused condition is an outcome in WriteResult, not an error. If the caller wants
// a tag and the server sent none, the file may be read back to get it.
Task<ItemResult<WriteResult>> writeOne(std::shared_ptr<WebDavImpl> impl, WriteRequest write) {
    HttpRequest request = impl->request("PUT", impl->urlOf(write.path, false));
    request.contentType = write.localFile.empty() ? "application/json" : "application/octet-stream";
    if (write.localFile.empty()) {
        request.body = write.content;
    } else {
        request.bodyFile = write.localFile;
    }
    switch (write.mode) {
        case WriteMode::createOnly: request.headers.emplace_back("If-None-Match", "*"); break;
        case WriteMode::replaceIfTag:
            // If-Match compares tags strongly, so a weak one would never match there. WebDAV's If
            // header carries it instead: W/"5" is sent as ([W/"5"]).
            if (write.expectedTag.rfind("W/", 0) == 0) {
                request.headers.emplace_back("If", "([" + write.expectedTag + "])");
            } else {
                request.headers.emplace_back("If-Match", write.expectedTag);
            }
            break;
        case WriteMode::overwrite: break;
    }
    std::optional<CloudError> failure;
    HttpResponse response;
    try {
        response = co_await sendRequest(impl, request);
        // 409 to a PUT means that a folder above the file is missing. The same request, condition
        // included, is sent once more after making the folders; a second 409 ends as an ordinary
        // status error.
        if (response.status == 409) {
            // Needs a path of at least one component. For a file directly in the base folder the
            // parent is empty, which urlOf turns into the base URL itself.
            TargetPath parent(write.path.begin(), write.path.end() - 1);
            co_await makeFoldersOn(impl, parent);
            response = co_await sendRequest(impl, request);
        }
    } catch (const CloudError& error) {
        failure = error;
    }
    if (failure) co_return *failure;
    if (response.status == 412) {
        co_return WriteResult{
            write.mode == WriteMode::createOnly ? WriteResult::Status::exists : WriteResult::Status::changed,
            std::nullopt};
    }
    // The file that the expected tag belonged to is gone, which the caller is told apart from a
    // changed one.
    if (response.status == 404 && write.mode == WriteMode::replaceIfTag)
        co_return WriteResult{WriteResult::Status::missing, std::nullopt};
    if (!isSuccess(response.status)) co_return statusError(request, response);
    WriteResult written{WriteResult::Status::written, std::nullopt};
    if (!write.wantTag) co_return written;
    if (response.etag) {
        written.tag = std::move(response.etag);
        co_return written;
    }
    // A local file was streamed and is not held in memory, so there is nothing to compare an
    // answer with, and the tag stays empty.
    if (!write.localFile.empty()) co_return written;
    // The tag of the bytes just written, if they are still what the server holds.
    HttpRequest get = impl->request("GET", request.url);
    // A single byte beyond what was written already proves a different file, so no more than that
    // needs to be read.
    get.maxBody = write.content.size();
    // If the request below fails, the status stays 0 and neither test after it holds: the write is
    // reported as written, without a tag.
    HttpResponse current;
    try {
        current = co_await sendRequest(impl, get);
    } catch (const CloudError& error) {
        log::debug(webDavLog, "No tag for a file just written", {log::field("ERROR", error.what())});
    }
    // A tag is taken only along with a body equal to our bytes. The tag of someone else's bytes
    // would let a later replaceIfTag overwrite them unseen. An overwrite that finds other bytes
    // stays written, without a tag.
    if (current.status == 200 && !current.bodyTooLong && current.body == write.content) {
        written.tag = current.etag;
    } else if (current.status == 200 && write.mode != WriteMode::overwrite) {
        // Another device's bytes: a write that raced ours past the server's check (Apache checks
        // the condition and writes apart), and ours may be the one gone. The caller merges.
        written.status =
            write.mode == WriteMode::createOnly ? WriteResult::Status::exists : WriteResult::Status::changed;
    }
    co_return written;
}

// true if the server deleted the file, false if there was none, so deleting twice is no error.
Task<ItemResult<bool>> removeOne(std::shared_ptr<WebDavImpl> impl, TargetPath path) {
    HttpRequest request = impl->request("DELETE", impl->urlOf(path, false));
    std::optional<CloudError> failure;
    HttpResponse response;
    try {
        response = co_await sendRequest(impl, request);
    } catch (const CloudError& error) {
        failure = error;
    }
    if (failure) co_return *failure;
    if (response.status == 404) co_return false;
    if (!isSuccess(response.status)) co_return statusError(request, response);
    co_return true;
}

}  // namespace

// Applies the constructor's tests and answers yes or no instead of throwing. Plain http passes
// only for this machine, because Basic credentials can be read by whoever sees the traffic.
bool isAcceptableServerURL(const std::string& url) {
    std::optional<ParsedURL> parsed = parseURL(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return false;
    if (parsed->scheme == "http" && !isLoopbackHost(parsed->host)) return false;
    return unescapedPath(parsed->path).has_value();
}

WebDavTransport::WebDavTransport(std::string url, std::string user, std::string password, WebDavOptions options)
    : impl_(std::make_shared<Impl>()) {
    std::optional<ParsedURL> parsed = parseURL(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        throw CloudError::badContainer("Not the URL of a WebDAV folder: " + url);
    bool loopback = isLoopbackHost(parsed->host);
    if (parsed->scheme == "http" && !loopback)
        throw CloudError::badContainer("A WebDAV server is reached over https (http only on this machine): " + url);
    // From here on the path begins and ends with a slash: an empty one becomes "/", and "/dav"
    // becomes "/dav/". urlOf and decodedPathOf append to it directly.
    if (parsed->path.empty() || parsed->path.front() != '/') parsed->path.insert(parsed->path.begin(), '/');
    if (parsed->path.back() != '/') parsed->path += '/';
    std::optional<std::string> decoded = unescapedPath(parsed->path);
    if (!decoded) throw CloudError::badContainer("Not the URL of a WebDAV folder: " + url);
    impl_->base = *parsed;
    impl_->decodedBase = *decoded;
    impl_->origin = parsed->scheme + "://" + hostInURL(parsed->host) + ":" + std::to_string(parsed->port);
    impl_->authorization = "Basic " + base64Encode(asBytes(user + ":" + password));
    impl_->metered = std::move(options.isMetered);
    // A timeout of 0 would switch libsoup's timeout off, so it is at least one second. The number
    // of connections is likewise at least 1.
    auto timeout = static_cast<unsigned>(std::max<std::chrono::seconds::rep>(1, options.timeout.count()));
    impl_->client = std::make_unique<SoupClient>(timeout, std::max(1u, options.connections), loopback);
}

WebDavTransport::~WebDavTransport() = default;

bool WebDavTransport::isMetered() const {
    // A function given in the options takes precedence; without one the system's network monitor
    // answers.
    if (impl_->metered) return impl_->metered();
    return g_network_monitor_get_network_metered(g_network_monitor_get_default());
}

Task<std::vector<ItemResult<std::optional<FileContent>>>> WebDavTransport::read(std::vector<TargetPath> paths,
                                                                                std::size_t maxBytes) {
    // All paths are checked before the first request goes out.
    for (const TargetPath& path : paths) checkTargetPath(path);
    // With this copy nothing below uses the transport itself, so it may be destroyed while the
    // requests are running.
    std::shared_ptr<Impl> impl = impl_;
    std::function<Task<ItemResult<std::optional<FileContent>>>(const TargetPath&)> each =
        [impl, maxBytes](const TargetPath& path) { return readOne(impl, path, maxBytes); };
    auto results = co_await eachAtOnce<ItemResult<std::optional<FileContent>>>(paths, std::move(each));
    throwWholeFailure(results);
    co_return results;
}

Task<std::optional<std::vector<Entry>>> WebDavTransport::list(TargetPath folder, std::size_t maxBytes) {
    checkTargetPath(folder);
    std::shared_ptr<Impl> impl = impl_;
    HttpRequest request = impl->request("PROPFIND", impl->urlOf(folder, true));
    // Depth 1 asks for the folder and its direct children, not for the whole tree.
    request.headers.emplace_back("Depth", "1");
    request.contentType = "application/xml; charset=utf-8";
    request.body = toBytes(propfindBody);
    request.maxBody = maxBytes;
    HttpResponse response = co_await sendRequest(impl, request);
    if (response.status == 404) co_return std::nullopt;
    // Only a 207 carries a multistatus body, so even a plain 200 counts as an error.
    if (response.status != 207) throw statusError(request, response);
    if (response.bodyTooLong)
        throw CloudError::internalError("The listing of " + describePath(folder) + " is longer than we read.");
    std::string self = impl->decodedPathOf(folder);
    std::vector<Entry> entries;
    for (MultistatusEntry& item : parseMultistatus(asText(response.body))) {
        std::string href = item.href;
        // Servers may write an href as a full URL or as a path alone; just the path is compared.
        if (href.rfind("http://", 0) == 0 || href.rfind("https://", 0) == 0) {
            std::optional<ParsedURL> parsed = parseURL(href);
            if (!parsed) continue;
            href = parsed->path;
        }
        // Both sides are compared decoded, so "%7Ea" and "~a" are the same. With self
        // "/dav/notes/", the href "/dav/notes/a%20b.json" leaves "a b.json". The folder's own
        // entry is no longer than self and is skipped.
        std::optional<std::string> path = unescapedPath(href);
        if (!path || path->size() <= self.size() || path->compare(0, self.size(), self) != 0) continue;
        std::string name = path->substr(self.size());
        // Folders usually end in a slash: "sub/" becomes "sub". A slash still left after this
        // means a deeper level or an escaped slash in a name, and the entry is skipped.
        if (!name.empty() && name.back() == '/') name.pop_back();
        if (name.empty() || name.find('/') != std::string::npos || !item.found) continue;
        if (name.front() == '.') continue;  // never ours
        Entry entry;
        entry.name = std::move(name);
        entry.isFolder = item.isCollection;
        entry.tag = std::move(item.etag);
        entry.modified = item.modified;
        // A folder, or a file whose length the server left out, gets 0, so 0 does not prove that a
        // file is empty.
        entry.size = item.length.value_or(0);
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

// Conflicts come back in the single results. When this throws, some of the other writes may
// already have reached the server.
Task<std::vector<ItemResult<WriteResult>>> WebDavTransport::write(std::vector<WriteRequest> requests) {
    for (const WriteRequest& request : requests) checkTargetPath(request.path);
    std::shared_ptr<Impl> impl = impl_;
    std::function<Task<ItemResult<WriteResult>>(const WriteRequest&)> each = [impl](const WriteRequest& request) {
        return writeOne(impl, request);
    };
    auto results = co_await eachAtOnce<ItemResult<WriteResult>>(requests, std::move(each));
    throwWholeFailure(results);
    co_return results;
}

Task<std::vector<ItemResult<bool>>> WebDavTransport::remove(std::vector<TargetPath> paths) {
    for (const TargetPath& path : paths) checkTargetPath(path);
    std::shared_ptr<Impl> impl = impl_;
    std::function<Task<ItemResult<bool>>(const TargetPath&)> each = [impl](const TargetPath& path) {
        return removeOne(impl, path);
    };
    auto results = co_await eachAtOnce<ItemResult<bool>>(paths, std::move(each));
    throwWholeFailure(results);
    co_return results;
}

// DELETE on a folder takes everything in it along. A folder that is already gone counts as
// deleted, so the call can be repeated.
Task<void> WebDavTransport::removeFolder(TargetPath folder) {
    checkTargetPath(folder);
    std::shared_ptr<Impl> impl = impl_;
    HttpRequest request = impl->request("DELETE", impl->urlOf(folder, true));
    HttpResponse response = co_await sendRequest(impl, request);
    if (response.status != 404 && !isSuccess(response.status)) throw statusError(request, response);
}

Task<void> WebDavTransport::makeFolders(TargetPath folder) {
    checkTargetPath(folder);
    co_await makeFoldersOn(impl_, std::move(folder));
}

// localFile must not exist yet, since the answer's body goes to a newly created file. Returns the
// number of bytes received, or nullopt, with no file made, if the server has none at this path.
Task<std::optional<std::uint64_t>> WebDavTransport::download(TargetPath path, std::filesystem::path localFile,
                                                             std::uint64_t maxBytes) {
    checkTargetPath(path);
    std::shared_ptr<Impl> impl = impl_;
    HttpRequest request = impl->request("GET", impl->urlOf(path, false));
    request.maxBody = static_cast<std::size_t>(maxBytes);
    request.responseFile = localFile;
    HttpResponse response = co_await sendRequest(impl, request);
    if (response.status == 404) co_return std::nullopt;
    // Stricter than isSuccess, because only a 200's body is written to the file; another 2xx would
    // report success with no file there.
    if (response.status != 200) throw statusError(request, response);
    if (response.bodyTooLong) {
        // The pieces up to the limit are already in the file, so it is removed. A failure to
        // remove it is ignored, so that the error below is the one reported.
        std::error_code ignored;
        std::filesystem::remove(localFile, ignored);
        throw CloudError::internalError(describePath(path) + " is longer than its record says.");
    }
    co_return response.bodyLength;
}

}  // namespace quillary::cloud::target
