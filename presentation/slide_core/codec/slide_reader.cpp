/*
 * Finds slides by id in a map built once by the constructor, then asks the shared source for the
 * slide at that position. The async forms run the same synchronous calls on the thread pool. A
 * sequence has its ids checked when it is made, and its iterators read one slide per call to next.
 */
#include "presentation/slide_core/codec/slide_reader.h"

#include <unordered_set>

#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

namespace {

// The reader and id are taken by value so that they live in the coroutine's frame; the caller's
// reader may be gone before the task runs.
Task<SlideReadResult> readSlideOnPool(SlideReader reader, std::string id) {
    co_await hopTo(ThreadPool::shared());
    co_return reader.slide(id);
}

Task<Bytes> readPartOnPool(SlideReader reader, std::string path) {
    co_await hopTo(ThreadPool::shared());
    co_return reader.partData(path);
}

}  // namespace

SlideReader::SlideReader(std::shared_ptr<const PresentationSlideSource> source) : source_(std::move(source)) {
    if (!source_) throw std::invalid_argument("a slide reader needs a source");
    // The map is filled here and then kept as a pointer to const, so copies of the reader can
    // share it.
    auto indices = std::make_shared<std::unordered_map<std::string, std::int64_t>>();
    const std::vector<SlideDescriptor> descriptors = source_->descriptors();
    for (std::size_t position = 0; position < descriptors.size(); ++position) {
        const std::string& id = descriptors[position].id;
        // emplace reports false for a known id: "a", "b", "a" fails at position 2.
        if (id.empty() || !indices->emplace(id, static_cast<std::int64_t>(position)).second)
            throw SlideError::corruptedPackage("空または重複reader slide ID");
    }
    indices_ = std::move(indices);
}

SlideReadResult SlideReader::slide(std::string_view id) const {
    checkCancellation();
    auto found = indices_->find(std::string(id));
    if (found == indices_->end()) throw SlideError::slideNotFound(std::string(id));
    SlideReadResult result = source_->slide(found->second);
    checkCancellation();
    return result;
}

Bytes SlideReader::partData(std::string_view path) const {
    checkCancellation();
    Bytes bytes = source_->partData(path);
    checkCancellation();
    return bytes;
}

Task<SlideReadResult> SlideReader::slideAsync(std::string id) const { return readSlideOnPool(*this, std::move(id)); }

Task<Bytes> SlideReader::partDataAsync(std::string path) const { return readPartOnPool(*this, std::move(path)); }

SlideReader::SlideSequence SlideReader::slides(const SlideSelection& selection) const {
    std::vector<std::string> ids;
    if (const auto* listed = std::get_if<std::vector<std::string>>(&selection.content)) {
        ids = *listed;
    } else {
        for (const SlideDescriptor& descriptor : source_->descriptors()) ids.push_back(descriptor.id);
    }
    // The views point into the strings of ids, so ids must not change until the loop is done; it
    // is moved only afterwards.
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (indices_->count(id) == 0 || !seen.insert(id).second)
            throw SlideError::invalidModel("欠落または重複した選択ID: " + id);
    }
    return SlideSequence(*this, std::move(ids));
}

// Each iterator gets its own copy of the ids and starts at position 0, so iterators advance
// independently.
SlideReader::AsyncIterator SlideReader::SlideSequence::makeIterator() const { return AsyncIterator(reader_, ids_); }

Task<std::optional<SlideReadResult>> SlideReader::AsyncIterator::next() {
    checkCancellation();
    if (index_ >= static_cast<std::int64_t>(ids_.size())) co_return std::nullopt;
    SlideReadResult result = reader_.slide(ids_[static_cast<std::size_t>(index_)]);
    ++index_;
    co_return result;
}

}  // namespace quillary::slides
