#include "core/catalog/catalog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/catalog/catalog_internal.h"

namespace quillary::catalog {

namespace {

// Normalisation runs after nearly every change and looks up every stored id of every arrangement,
// so its tables are flat open-addressing ones: no allocation per entry, ids compared as two words.
struct IDWords {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    explicit IDWords(const UUID& id) {
        std::memcpy(&high, id.bytes().data(), 8);
        std::memcpy(&low, id.bytes().data() + 8, 8);
    }
    IDWords() = default;
    bool operator==(const IDWords&) const = default;
};

class IDTable {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit IDTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // Stores the value unless the id is there already; answers the value the id has.
    std::size_t insert(const UUID& id, std::size_t value) {
        IDWords key(id);
        std::size_t slot = start(key);
        while (slots_[slot].value != npos) {
            if (slots_[slot].key == key) return slots_[slot].value;
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = Slot{key, value};
        return value;
    }

    std::size_t find(const UUID& id) const {
        IDWords key(id);
        for (std::size_t slot = start(key); slots_[slot].value != npos; slot = (slot + 1) & mask_) {
            if (slots_[slot].key == key) return slots_[slot].value;
        }
        return npos;
    }

private:
    struct Slot {
        IDWords key;
        std::size_t value = npos;
    };

    std::size_t start(const IDWords& key) const {
        // Ids may differ in a few bytes only (such as counters), so every bit is mixed in.
        std::uint64_t x = key.high ^ (key.low * 0x9E3779B97F4A7C15ull) ^ (key.low >> 32);
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 31;
        return static_cast<std::size_t>(x) & mask_;
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Latest activity (last read, else added) first; then the smaller id text. Id texts are canonical
// upper-case hexadecimal, so their text order is the order of the bytes.
std::vector<UUID> byRecentActivity(const Catalog& catalog, const std::vector<std::size_t>& positions) {
    std::vector<const Book*> members;
    members.reserve(positions.size());
    for (std::size_t position : positions) members.push_back(&catalog.books[position]);
    std::stable_sort(members.begin(), members.end(), [](const Book* a, const Book* b) {
        Date keyA = a->lastReadAt.value_or(a->addedAt);
        Date keyB = b->lastReadAt.value_or(b->addedAt);
        if (keyA != keyB) return keyA > keyB;
        return a->id < b->id;
    });
    std::vector<UUID> ids;
    ids.reserve(members.size());
    for (const Book* book : members) ids.push_back(book->id);
    return ids;
}

// What one normalisation knows about the catalog: the members of every arrangement as positions
// in `books` (in catalog order), and per-book marks. Each arrangement marks with its own stamp,
// so nothing is cleared between arrangements; books that share an id share the marks of the
// first of them.
class Membership {
public:
    explicit Membership(const Catalog& catalog)
        : catalog_(catalog),
          books_(catalog.books.size()),
          collections_(catalog.arrangements.size() + catalog.shelves.size()) {
        const std::size_t count = catalog.books.size();
        first_.resize(count);
        for (std::size_t position = 0; position < count; ++position)
            first_[position] = books_.insert(catalog.books[position].id, position);
        member_.assign(count, 0);
        kept_.assign(count, 0);
        claimed_.assign(count, 0);

        // One slot per collection id an arrangement or a collection has; ids only books name
        // belong to no arrangement and are not collected.
        IDTable onlyMatching(catalog.shelves.size());
        for (const Shelf& shelf : catalog.shelves) {
            if (shelf.showsOnlyMatching()) onlyMatching.insert(shelf.id, 1);
        }
        auto addSlot = [&](const UUID& id) {
            std::size_t slot = collections_.insert(id, slotOnlyMatching_.size());
            if (slot == slotOnlyMatching_.size()) slotOnlyMatching_.push_back(onlyMatching.find(id) != IDTable::npos);
        };
        for (const BookArrangement& arrangement : catalog.arrangements) {
            if (arrangement.shelfID) addSlot(*arrangement.shelfID);
        }
        for (const Shelf& shelf : catalog.shelves) addSlot(shelf.id);
        members_.resize(slotOnlyMatching_.size());
        for (std::size_t position = 0; position < count; ++position) {
            for (const UUID& shelfID : catalog.books[position].shelfIDs) {
                std::size_t slot = collections_.find(shelfID);
                if (slot != IDTable::npos && !slotOnlyMatching_[slot]) members_[slot].push_back(position);
            }
        }
        library_.resize(count);
        for (std::size_t position = 0; position < count; ++position) library_[position] = position;
    }

    const std::vector<std::size_t>& members(const std::optional<UUID>& shelfID) const {
        if (!shelfID) return library_;
        return members_[collections_.find(*shelfID)];
    }

    void normalize(BookArrangement& arrangement) {
        const std::size_t stamp = ++stamp_;
        const std::vector<std::size_t>& positions = members(arrangement.shelfID);
        for (std::size_t position : positions) member_[first_[position]] = stamp;
        auto memberAt = [&](const UUID& id) {
            std::size_t position = books_.find(id);
            return position != IDTable::npos && member_[position] == stamp ? position : IDTable::npos;
        };

        std::vector<UUID> order;
        order.reserve(positions.size());
        for (const UUID& id : arrangement.order) {
            std::size_t position = memberAt(id);
            if (position == IDTable::npos || kept_[position] == stamp) continue;
            kept_[position] = stamp;
            order.push_back(id);
        }
        for (std::size_t position : positions) {
            std::size_t first = first_[position];
            if (kept_[first] == stamp) continue;
            kept_[first] = stamp;
            order.push_back(catalog_.books[position].id);
        }
        arrangement.order = std::move(order);

        // A book claimed by a stack stays claimed even when that stack is dropped, so a later
        // stack that also lists it loses it.
        std::vector<BookStack> stacks;
        for (BookStack& stack : arrangement.stacks) {
            std::vector<UUID> bookIDs;
            for (const UUID& id : stack.bookIDs) {
                std::size_t position = memberAt(id);
                if (position == IDTable::npos || claimed_[position] == stamp) continue;
                claimed_[position] = stamp;
                bookIDs.push_back(id);
            }
            if (bookIDs.size() < 2) continue;
            stack.bookIDs = std::move(bookIDs);
            stacks.push_back(std::move(stack));
        }
        arrangement.stacks = std::move(stacks);
    }

private:
    const Catalog& catalog_;
    IDTable books_;                      // book id → first position
    std::vector<std::size_t> first_;     // position → first position with the same id
    IDTable collections_;                // collection id → slot
    std::vector<bool> slotOnlyMatching_;
    std::vector<std::vector<std::size_t>> members_;
    std::vector<std::size_t> library_;
    std::vector<std::size_t> member_;
    std::vector<std::size_t> kept_;
    std::vector<std::size_t> claimed_;
    std::size_t stamp_ = 0;
};

}  // namespace

std::vector<UUID> Catalog::defaultOrder(const std::optional<UUID>& shelfID) const {
    if (shelfID) {
        for (const Shelf& shelf : shelves) {
            if (shelf.id == *shelfID && shelf.showsOnlyMatching()) return {};
        }
    }
    std::vector<std::size_t> positions;
    for (std::size_t position = 0; position < books.size(); ++position) {
        if (!shelfID || books[position].shelfIDs.contains(*shelfID)) positions.push_back(position);
    }
    return byRecentActivity(*this, positions);
}

BookArrangement Catalog::arrangement(const std::optional<UUID>& shelfID) const {
    if (const BookArrangement* stored = detail::storedArrangement(*this, shelfID)) return *stored;
    BookArrangement made;
    made.shelfID = shelfID;
    made.order = defaultOrder(shelfID);
    return made;
}

void Catalog::normalizeArrangements() {
    Membership membership(*this);

    bool hasLibrary = false;
    IDTable arranged(arrangements.size() + shelves.size());
    for (const BookArrangement& stored : arrangements) {
        if (stored.shelfID)
            arranged.insert(*stored.shelfID, 0);
        else
            hasLibrary = true;
    }
    auto create = [&](const std::optional<UUID>& shelfID) {
        BookArrangement made;
        made.shelfID = shelfID;
        made.order = byRecentActivity(*this, membership.members(shelfID));
        arrangements.push_back(std::move(made));
    };
    if (!hasLibrary) create(std::nullopt);
    for (const Shelf& shelf : shelves) {
        if (arranged.find(shelf.id) == IDTable::npos) {
            arranged.insert(shelf.id, 0);
            create(shelf.id);
        }
    }

    // Normalised on a copy, so an arrangement already in line keeps sharing its chunk.
    for (std::size_t index = 0; index < arrangements.size(); ++index) {
        BookArrangement normalized = std::as_const(arrangements)[index];
        membership.normalize(normalized);
        if (!(normalized == std::as_const(arrangements)[index])) arrangements.mutate(index) = std::move(normalized);
    }
}

}  // namespace quillary::catalog
