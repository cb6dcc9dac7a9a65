#include "platform/rich_text/rich_text.h"

namespace quillary {

namespace {

// Walks the blocks depth first without recursion: tables nest as deep as their reader allows.
template <class Visit>
void forEachRichParagraph(const std::vector<RichBlock>& blocks, Visit&& visit) {
    struct Position {
        const std::vector<RichBlock>* blocks;
        std::size_t next;
    };
    std::vector<Position> stack{{&blocks, 0}};
    while (!stack.empty()) {
        Position& top = stack.back();
        if (top.next == top.blocks->size()) {
            stack.pop_back();
            continue;
        }
        const RichBlock& block = (*top.blocks)[top.next++];
        if (const RichParagraph* paragraph = block.paragraph()) {
            visit(*paragraph);
            continue;
        }
        // The cells of a table in reverse, so that the stack hands them out in order.
        const RichTable& table = *block.table();
        for (auto row = table.rows.rbegin(); row != table.rows.rend(); ++row) {
            for (auto cell = row->cells.rbegin(); cell != row->cells.rend(); ++cell)
                stack.push_back({&cell->blocks, 0});
        }
    }
}

}  // namespace

std::string RichParagraph::text() const {
    std::string result;
    for (const RichRun& run : runs) result += run.text;
    return result;
}

std::vector<const RichParagraph*> RichText::paragraphs() const {
    std::vector<const RichParagraph*> result;
    forEachRichParagraph(blocks, [&](const RichParagraph& paragraph) { result.push_back(&paragraph); });
    return result;
}

std::string RichText::plainText() const {
    std::string result;
    forEachRichParagraph(blocks, [&](const RichParagraph& paragraph) {
        for (const RichRun& run : paragraph.runs) result += run.text;
        if (paragraph.ended) result.push_back('\n');
    });
    return result;
}

}  // namespace quillary
