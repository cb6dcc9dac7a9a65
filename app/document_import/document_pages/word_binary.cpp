// Binary Word documents: libwv runs in a child program (word_reader_child.cpp) and hands the text
// back as records over a pipe (platform/process). The child is bounded in memory and CPU time and killed when it
// overruns the wall-clock limit; whatever way it ends without its end record, the reading fails.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "platform/image/image.h"
#include "platform/process/child_process.h"
#include "platform/resources/resource_paths.h"

namespace quillary::document_import {

namespace {

// Invalid bytes read as U+FFFD.
std::string wordChildText(ByteView bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Scalar scalar = utf8::decodeReplacing(text, at);
        utf8::append(result, scalar.value);
        at += scalar.length;
    }
    return result;
}

constexpr std::size_t wordChildOutputLimit = 256u << 20;  // more text than any real document holds

// QUILLARY_WORD_READER names another program (tests use it to stand in for the reader); else the
// installed or built helper. A missing helper fails the import as a missing file, naming the paths.
std::string wordReaderProgram() {
    if (const char* configured = std::getenv("QUILLARY_WORD_READER"); configured && *configured) return configured;
    try {
        return helperProgram("quillary-word-reader").string();
    } catch (const ResourceError& error) {
        log::info(importLog, "The .doc reader cannot start",
                  {log::operation("readWordBinary"), log::error(std::current_exception())});
        throw std::system_error(ENOENT, std::generic_category(), error.what());
    }
}

[[noreturn]] void throwSystemError(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

}  // namespace

namespace {

std::uint32_t wordChildNumber(ByteView bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int index = 0; index < width; ++index) value |= std::uint32_t(bytes[at + index]) << (8 * index);
    return value;
}

// A row as the child sends it, its cells' content already read.
struct WordChildRow {
    RichTable::Row row;
    std::vector<std::int64_t> edges;        // twips, one more than the cells
    std::vector<std::uint8_t> merges;       // per cell: 1 first merged, 2 merged, 4 vertical, 8 restart
    std::vector<RichTable::Cell> contents;  // the cells' blocks, in order
    std::int64_t alignment = 0;
};

// The rows of one table, read until a paragraph outside it; edges become the grid's columns.
class WordChildTable {
public:
    bool empty() const { return rows_.empty(); }

    void addRow(WordChildRow row) { rows_.push_back(std::move(row)); }

    // The table, or its cells' blocks when it has more columns than a table may.
    std::vector<RichBlock> finish() {
        std::vector<std::int64_t> grid;
        for (const WordChildRow& row : rows_) grid.insert(grid.end(), row.edges.begin(), row.edges.end());
        std::sort(grid.begin(), grid.end());
        grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
        std::vector<RichBlock> blocks;
        if (grid.size() < 2 || grid.size() > maximumTableColumns + 1) {
            for (WordChildRow& row : rows_)
                for (RichTable::Cell& cell : row.contents)
                    for (RichBlock& block : cell.blocks) blocks.push_back(std::move(block));
            rows_.clear();
            return blocks;
        }
        auto columnOf = [&](std::int64_t edge) {
            return static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), edge) - grid.begin());
        };
        RichTable table;
        for (std::size_t index = 0; index + 1 < grid.size(); ++index)
            table.columnWidths.push_back(static_cast<double>(grid[index + 1] - grid[index]) / 20.0);
        table.indent = static_cast<double>(grid.front()) / 20.0;
        if (!rows_.empty()) {
            const std::int64_t alignment = rows_.front().alignment;
            table.alignment = alignment == 1   ? RichTable::Alignment::center
                              : alignment == 2 ? RichTable::Alignment::right
                                               : RichTable::Alignment::left;
        }
        // The cell each column's vertical merge started in: row and cell index.
        std::map<std::size_t, std::pair<std::size_t, std::size_t>> merges;
        for (WordChildRow& source : rows_) {
            std::vector<RichTable::Cell> properties = std::move(source.row.cells);
            RichTable::Row row = std::move(source.row);
            row.cells.clear();
            const std::size_t cells = source.edges.size() - 1;
            for (std::size_t index = 0; index < std::max(cells, source.contents.size()); ++index) {
                RichTable::Cell cell =
                    index < cells && index < properties.size() ? properties[index] : RichTable::Cell();
                if (index < source.contents.size()) cell.blocks = std::move(source.contents[index].blocks);
                if (cell.blocks.empty()) cell.blocks.push_back({RichParagraph()});
                const std::int64_t left = index < cells ? source.edges[index] : grid.back();
                const std::int64_t right = index < cells ? source.edges[index + 1] : grid.back();
                cell.column = std::min(columnOf(left), grid.size() - 2);
                cell.columnSpan = std::max<std::size_t>(1, columnOf(right) - cell.column);
                const std::uint8_t merge = index < source.merges.size() ? source.merges[index] : 0;
                if ((merge & 2) && !row.cells.empty()) {
                    // Merged across: the cell widens the one before it.
                    RichTable::Cell& before = row.cells.back();
                    before.columnSpan = cell.column + cell.columnSpan - before.column;
                    continue;
                }
                if ((merge & 4) && !(merge & 8)) {
                    auto started = merges.find(cell.column);
                    if (started != merges.end()) {
                        RichTable::Cell& start = table.rows[started->second.first].cells[started->second.second];
                        ++start.rowSpan;
                        continue;
                    }
                }
                if (merge & 8)
                    merges[cell.column] = {table.rows.size(), row.cells.size()};
                else
                    merges.erase(cell.column);
                row.cells.push_back(std::move(cell));
            }
            table.rows.push_back(std::move(row));
        }
        rows_.clear();
        blocks.push_back({std::move(table)});
        return blocks;
    }

private:
    std::vector<WordChildRow> rows_;
};

RichBorder wordChildBorder(ByteView payload, std::size_t at) {
    RichBorder border;
    border.width = payload[at] == 0 ? 0 : std::clamp(payload[at] / 8.0, 0.25, 6.0);
    border.color = RichColor{payload[at + 1], payload[at + 2], payload[at + 3]};
    return border;
}

}  // namespace

RichText word_binary::decode(ByteView stream) {
    RichText text;
    RichRunStyle style;
    bool ended = false;
    std::size_t at = 0;
    std::int64_t pictureBytes = 0;
    WordChildTable table;
    std::vector<RichTable::Cell> cells;  // of the row being read; the last one open
    bool cellOpen = false;
    // Where the current paragraph went: the open cell's blocks or the body.
    RichParagraph* current = nullptr;
    auto closeTable = [&] {
        if (!cells.empty()) {
            // Cells without their row's end: their blocks stand in the text.
            for (RichTable::Cell& cell : cells)
                for (RichBlock& block : cell.blocks) text.blocks.push_back(std::move(block));
            cells.clear();
        }
        cellOpen = false;
        if (!table.empty())
            for (RichBlock& block : table.finish()) text.blocks.push_back(std::move(block));
        current = nullptr;
    };
    std::size_t items = 0;  // paragraphs, runs, rows and cells made
    auto spend = [&] {
        if (++items > maximumDocumentItems) throw ImportFailure::archiveTooLarge();
    };
    auto paragraph = [&]() -> RichText::Paragraph& {
        if (!current) {
            spend();
            text.append(RichParagraph());
            current = text.blocks.back().paragraph();
        }
        return *current;
    };
    while (at < stream.size()) {
        if (ended || stream.size() - at < 5) throw ImportFailure::invalidArchive();
        const char tag = static_cast<char>(stream[at]);
        const std::size_t length = std::size_t(stream[at + 1]) | std::size_t(stream[at + 2]) << 8 |
                                   std::size_t(stream[at + 3]) << 16 | std::size_t(stream[at + 4]) << 24;
        at += 5;
        if (stream.size() - at < length) throw ImportFailure::invalidArchive();
        const ByteView payload = stream.subspan(at, length);
        at += length;
        switch (tag) {
            case paragraphRecord: {
                if (payload.size() != 3 && payload.size() != 4) throw ImportFailure::invalidArchive();
                RichText::Paragraph next;
                using Alignment = RichParagraphStyle::Alignment;
                switch (payload[0]) {
                    case 1: next.style.alignment = Alignment::center; break;
                    case 2: next.style.alignment = Alignment::right; break;
                    case 3: next.style.alignment = Alignment::justified; break;
                    default: next.style.alignment = Alignment::natural; break;
                }
                next.style.headerLevel = std::min<std::int64_t>(payload[1], 6);
                next.style.pageBreakBefore = payload[2] != 0;
                const bool inTable = payload.size() == 4 && payload[3] != 0;
                spend();
                if (!inTable) {
                    closeTable();
                    text.append(std::move(next));
                    current = text.blocks.back().paragraph();
                    break;
                }
                if (!cellOpen) {
                    spend();
                    cells.emplace_back();
                    cellOpen = true;
                }
                cells.back().blocks.push_back({std::move(next)});
                current = cells.back().blocks.back().paragraph();
                break;
            }
            case cellRecord:
                if (!payload.empty()) throw ImportFailure::invalidArchive();
                cellOpen = false;
                current = nullptr;
                break;
            case rowRecord: {
                constexpr std::size_t head = 10, perCell = 22;
                if (payload.size() < head) throw ImportFailure::invalidArchive();
                const double padding = wordChildNumber(payload, 6, 2) / 20.0;
                const std::size_t count = wordChildNumber(payload, 8, 2);
                if (count > 64 || payload.size() != head + (count + 1) * 2 + count * perCell)
                    throw ImportFailure::invalidArchive();
                spend();
                WordChildRow row;
                const std::uint8_t flags = payload[0];
                row.row.header = flags & 1;
                row.row.cantSplit = flags & 2;
                row.row.height = wordChildNumber(payload, 1, 4) / 20.0;
                row.row.exactHeight = (flags & 4) && row.row.height > 0;
                row.alignment = payload[5];
                for (std::size_t index = 0; index <= count; ++index)
                    row.edges.push_back(static_cast<std::int16_t>(wordChildNumber(payload, head + index * 2, 2)));
                // Edges out of order are none a row can have: the cells keep their order at equal widths.
                if (!std::is_sorted(row.edges.begin(), row.edges.end()) || row.edges.front() == row.edges.back()) {
                    for (std::size_t index = 0; index <= count; ++index)
                        row.edges[index] = static_cast<std::int64_t>(index) * 1440;
                }
                const std::size_t cellsAt = head + (count + 1) * 2;
                for (std::size_t index = 0; index < count; ++index) {
                    const std::size_t base = cellsAt + index * perCell;
                    RichTable::Cell cell;
                    row.merges.push_back(payload[base]);
                    cell.verticalAlignment = payload[base + 1] == 1   ? RichTable::Cell::VerticalAlignment::center
                                             : payload[base + 1] == 2 ? RichTable::Cell::VerticalAlignment::bottom
                                                                      : RichTable::Cell::VerticalAlignment::top;
                    if (payload[base + 2] != 0)
                        cell.shading = RichColor{payload[base + 3], payload[base + 4], payload[base + 5]};
                    cell.borders.top = wordChildBorder(payload, base + 6);
                    cell.borders.left = wordChildBorder(payload, base + 10);
                    cell.borders.bottom = wordChildBorder(payload, base + 14);
                    cell.borders.right = wordChildBorder(payload, base + 18);
                    cell.marginLeft = cell.marginRight = padding;
                    row.row.cells.push_back(std::move(cell));
                }
                row.contents = std::move(cells);
                cells.clear();
                cellOpen = false;
                current = nullptr;
                table.addRow(std::move(row));
                break;
            }
            case pictureRecord: {
                if (payload.size() < 8) throw ImportFailure::invalidArchive();
                RichPicture picture;
                picture.width = std::min(wordChildNumber(payload, 0, 4) / 100.0, 1e5);
                picture.height = std::min(wordChildNumber(payload, 4, 4) / 100.0, 1e5);
                const ByteView file = payload.subspan(8);
                const auto info = images::inspect(file);
                if (info && info->storedSize.pixelCount() > 0 &&
                    info->storedSize.pixelCount() <= images::maximumThumbnailSourcePixels &&
                    static_cast<std::int64_t>(file.size()) <= maximumPictureBytes - pictureBytes) {
                    pictureBytes += static_cast<std::int64_t>(file.size());
                    picture.data = std::make_shared<const Bytes>(file.begin(), file.end());
                    picture.fileExtension = info->type == ImageFileType::jpeg  ? "jpeg"
                                            : info->type == ImageFileType::png ? "png"
                                            : info->type == ImageFileType::bmp ? "bmp"
                                                                               : "";
                }
                if (!(picture.width > 0 && picture.height > 0)) break;
                spend();
                paragraph().runs.push_back({"\uFFFC", style, std::move(picture), false});
                break;
            }
            case runStyleRecord: {
                if (payload.size() < 5) throw ImportFailure::invalidArchive();
                style = RichRunStyle();
                style.bold = payload[0] != 0;
                style.italic = payload[1] != 0;
                style.underline = payload[2] != 0;
                const unsigned halfPoints = unsigned(payload[3]) | unsigned(payload[4]) << 8;
                if (halfPoints > 0) style.size = std::clamp(halfPoints / 2.0, 1.0, 1638.0);
                style.fontFamily = wordChildText(payload.subspan(5));
                break;
            }
            case textRecord: {
                std::string run = wordChildText(payload);
                RichText::Paragraph& into = paragraph();
                if (!into.runs.empty() && into.runs.back().style == style && !into.runs.back().picture) {
                    into.runs.back().text += run;
                } else {
                    spend();
                    into.runs.push_back({std::move(run), style, std::nullopt, false});
                }
                break;
            }
            case endRecord: ended = true; break;
            default: throw ImportFailure::invalidArchive();
        }
    }
    if (!ended) throw ImportFailure::invalidArchive();
    closeTable();
    return text;
}

namespace {

// How a run of the child ended.
enum class WordChildEnd : std::uint8_t {
    finished,  // exit status 0: the stream is complete
    refused,   // libwv refused the file, or the child could not finish for want of time or room
    crashed,   // killed by a signal or failed otherwise
};

WordChildEnd runWordChild(const std::filesystem::path& file, std::chrono::milliseconds timeLimit, bool pictures,
                          Bytes& stream) {
    // The child sets its own memory and CPU limits before it opens the file; the wall-clock limit
    // is kept here.
    process::ChildCommand command{wordReaderProgram(), {}, timeLimit};
    if (!pictures) command.arguments.push_back("--no-pictures");
    command.arguments.push_back(file.string());
    command.capturesOutput = true;
    command.outputLimit = wordChildOutputLimit;
    process::ChildResult result;
    try {
        result = process::runChild(command);
    } catch (const std::system_error& error) {
        throwSystemError(error.code().value(), "posix_spawn quillary-word-reader");
    }
    stream = std::move(result.output);
    if (result.end == process::ChildEnd::timedOut || result.end == process::ChildEnd::outputTooLarge)
        return WordChildEnd::refused;
    if (result.end == process::ChildEnd::exited && result.status == 0) return WordChildEnd::finished;
    if (result.end == process::ChildEnd::exited && result.status == 2) return WordChildEnd::refused;
    return WordChildEnd::crashed;
}

}  // namespace

RichText readWordBinary(const std::filesystem::path& file, std::chrono::milliseconds timeLimit) {
    Bytes stream;
    WordChildEnd end = runWordChild(file, timeLimit, true, stream);
    // libwv's picture code is the least tried of it: a child that crashes reads the text again
    // without the pictures.
    if (end == WordChildEnd::crashed) {
        log::info(importLog, "The .doc reader ended without its records; reading again without pictures",
                  {log::operation("readWordBinary"), log::file(file)});
        end = runWordChild(file, timeLimit, false, stream);
    }
    if (end != WordChildEnd::finished) throw ImportFailure::invalidArchive();
    return word_binary::decode(stream);
}

}  // namespace quillary::document_import
