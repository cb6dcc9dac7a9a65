#pragma once

// The catalog database: one SQLite file, "library.sqlite" in the library folder, holding the
// whole catalog as rows of one table. Loading reads every row; saving writes only the rows that
// differ from the catalog the file is known to hold, in one transaction.
//
// The connection is opened without SQLite's own mutex, so a database belongs to the thread that
// opened it: loading and saving from any other thread stops the program with a message.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "core/catalog/catalog.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillary::catalog {

enum class ItemKind : std::uint8_t;
class CatalogRowWriter;

// A step (base/step_hook.h) reached on the thread that decodes a chunk of the documents a load
// left to decode: the chunk's first document id and its number of documents.
struct SyncDocumentsDecoded {
    std::string_view firstID;
    std::size_t count = 0;
};

class CatalogDatabase {
public:
    static constexpr std::string_view fileName = "library.sqlite";
    static constexpr std::int64_t schemaVersion = 1;
    static constexpr int busyTimeoutMilliseconds = 3000;

    // Opens (creating when needed) "library.sqlite" inside the library folder, creating the folder
    // with its missing parents. Throws the file system's error for the folder, or CatalogError:
    // `storage` for SQLite failures and for a file without a schema version whose table holds
    // rows (left as it is), `unsupportedVersion` for a file of a newer schema.
    explicit CatalogDatabase(const std::filesystem::path& libraryFolder);
    // The same for a database file named directly.
    static std::unique_ptr<CatalogDatabase> openDatabase(const std::filesystem::path& file);

    ~CatalogDatabase();
    CatalogDatabase(const CatalogDatabase&) = delete;
    CatalogDatabase& operator=(const CatalogDatabase&) = delete;

    // Reads every row: the catalog with its arrangements normalised. Remembers the rows as read
    // as the saved catalog. Throws CatalogError (`storage` with SQLITE_CORRUPT for a row stored
    // under an id other than its record's, or nesting deeper than JSON reading allows) or the
    // decoder's json::Error; every failure names the row it met. The file is never written.
    // The sync documents are checked as decoding would check them, with the same failures, but
    // decoded only where something first reaches them (ChunkedCowMap's deferred chunks), once
    // for the saved catalog and every copy of the answer alike.
    Catalog load();
    // Makes the file hold `catalog`, writing only what differs from the saved catalog (or from the
    // rows as they are, when another connection wrote to the file since). All or nothing: on
    // failure the file and the saved catalog stay as they were. Throws CatalogError or json::Error.
    void save(Catalog catalog);

    const std::filesystem::path& url() const { return url_; }
    // The catalog the file holds, as far as this connection knows; none when it does not know.
    const std::optional<Catalog>& saved() const { return saved_; }
    // The connection's last reading of "PRAGMA data_version".
    std::int64_t dataVersion() const { return dataVersion_; }
    // Rows the latest save inserted, replaced, moved or deleted (before a failure, when it failed).
    std::int64_t rowsWritten() const { return rowsWritten_; }

private:
    friend class CatalogRowWriter;

    struct FileTag {};

    // Where the rows of the ordered lists stand in the file. Kept only while some position is not
    // its record's index in the list (after reading a file written with gaps); a save leaves every
    // stored record at its index.
    struct StoredPositions {
        std::vector<std::int64_t> books;
        std::vector<std::int64_t> shelves;
        std::vector<std::int64_t> arrangements;
        std::vector<std::int64_t> tags;

        bool matchIndices() const;
    };
    CatalogDatabase(FileTag, std::filesystem::path file);

    // Owns the connection and the cached statements, so that a constructor that fails half way
    // still finalizes and closes them.
    struct Connection {
        sqlite3* db = nullptr;
        std::map<std::string, sqlite3_stmt*, std::less<>> statements;

        Connection() = default;
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
    };

    void requireOwningThread() const;
    [[noreturn]] void throwStorage(int code) const;
    void execute(const char* sql);
    void enterWALMode();
    sqlite3_stmt* preparedStatement(std::string_view sql);
    std::int64_t readIntegerPragma(std::string_view sql);
    // In one immediate transaction: creates the table and sets the version, unless another
    // connection did so meanwhile (then false). Refuses a versionless file that holds rows.
    bool createCatalogSchema();

    Catalog readCatalogRows(StoredPositions* positions = nullptr);

    // True when every book kept the id it had at its index in the catalog the file held.
    bool writeCatalogChanges(const Catalog& catalog);
    void upsertRow(ItemKind kind, std::string_view id, std::int64_t position, ByteView value);
    void deleteRow(ItemKind kind, std::string_view id);
    void updateRowPosition(ItemKind kind, std::string_view id, std::int64_t position);
    void runRowStatement(sqlite3_stmt* statement);
    void bindKindAndID(sqlite3_stmt* statement, ItemKind kind, std::string_view id);

    const std::filesystem::path url_;
    const std::thread::id owningThread_;
    Connection connection_;
    std::optional<Catalog> saved_;
    std::optional<StoredPositions> savedPositions_;  // none: every record stands at its index
    // Whether no two books of saved_ share an id; unknown until a save needs it. While the ids stay
    // at their indices it stays true, and a save need not look for earlier books with a changed id.
    std::optional<bool> savedBookIDsUnique_;
    std::int64_t dataVersion_ = 0;
    std::int64_t rowsWritten_ = 0;
};

}  // namespace quillary::catalog
