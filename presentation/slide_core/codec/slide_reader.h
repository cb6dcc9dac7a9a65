#pragma once

// Reads slides of one opened presentation on demand, by slide id: one at a time, or as a lazy
// sequence over a chosen list that reads each slide only when its turn is asked for, never
// ahead and never in parallel. The codec's slide source does the reading; the reader checks
// the slide list, maps ids to positions and validates selections. Readers, sequences and
// iterators are values; copies share the source (and with it the file's bytes).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/async/task.h"
#include "base/bytes.h"
#include "presentation/slide_core/codec/codec.h"

namespace quillary::slides {

// The slides wanted: a list of ids in the order wanted, or every slide in the source's order.
struct SlideSelection {
    struct All {
        friend bool operator==(const All&, const All&) = default;
    };

    std::variant<std::vector<std::string>, All> content;

    static SlideSelection ids(std::vector<std::string> ids) { return {std::move(ids)}; }
    static SlideSelection all() { return {All{}}; }

    friend bool operator==(const SlideSelection&, const SlideSelection&) = default;
};

class SlideReader {
public:
    class SlideSequence;
    class AsyncIterator;

    // Maps the source's descriptors to their positions. Fails with
    // corruptedPackage("空または重複reader slide ID") for an empty or repeated id.
    explicit SlideReader(std::shared_ptr<const PresentationSlideSource> source);

    const std::shared_ptr<const PresentationSlideSource>& source() const { return source_; }
    // Slide id → position in the source's descriptors.
    const std::unordered_map<std::string, std::int64_t>& indices() const { return *indices_; }

    PresentationSummary summary() const { return source_->summary(); }
    std::vector<SlideDescriptor> descriptors() const { return source_->descriptors(); }

    // Fails with slideNotFound(id) for an id the reader does not list, the source's errors, or
    // Cancelled (checked before and after reading; a slide read before a failed check is dropped).
    SlideReadResult slide(std::string_view id) const;
    // Fails with the source's errors or Cancelled (checked before and after).
    Bytes partData(std::string_view path) const;

    // The same on the runtime's shared concurrent executor. The reader is copied into the task.
    Task<SlideReadResult> slideAsync(std::string id) const;
    Task<Bytes> partDataAsync(std::string path) const;

    // A sequence over the selection; nothing is read yet. Fails with
    // invalidModel("欠落または重複した選択ID: " + id) for the first id that the reader does not
    // list or that the selection repeats.
    SlideSequence slides(const SlideSelection& selection) const;

private:
    std::shared_ptr<const PresentationSlideSource> source_;
    std::shared_ptr<const std::unordered_map<std::string, std::int64_t>> indices_;
};

class SlideReader::SlideSequence {
public:
    SlideSequence(SlideReader reader, std::vector<std::string> ids) : reader_(std::move(reader)), ids_(std::move(ids)) {}

    const SlideReader& reader() const { return reader_; }
    const std::vector<std::string>& ids() const { return ids_; }

    AsyncIterator makeIterator() const;

private:
    SlideReader reader_;
    std::vector<std::string> ids_;
};

class SlideReader::AsyncIterator {
public:
    AsyncIterator(SlideReader reader, std::vector<std::string> ids) : reader_(std::move(reader)), ids_(std::move(ids)) {}

    // The position in ids() of the next slide to read.
    std::int64_t index() const { return index_; }
    const std::vector<std::string>& ids() const { return ids_; }

    // Reads the next slide on the caller's task, or gives nothing at the end. A failure (the
    // reader's, or Cancelled, checked first) leaves the position where it was, so the same
    // slide can be asked for again. The iterator must outlive the returned task.
    Task<std::optional<SlideReadResult>> next();

private:
    SlideReader reader_;
    std::vector<std::string> ids_;
    std::int64_t index_ = 0;
};

}  // namespace quillary::slides
