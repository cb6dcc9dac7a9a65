#pragma once

// Logging over GLib's structured log. Each module writes under one domain, "Quillary.<module>";
// a message has a level, a short sentence and fields for its context (the operation, the book,
// the file, the error's text), which journald keeps as fields and the terminal shows after the
// sentence.
//
// Debug and info messages show where GLib shows them (G_MESSAGES_DEBUG=all, or naming the domain,
// or g_log_set_debug_enabled); otherwise the call formats nothing and no writer is called. Fields
// only refer to their values, which are turned into text when the message is written, so use
// them inside the call's argument list only.
//
// Who logs: whoever swallows an error logs it once, with its context. An error the program deals
// with in its normal work (a missing cover, an undone removal) logs at debug or info; warning is
// for a fault a person should see in a bug report, and test log writers fail on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillary {

class UUID;

namespace log {

enum class Level { debug, info, warning };

// A module's log domain, "Quillary." followed by the module's name, made at compile time:
// `constexpr log::Domain storeLog("library_store");`.
class Domain {
public:
    template <std::size_t N>
    consteval explicit Domain(const char (&module)[N]) {
        static_assert(sizeof prefix - 1 + N <= capacity, "a module name of at most 50 characters");
        std::size_t length = 0;
        for (std::size_t i = 0; i + 1 < sizeof prefix; ++i) name_[length++] = prefix[i];
        for (std::size_t i = 0; i + 1 < N; ++i) name_[length++] = module[i];
        name_[length] = '\0';
    }
    const char* name() const noexcept { return name_.data(); }

private:
    static constexpr char prefix[] = "Quillary.";
    static constexpr std::size_t capacity = 60;
    std::array<char, capacity> name_{};
};

// One field of context. Its key is the journal's field name (upper case, digits and '_').
class Field {
public:
    const char* key() const noexcept { return key_; }
    std::string text() const;

private:
    enum class Kind { text, number, book, file, error };
    Field(const char* key, Kind kind, const void* value, std::string_view text = {}, std::int64_t number = 0)
        : key_(key), kind_(kind), value_(value), text_(text), number_(number) {}

    friend Field field(const char* key, std::string_view text) noexcept;
    friend Field field(const char* key, std::int64_t number) noexcept;
    friend Field operation(std::string_view name) noexcept;
    friend Field book(const UUID& id) noexcept;
    friend Field file(const std::filesystem::path& path) noexcept;
    friend Field error(const std::exception_ptr& error) noexcept;

    const char* key_;
    Kind kind_;
    const void* value_;
    std::string_view text_;
    std::int64_t number_;
};

Field field(const char* key, std::string_view text) noexcept;
Field field(const char* key, std::int64_t number) noexcept;
// OPERATION: what was being done, as the code names it ("removeDownload").
Field operation(std::string_view name) noexcept;
// BOOK_ID
Field book(const UUID& id) noexcept;
// FILE
Field file(const std::filesystem::path& path) noexcept;
// ERROR: the error's text (describe()).
Field error(const std::exception_ptr& error) noexcept;

using Fields = std::initializer_list<Field>;

// Where a message was logged (CODE_FILE, CODE_LINE, CODE_FUNC). Our own, as clang 14 has no
// std::source_location; as a default argument, here() names the caller's line.
struct CallSite {
    const char* file;
    unsigned line;
    const char* function;

    static constexpr CallSite here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                   const char* function = __builtin_FUNCTION()) noexcept {
        return {file, line, function};
    }
};

// Whether a message of this level and domain would be written at all.
bool enabled(const Domain& domain, Level level) noexcept;

// Writes the message whatever enabled() says; the calls below check first.
void write(const Domain& domain, Level level, std::string_view message, Fields fields, const CallSite& where);

inline void debug(const Domain& domain, std::string_view message, Fields fields = {},
                  const CallSite& where = CallSite::here()) {
    if (enabled(domain, Level::debug)) write(domain, Level::debug, message, fields, where);
}
inline void info(const Domain& domain, std::string_view message, Fields fields = {},
                 const CallSite& where = CallSite::here()) {
    if (enabled(domain, Level::info)) write(domain, Level::info, message, fields, where);
}
inline void warning(const Domain& domain, std::string_view message, Fields fields = {},
                    const CallSite& where = CallSite::here()) {
    if (enabled(domain, Level::warning)) write(domain, Level::warning, message, fields, where);
}

// The error as a person reads it: what() of a standard exception, a fixed text for anything else.
std::string describe(const std::exception_ptr& error);

// Logs `error` (nothing happens for a null one) with its text as the ERROR field.
void failure(const Domain& domain, Level level, std::string_view message, const std::exception_ptr& error,
             Fields fields = {}, const CallSite& where = CallSite::here());

// Logs the exception being handled; call it inside a catch block.
inline void caught(const Domain& domain, Level level, std::string_view message, Fields fields = {},
                   const CallSite& where = CallSite::here()) {
    if (enabled(domain, level)) failure(domain, level, message, std::current_exception(), fields, where);
}

}  // namespace log
}  // namespace quillary
