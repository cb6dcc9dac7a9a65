#include "app/library_store/catalog_persistence.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/catalog_db/catalog_database.h"
#include "core/sync_state/catalog_error.h"

namespace quillary::library_store {

CatalogPersistence::CatalogPersistence(std::filesystem::path folder)
    : folder_(std::move(folder)), thread_(std::make_unique<ThreadPool>(1)), actor_(*thread_) {}

CatalogPersistence::CatalogPersistence(std::filesystem::path folder, Executor& executor)
    : folder_(std::move(folder)), actor_(executor) {}

CatalogPersistence::~CatalogPersistence() {
    database_.reset();
    if (lock_ >= 0) ::close(lock_);
}

void CatalogPersistence::lockFolder() {
    if (lock_ >= 0) return;
    std::filesystem::create_directories(folder_);
    const int descriptor = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), folder_.string());
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK) throw catalog::CatalogError::storage(SQLITE_BUSY, busyMessage);
        throw std::system_error(error, std::generic_category(), folder_.string());
    }
    lock_ = descriptor;
}

Task<catalog::Catalog> CatalogPersistence::open() {
    co_await hopTo(actor_);
    lockFolder();
    auto database = std::make_unique<catalog::CatalogDatabase>(folder_);
    database_ = std::move(database);
    co_return database_->load();
}

Task<void> CatalogPersistence::write(catalog::Catalog copy, std::int64_t revision) {
    co_await hopTo(actor_);
    if (revision <= savedRevision_) co_return;
    if (!database_) throw catalog::CatalogError::storage(0, notLoadedMessage);
    database_->save(std::move(copy));
    savedRevision_ = revision;
}

Task<void> CatalogPersistence::close() {
    co_await hopTo(actor_);
    database_.reset();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

}  // namespace quillary::library_store
