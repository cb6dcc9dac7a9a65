#pragma once

// Fixtures for the catalog database tests: temporary folders, a second raw SQLite connection to
// look at and tamper with the file, and small catalogs.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/date.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/catalog.h"

namespace quillary::catalog::testing {

using test_support::TemporaryFolder;

struct Row {
    std::string kind;
    std::string id;
    std::int64_t position = 0;
    std::string value;

    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Row& row) {
        return out << row.kind << "/" << row.id << "@" << row.position << " " << row.value;
    }
};

// Another connection to the same file, as another process would hold it.
class RawConnection {
public:
    explicit RawConnection(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + file.string());
        }
    }
    ~RawConnection() { sqlite3_close_v2(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    sqlite3* handle() const { return db_; }

    void execute(const std::string& statement) {
        char* error = nullptr;
        if (sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "";
            sqlite3_free(error);
            throw std::runtime_error(statement + ": " + message);
        }
    }

    std::int64_t integer(const std::string& query) {
        sqlite3_stmt* statement = prepare(query);
        std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    }

    std::string text(const std::string& query) {
        sqlite3_stmt* statement = prepare(query);
        std::string value;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* column = sqlite3_column_text(statement, 0);
            if (column) value = reinterpret_cast<const char*>(column);
        }
        sqlite3_finalize(statement);
        return value;
    }

    // Column 0 of every row of a query, as text.
    std::vector<std::string> texts(const std::string& query) {
        sqlite3_stmt* statement = prepare(query);
        std::vector<std::string> values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* column = sqlite3_column_text(statement, 0);
            values.emplace_back(column ? reinterpret_cast<const char*>(column) : "");
        }
        sqlite3_finalize(statement);
        return values;
    }

    void insert(std::string_view kind, std::string_view id, std::int64_t position, std::string_view value) {
        sqlite3_stmt* statement =
            prepare("INSERT OR REPLACE INTO item(kind, id, position, value) VALUES(?1, ?2, ?3, ?4)");
        sqlite3_bind_text(statement, 1, kind.data(), static_cast<int>(kind.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 3, position);
        sqlite3_bind_blob(statement, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        if (value.empty()) sqlite3_bind_zeroblob(statement, 4, 0);
        int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE) throw std::runtime_error("insert failed");
    }

    // Every row, sorted by kind and id.
    std::vector<Row> rows() {
        sqlite3_stmt* statement = prepare("SELECT kind, id, position, value FROM item ORDER BY kind, id");
        std::vector<Row> result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            row.kind = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            row.id = std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
            row.position = sqlite3_column_int64(statement, 2);
            const void* blob = sqlite3_column_blob(statement, 3);
            if (blob)
                row.value.assign(static_cast<const char*>(blob),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, 3)));
            result.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return result;
    }

    std::optional<Row> row(std::string_view kind, std::string_view id) {
        for (Row& candidate : rows()) {
            if (candidate.kind == kind && candidate.id == id) return std::move(candidate);
        }
        return std::nullopt;
    }

    std::int64_t rowCount() { return integer("SELECT count(*) FROM item"); }

private:
    sqlite3_stmt* prepare(const std::string& query) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(query + ": " + sqlite3_errmsg(db_));
        }
        return statement;
    }

    sqlite3* db_ = nullptr;
};

inline UUID uuid(int n) {
    UUID::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return UUID(bytes);
}

inline Book book(int n, std::string title) {
    Book result = Book::create(uuid(n), std::move(title), "Author", 120, {}, BookFormat::pdf, std::nullopt,
                               FixedClock(Date(700'000'000 + n)));
    return result;
}

inline std::vector<PublicationPage> pagesOf(std::initializer_list<std::string_view> paths) {
    std::vector<PublicationPage> pages;
    std::int64_t offset = 0;
    for (std::string_view path : paths) {
        PublicationPage page;
        page.path = std::string(path);
        page.offset = offset;
        page.textOffset = offset * 10;
        pages.push_back(page);
        ++offset;
    }
    return pages;
}

}  // namespace quillary::catalog::testing
