#pragma once

// The SQL of the catalog database, private to its sources. Every text is a constant: record
// values reach SQLite only as bound parameters.

#include <sqlite3.h>

namespace quillary::catalog {

namespace sql {
inline constexpr const char* journalModeWAL = "PRAGMA journal_mode = WAL";
inline constexpr const char* synchronousFull = "PRAGMA synchronous = FULL";
inline constexpr const char* journalSizeLimit = "PRAGMA journal_size_limit = 4194304";
inline constexpr const char* userVersion = "PRAGMA user_version";
inline constexpr const char* setUserVersion = "PRAGMA user_version = 1";
inline constexpr const char* dataVersion = "PRAGMA data_version";

inline constexpr const char* createItemTable =
    "CREATE TABLE IF NOT EXISTS item(kind TEXT NOT NULL, id TEXT NOT NULL, position INTEGER NOT NULL, "
    "value BLOB NOT NULL, PRIMARY KEY(kind, id))";
inline constexpr const char* anyItem = "SELECT EXISTS(SELECT 1 FROM item)";
// In primary-key order, which needs no sort of the values; positions are ordered after reading.
inline constexpr const char* selectItems = "SELECT kind, id, position, value FROM item ORDER BY kind, id";

inline constexpr const char* upsertItem =
    "INSERT INTO item(kind, id, position, value) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(kind, id) DO UPDATE SET position = excluded.position, value = excluded.value";
inline constexpr const char* deleteItem = "DELETE FROM item WHERE kind = ?1 AND id = ?2";
inline constexpr const char* moveItem = "UPDATE item SET position = ?3 WHERE kind = ?1 AND id = ?2";

inline constexpr const char* beginImmediate = "BEGIN IMMEDIATE";
inline constexpr const char* commit = "COMMIT";
inline constexpr const char* rollback = "ROLLBACK";
}  // namespace sql

// Resets a statement (and clears its bindings when asked) on every way out of a scope.
struct StatementReset {
    sqlite3_stmt* statement;
    bool clearBindings;

    StatementReset(sqlite3_stmt* statement, bool clearBindings) : statement(statement), clearBindings(clearBindings) {}
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;
    ~StatementReset() {
        sqlite3_reset(statement);
        if (clearBindings) sqlite3_clear_bindings(statement);
    }
};

}  // namespace quillary::catalog
