#pragma once

// Rule lists in WebKit's content-blocker JSON format, compiled by a WebKitUserContentFilterStore and
// installed in a view's user content manager (WebView::addContentRules). Every caller compiles its
// list anew; the store's folder only keeps WebKit's compiled form between runs. Main thread only.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/async/task.h"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace quillary {

// A compiled rule list; copies share it.
class ContentRuleList {
public:
    // Takes over one reference to `filter`.
    ContentRuleList(std::string identifier, WebKitUserContentFilter* filter);

    const std::string& identifier() const { return state_->identifier; }
    WebKitUserContentFilter* filter() const { return state_->filter; }

private:
    struct State {
        std::string identifier;
        WebKitUserContentFilter* filter = nullptr;
        ~State();
    };
    std::shared_ptr<State> state_;
};

// Compiles `json` under `identifier` with a store kept in `storeFolder` (made when missing).
// Fails with WebViewError: ruleList (the rules do not compile, with WebKit's reason), timedOut.
Task<ContentRuleList> compileContentRules(Executor& mainExecutor, std::filesystem::path storeFolder,
                                          std::string identifier, std::string json,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace quillary
