/*
 * Turns a log call into one structured GLib record. A message and its fields come in through write
 * or failure and meet in writeRecord, which turns each field into text, builds the sentence for
 * the terminal and hands all of it to GLib. Fields hold only views and addresses until then, so
 * what they refer to must outlive the call. The level check is separate: write does none, while
 * failure asks enabled before it gathers its fields.
 */
#include "base/log.h"

#include <glib.h>

#include <span>
#include <string>
#include <vector>

#include "base/uuid.h"

namespace quillary::log {

namespace {

GLogLevelFlags glibLevel(Level level) {
    switch (level) {
        case Level::debug: return G_LOG_LEVEL_DEBUG;
        case Level::info: return G_LOG_LEVEL_INFO;
        case Level::warning: return G_LOG_LEVEL_WARNING;
    }
    // Reached only by a value outside the enumerators, which is then treated as a warning rather
    // than dropped.
    return G_LOG_LEVEL_WARNING;
}

// The syslog priority GLib gives each level.
const char* logPriority(Level level) {
    switch (level) {
        case Level::debug: return "7";
        case Level::info: return "6";
        case Level::warning: return "4";
    }
    return "4";
}

// Writes the message with the fields [first, first + count).
void writeRecord(const Domain& domain, Level level, std::string_view message, const Field* first, std::size_t count,
                 const CallSite& where);

}  // namespace

Field field(const char* key, std::string_view text) noexcept { return Field(key, Field::Kind::text, nullptr, text); }
Field field(const char* key, std::int64_t number) noexcept {
    return Field(key, Field::Kind::number, nullptr, {}, number);
}
Field operation(std::string_view name) noexcept { return Field("OPERATION", Field::Kind::text, nullptr, name); }
// Keeps the address of the id, not a copy; a temporary argument lasts only to the end of the full
// expression that logs it.
Field book(const UUID& id) noexcept { return Field("BOOK_ID", Field::Kind::book, &id); }
Field file(const std::filesystem::path& path) noexcept { return Field("FILE", Field::Kind::file, &path); }
Field error(const std::exception_ptr& error) noexcept { return Field("ERROR", Field::Kind::error, &error); }

// Each cast relies on the kind and pointer having been set together by the functions above; a new
// kind needs both its maker and a case here.
std::string Field::text() const {
    switch (kind_) {
        case Kind::text: return std::string(text_);
        case Kind::number: return std::to_string(number_);
        case Kind::book: return static_cast<const UUID*>(value_)->uuidString();
        case Kind::file: return static_cast<const std::filesystem::path*>(value_)->string();
        case Kind::error: return describe(*static_cast<const std::exception_ptr*>(value_));
    }
    return {};
}

bool enabled(const Domain& domain, Level level) noexcept {
    if (level == Level::warning) return true;
    return !g_log_writer_default_would_drop(glibLevel(level), domain.name());
}

void write(const Domain& domain, Level level, std::string_view message, Fields fields, const CallSite& where) {
    writeRecord(domain, level, message, fields.begin(), fields.size(), where);
}

namespace {

void writeRecord(const Domain& domain, Level level, std::string_view message, const Field* first, std::size_t count,
                 const CallSite& where) {
    // The terminal shows MESSAGE only: the sentence, the error's text, then the other fields.
    std::vector<std::pair<const char*, std::string>> values;
    values.reserve(count);
    std::string text(message);
    std::string context;
    for (const Field& field : std::span(first, count)) {
        std::string value = field.text();
        if (std::string_view(field.key()) == "ERROR") {
            text += ": ";
            text += value;
        } else {
            // With the message "Cannot remove", an ERROR of "busy" and an OPERATION of "drop", the
            // text becomes "Cannot remove: busy (OPERATION=drop)".
            context += context.empty() ? " (" : ", ";
            context += field.key();
            context += '=';
            context += value;
        }
        values.emplace_back(field.key(), std::move(value));
    }
    if (!context.empty()) text += context + ")";

    const std::string line = std::to_string(where.line);
    std::vector<GLogField> record;
    // Six is the number of fixed fields added below, before the caller's own.
    record.reserve(values.size() + 6);
    const auto add = [&](const char* key, const std::string& value) {
        // Stores a pointer into the string, so text, line and values must stay unchanged until
        // GLib has been called. The explicit size keeps a value whole even if it contains a zero
        // byte.
        record.push_back(GLogField{key, value.c_str(), static_cast<gssize>(value.size())});
    };
    // A length of -1 tells GLib that the value ends at its zero byte.
    const auto addText = [&](const char* key, const char* value) { record.push_back(GLogField{key, value, -1}); };
    addText("GLIB_DOMAIN", domain.name());
    addText("PRIORITY", logPriority(level));
    add("MESSAGE", text);
    addText("CODE_FILE", where.file);
    add("CODE_LINE", line);
    addText("CODE_FUNC", where.function);
    for (const auto& [key, value] : values) add(key, value);
    g_log_structured_array(glibLevel(level), record.data(), record.size());
}

}  // namespace

std::string describe(const std::exception_ptr& error) {
    if (!error) return "no error";
    // An exception_ptr cannot be inspected directly, so it is rethrown and caught here by type.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

void failure(const Domain& domain, Level level, std::string_view message, const std::exception_ptr& error,
             Fields fields, const CallSite& where) {
    if (!error || !enabled(domain, level)) return;
    std::vector<Field> all;
    all.reserve(fields.size() + 1);
    // Qualified because the parameter error hides the function of that name. The error goes first,
    // ahead of the caller's fields.
    all.push_back(log::error(error));
    all.insert(all.end(), fields.begin(), fields.end());
    writeRecord(domain, level, message, all.data(), all.size(), where);
}

}  // namespace quillary::log
