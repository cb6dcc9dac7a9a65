#include "platform/web_view/content_rules.h"

#include <webkit/webkit.h>

#include <system_error>

#include "platform/web_view/web_view_calls.h"
#include "platform/web_view/web_view_error.h"

namespace quillary {

ContentRuleList::ContentRuleList(std::string identifier, WebKitUserContentFilter* filter)
    : state_(std::make_shared<State>()) {
    state_->identifier = std::move(identifier);
    state_->filter = filter;
}

ContentRuleList::State::~State() {
    if (filter) webkit_user_content_filter_unref(filter);
}

Task<ContentRuleList> compileContentRules(Executor& mainExecutor, std::filesystem::path storeFolder,
                                          std::string identifier, std::string json, std::chrono::milliseconds timeout) {
    std::error_code made;
    std::filesystem::create_directories(storeFolder, made);
    if (made) throw WebViewError::ruleList("the rule list folder cannot be made: " + made.message());

    auto call = web_view_calls::startCall(mainExecutor, timeout);
    call->cancellable = g_cancellable_new();
    struct Compiled {
        WebKitUserContentFilter* filter = nullptr;
        std::string failure;
        ~Compiled() {
            if (filter) webkit_user_content_filter_unref(filter);
        }
    };
    auto compiled = std::make_shared<Compiled>();
    call->consume = [compiled](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        compiled->filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        if (!compiled->filter) {
            compiled->failure = error ? error->message : "no rule list came back";
            if (error) g_error_free(error);
        }
    };
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(storeFolder.c_str());
    GBytes* source = g_bytes_new(json.data(), json.size());
    webkit_user_content_filter_store_save(store, identifier.c_str(), source, call->cancellable,
                                          web_view_calls::callAnswered, web_view_calls::callData(call));
    g_bytes_unref(source);
    g_object_unref(store);
    co_await web_view_calls::CallAwaiter{call.get()};
    if (call->timedOut) throw WebViewError::timedOut();
    if (!compiled->filter) throw WebViewError::ruleList(compiled->failure);
    co_return ContentRuleList(std::move(identifier), std::exchange(compiled->filter, nullptr));
}

}  // namespace quillary
