#pragma once

// Failures of the web view helpers.

#include <exception>
#include <string>

namespace quillary {

class WebViewError : public std::exception {
public:
    enum class Kind {
        evaluation,               // the script threw, or its page went away
        snapshot,                 // no image came back, or it could not be encoded
        timedOut,                 // WebKit did not answer in time
        processEnded,             // the web process of the view ended
        ruleList,                 // a rule list did not compile
        cannotDecodeContentData,  // a snapshot came back without a bitmap to read
    };

    static WebViewError evaluation(std::string message) { return WebViewError(Kind::evaluation, std::move(message)); }
    static WebViewError snapshot(std::string message) { return WebViewError(Kind::snapshot, std::move(message)); }
    static WebViewError timedOut() { return WebViewError(Kind::timedOut, "WebKit did not answer in time"); }
    static WebViewError processEnded() { return WebViewError(Kind::processEnded, "the web process ended"); }
    static WebViewError ruleList(std::string message) { return WebViewError(Kind::ruleList, std::move(message)); }
    static WebViewError cannotDecodeContentData() {
        return WebViewError(Kind::cannotDecodeContentData, "the snapshot holds no bitmap");
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override;

private:
    WebViewError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
    std::string what_;
};

}  // namespace quillary
