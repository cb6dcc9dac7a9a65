// Our own DOCX reader: the package's parts through the book archive, each parsed once by the
// streaming XML parser with a stack of element frames (no recursion, so nesting costs no stack).
// Elements and attributes are matched by local name: documents written by other programs use
// other prefixes for the same namespace.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {

namespace {

using Alignment = RichParagraphStyle::Alignment;

std::string_view docxLocalName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value of the attribute whose local name is `name` (w:val and val alike).
std::optional<std::string_view> docxAttribute(const XMLAttributes& attributes, std::string_view name) {
    for (std::size_t index = 0; index < attributes.size(); ++index) {
        std::string_view attribute = attributes.nameAt(index);
        if (attribute.starts_with("xmlns")) continue;
        if (docxLocalName(attribute) == name) return attributes.valueAt(index);
    }
    return std::nullopt;
}

std::optional<std::int64_t> docxInteger(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    // Lengths are whole twips in Word's files, but other writers put fractions.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end == digits.data() || !std::isfinite(value)) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp(value, -1e9, 1e9));
}

// An on/off property: present without a value means on.
bool docxToggle(const XMLAttributes& attributes) {
    auto value = docxAttribute(attributes, "val");
    return !value || !(*value == "0" || *value == "false" || *value == "off" || *value == "none");
}

std::optional<double> docxTwips(const XMLAttributes& attributes, std::string_view name) {
    auto value = docxInteger(docxAttribute(attributes, name));
    if (!value) return std::nullopt;
    return static_cast<double>(*value) / 20.0;
}

struct DocxParagraphProperties {
    std::optional<Alignment> alignment;
    std::optional<double> spaceBefore, spaceAfter, lineHeightMultiple;
    std::optional<double> leftIndent, rightIndent, firstLineIndent;
    std::optional<std::int64_t> outlineLevel;
    std::optional<std::int64_t> numberingID, numberingLevel;
    std::optional<bool> pageBreakBefore;
    std::string style;

    void applyOver(const DocxParagraphProperties& over) {
        auto take = [](auto& mine, const auto& theirs) {
            if (theirs) mine = theirs;
        };
        take(alignment, over.alignment);
        take(spaceBefore, over.spaceBefore);
        take(spaceAfter, over.spaceAfter);
        take(lineHeightMultiple, over.lineHeightMultiple);
        take(leftIndent, over.leftIndent);
        take(rightIndent, over.rightIndent);
        take(firstLineIndent, over.firstLineIndent);
        take(outlineLevel, over.outlineLevel);
        take(numberingID, over.numberingID);
        take(numberingLevel, over.numberingLevel);
        take(pageBreakBefore, over.pageBreakBefore);
    }
};

struct DocxRunProperties {
    std::optional<std::string> fontFamily;
    std::optional<double> size;
    std::optional<bool> bold, italic, underline, hidden;
    std::optional<std::optional<RichColor>> color;  // an inner nothing: "auto"
    std::string style;

    void applyOver(const DocxRunProperties& over) {
        auto take = [](auto& mine, const auto& theirs) {
            if (theirs) mine = theirs;
        };
        take(fontFamily, over.fontFamily);
        take(size, over.size);
        take(bold, over.bold);
        take(italic, over.italic);
        take(underline, over.underline);
        take(hidden, over.hidden);
        take(color, over.color);
    }
};

std::optional<RichColor> docxColor(std::string_view text) {
    if (text.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + 6, value, 16);
    if (error != std::errc() || end != text.data() + 6) return std::nullopt;
    return RichColor{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value)};
}

// A property element inside w:pPr.
void readParagraphProperty(std::string_view name, const XMLAttributes& attributes, DocxParagraphProperties& into) {
    if (name == "pStyle") {
        into.style = std::string(docxAttribute(attributes, "val").value_or(""));
    } else if (name == "jc") {
        std::string_view value = docxAttribute(attributes, "val").value_or("");
        if (value == "left" || value == "start")
            into.alignment = Alignment::left;
        else if (value == "center")
            into.alignment = Alignment::center;
        else if (value == "right" || value == "end")
            into.alignment = Alignment::right;
        else if (value == "both" || value == "distribute")
            into.alignment = Alignment::justified;
    } else if (name == "spacing") {
        if (auto before = docxTwips(attributes, "before")) into.spaceBefore = std::max(0.0, *before);
        if (auto after = docxTwips(attributes, "after")) into.spaceAfter = std::max(0.0, *after);
        auto line = docxInteger(docxAttribute(attributes, "line"));
        std::string_view rule = docxAttribute(attributes, "lineRule").value_or("auto");
        if (line && rule == "auto" && *line > 0) into.lineHeightMultiple = std::min(10.0, *line / 240.0);
    } else if (name == "ind") {
        auto left = docxTwips(attributes, "left");
        if (!left) left = docxTwips(attributes, "start");
        auto right = docxTwips(attributes, "right");
        if (!right) right = docxTwips(attributes, "end");
        if (left) into.leftIndent = *left;
        if (right) into.rightIndent = *right;
        if (auto hanging = docxTwips(attributes, "hanging"))
            into.firstLineIndent = -*hanging;
        else if (auto first = docxTwips(attributes, "firstLine"))
            into.firstLineIndent = *first;
    } else if (name == "outlineLvl") {
        into.outlineLevel = docxInteger(docxAttribute(attributes, "val"));
    } else if (name == "ilvl") {
        into.numberingLevel = docxInteger(docxAttribute(attributes, "val"));
    } else if (name == "numId") {
        into.numberingID = docxInteger(docxAttribute(attributes, "val"));
    } else if (name == "pageBreakBefore") {
        into.pageBreakBefore = docxToggle(attributes);
    }
}

// A property element inside w:rPr.
void readRunProperty(std::string_view name, const XMLAttributes& attributes, DocxRunProperties& into) {
    if (name == "rStyle") {
        into.style = std::string(docxAttribute(attributes, "val").value_or(""));
    } else if (name == "rFonts") {
        for (std::string_view which : {"ascii", "hAnsi", "eastAsia", "cs"}) {
            if (auto family = docxAttribute(attributes, which); family && !family->empty()) {
                into.fontFamily = std::string(*family);
                break;
            }
        }
    } else if (name == "sz") {
        if (auto halfPoints = docxInteger(docxAttribute(attributes, "val")); halfPoints && *halfPoints > 0)
            into.size = std::clamp(static_cast<double>(*halfPoints) / 2.0, 1.0, 1638.0);
    } else if (name == "b") {
        into.bold = docxToggle(attributes);
    } else if (name == "i") {
        into.italic = docxToggle(attributes);
    } else if (name == "u") {
        into.underline = docxToggle(attributes);
    } else if (name == "vanish" || name == "specVanish") {
        into.hidden = docxToggle(attributes);
    } else if (name == "color") {
        std::string_view value = docxAttribute(attributes, "val").value_or("auto");
        into.color = value == "auto" ? std::optional<RichColor>() : docxColor(value);
    }
}

// What the frames of the element stack are doing.
enum class DocxMode : std::uint8_t { open, skip, paragraphProperties, runProperties, numberingProperties, text };

struct DocxFrame {
    DocxMode mode = DocxMode::open;
    std::string name;  // the local name
    bool endsParagraph = false;
};

// A delegate that keeps the stack of open elements.
class DocxPartReader : public XMLEventDelegate {
protected:
    std::vector<DocxFrame> frames_;

    DocxMode parentMode() const { return frames_.empty() ? DocxMode::open : frames_.back().mode; }
    std::string_view parentName() const { return frames_.empty() ? std::string_view() : frames_.back().name; }

    void push(std::string_view name, DocxMode mode) { frames_.push_back({mode, std::string(name), false}); }
    DocxFrame pop() {
        DocxFrame frame = std::move(frames_.back());
        frames_.pop_back();
        return frame;
    }
};

// ---- Styles ---------------------------------------------------------------------------------------

struct DocxStyle {
    std::string basedOn;
    std::string name;
    DocxParagraphProperties paragraph;
    DocxRunProperties run;
};

struct DocxStyleSheet {
    DocxParagraphProperties defaultParagraph;
    DocxRunProperties defaultRun;
    std::map<std::string, DocxStyle, std::less<>> styles;
    std::string defaultParagraphStyle;
    std::string defaultCharacterStyle;

    // The style's chain from its farthest basedOn down to itself (a loop or a chain longer than 64
    // stops where it is).
    std::vector<const DocxStyle*> chain(std::string_view id) const {
        std::vector<const DocxStyle*> result;
        while (!id.empty() && result.size() < 64) {
            auto found = styles.find(id);
            if (found == styles.end()) break;
            if (std::find(result.begin(), result.end(), &found->second) != result.end()) break;
            result.push_back(&found->second);
            id = found->second.basedOn;
        }
        std::reverse(result.begin(), result.end());
        return result;
    }
};

class DocxStylesReader final : public DocxPartReader {
public:
    explicit DocxStylesReader(DocxStyleSheet& sheet) : sheet_(sheet) {}

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        const DocxMode parent = parentMode();
        DocxMode mode = DocxMode::skip;
        if (parent == DocxMode::paragraphProperties) {
            readParagraphProperty(name, attributes, *paragraph_);
            mode = name == "numPr" ? DocxMode::numberingProperties : DocxMode::skip;
        } else if (parent == DocxMode::numberingProperties) {
            readParagraphProperty(name, attributes, *paragraph_);
        } else if (parent == DocxMode::runProperties) {
            readRunProperty(name, attributes, *run_);
        } else if (parent == DocxMode::open) {
            const std::string_view container = parentName();
            if (frames_.empty() || name == "docDefaults" || name == "rPrDefault" || name == "pPrDefault") {
                mode = DocxMode::open;
            } else if (name == "style" && container == "styles") {
                const std::string id(docxAttribute(attributes, "styleId").value_or(""));
                current_ = &sheet_.styles[id];
                *current_ = DocxStyle();
                if (docxToggle(attributes) && docxAttribute(attributes, "default")) {
                    std::string_view type = docxAttribute(attributes, "type").value_or("");
                    if (type == "paragraph") sheet_.defaultParagraphStyle = id;
                    if (type == "character") sheet_.defaultCharacterStyle = id;
                }
                mode = DocxMode::open;
            } else if (container == "style" && current_) {
                if (name == "basedOn") current_->basedOn = docxAttribute(attributes, "val").value_or("");
                if (name == "name") current_->name = docxAttribute(attributes, "val").value_or("");
                if (name == "pPr") {
                    paragraph_ = &current_->paragraph;
                    mode = DocxMode::paragraphProperties;
                }
                if (name == "rPr") {
                    run_ = &current_->run;
                    mode = DocxMode::runProperties;
                }
            } else if (container == "pPrDefault" && name == "pPr") {
                paragraph_ = &sheet_.defaultParagraph;
                mode = DocxMode::paragraphProperties;
            } else if (container == "rPrDefault" && name == "rPr") {
                run_ = &sheet_.defaultRun;
                mode = DocxMode::runProperties;
            }
        }
        push(name, mode);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        if (pop().name == "style") current_ = nullptr;
    }

private:
    DocxStyleSheet& sheet_;
    DocxStyle* current_ = nullptr;
    DocxParagraphProperties* paragraph_ = nullptr;
    DocxRunProperties* run_ = nullptr;
};

// ---- Numbering ------------------------------------------------------------------------------------

struct DocxNumberingLevel {
    std::int64_t start = 1;
    std::string format = "decimal";
    std::string text;
    DocxParagraphProperties paragraph;
};

struct DocxNumbering {
    std::map<std::int64_t, std::map<std::int64_t, DocxNumberingLevel>> abstracts;  // id → level → definition
    std::map<std::int64_t, std::int64_t> instances;                                // numId → abstract id
};

class DocxNumberingReader final : public DocxPartReader {
public:
    explicit DocxNumberingReader(DocxNumbering& numbering) : numbering_(numbering) {}

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        const DocxMode parent = parentMode();
        const std::string_view container = parentName();
        DocxMode mode = DocxMode::skip;
        if (parent == DocxMode::paragraphProperties) {
            if (level_) readParagraphProperty(name, attributes, level_->paragraph);
        } else if (parent == DocxMode::open) {
            mode = DocxMode::open;
            if (frames_.empty()) {
            } else if (name == "abstractNum" && container == "numbering") {
                abstract_ = docxInteger(docxAttribute(attributes, "abstractNumId")).value_or(-1);
            } else if (name == "lvl" && container == "abstractNum") {
                auto index = docxInteger(docxAttribute(attributes, "ilvl")).value_or(0);
                level_ = &numbering_.abstracts[abstract_][std::clamp<std::int64_t>(index, 0, 8)];
            } else if (container == "lvl" && level_) {
                if (name == "start") level_->start = docxInteger(docxAttribute(attributes, "val")).value_or(1);
                if (name == "numFmt") level_->format = docxAttribute(attributes, "val").value_or("decimal");
                if (name == "lvlText") level_->text = docxAttribute(attributes, "val").value_or("");
                mode = name == "pPr" ? DocxMode::paragraphProperties : DocxMode::skip;
            } else if (name == "num" && container == "numbering") {
                instance_ = docxInteger(docxAttribute(attributes, "numId")).value_or(-1);
            } else if (name == "abstractNumId" && container == "num") {
                numbering_.instances[instance_] = docxInteger(docxAttribute(attributes, "val")).value_or(-1);
                mode = DocxMode::skip;
            } else if (!(name == "abstractNum" || name == "num")) {
                mode = DocxMode::skip;
            }
        }
        push(name, mode);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        if (pop().name == "lvl") level_ = nullptr;
    }

private:
    DocxNumbering& numbering_;
    std::int64_t abstract_ = -1;
    std::int64_t instance_ = -1;
    DocxNumberingLevel* level_ = nullptr;
};

std::string docxRoman(std::int64_t value, bool upper) {
    if (value <= 0 || value >= 4000) return std::to_string(value);
    static constexpr std::array<std::pair<int, const char*>, 13> numerals{{{1000, "m"},
                                                                           {900, "cm"},
                                                                           {500, "d"},
                                                                           {400, "cd"},
                                                                           {100, "c"},
                                                                           {90, "xc"},
                                                                           {50, "l"},
                                                                           {40, "xl"},
                                                                           {10, "x"},
                                                                           {9, "ix"},
                                                                           {5, "v"},
                                                                           {4, "iv"},
                                                                           {1, "i"}}};
    std::string result;
    for (auto [amount, letters] : numerals) {
        while (value >= amount) {
            result += letters;
            value -= amount;
        }
    }
    if (upper) std::transform(result.begin(), result.end(), result.begin(), [](char c) { return c - 'a' + 'A'; });
    return result;
}

std::string docxLetters(std::int64_t value, bool upper) {
    if (value <= 0) return std::to_string(value);
    // Word repeats the letter: a … z, aa … zz, aaa …
    const char letter = static_cast<char>((upper ? 'A' : 'a') + (value - 1) % 26);
    return std::string(static_cast<std::size_t>(std::min<std::int64_t>((value - 1) / 26 + 1, 32)), letter);
}

std::string docxNumberText(std::int64_t value, std::string_view format) {
    if (format == "lowerLetter") return docxLetters(value, false);
    if (format == "upperLetter") return docxLetters(value, true);
    if (format == "lowerRoman") return docxRoman(value, false);
    if (format == "upperRoman") return docxRoman(value, true);
    if (format == "decimalZero") return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
    if (format == "none") return "";
    return std::to_string(value);
}

// Bullet characters in the symbol fonts' private-use area, shown with a font that has them.
std::string docxBullet(std::string_view text) {
    if (text.empty()) return "\u2022";
    const unsigned char lead = static_cast<unsigned char>(text.front());
    if (lead == 0xEF) return "\u2022";  // U+F000…U+FFFF: Symbol and Wingdings glyphs
    return std::string(text);
}

// ---- Document body --------------------------------------------------------------------------------

struct DocxPiece {
    DocxRunProperties properties;
    std::string text;
    bool pageBreak = false;
};

struct DocxParagraph {
    DocxParagraphProperties properties;
    DocxRunProperties runProperties;  // of the run being read
    std::vector<DocxPiece> pieces;
};

class DocxBodyReader final : public DocxPartReader {
public:
    DocxBodyReader(const DocxStyleSheet& styles, const DocxNumbering& numbering, RichText& output)
        : styles_(styles), numbering_(numbering), output_(output) {}

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        const DocxMode parent = parentMode();
        DocxMode mode = DocxMode::open;
        if (parent == DocxMode::skip || parent == DocxMode::text) {
            mode = DocxMode::skip;
        } else if (parent == DocxMode::paragraphProperties) {
            if (!paragraphs_.empty()) readParagraphProperty(name, attributes, paragraphs_.back().properties);
            mode = name == "numPr" ? DocxMode::numberingProperties : DocxMode::skip;
        } else if (parent == DocxMode::numberingProperties) {
            if (!paragraphs_.empty()) readParagraphProperty(name, attributes, paragraphs_.back().properties);
            mode = DocxMode::skip;
        } else if (parent == DocxMode::runProperties) {
            if (!paragraphs_.empty()) readRunProperty(name, attributes, paragraphs_.back().runProperties);
            mode = DocxMode::skip;
        } else {
            mode = openElement(name, attributes);
        }
        push(name, mode);
        if (name == "p" && mode == DocxMode::open) frames_.back().endsParagraph = true;
    }

    void characters(XMLEventParser&, std::string_view text) override {
        if (parentMode() == DocxMode::text && !paragraphs_.empty() && !inFieldInstruction()) appendText(text);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        const DocxFrame frame = pop();
        if (frame.endsParagraph && !paragraphs_.empty()) {
            finishParagraph(std::move(paragraphs_.back()));
            paragraphs_.pop_back();
        }
    }

private:
    DocxMode openElement(std::string_view name, const XMLAttributes& attributes) {
        const std::string_view container = parentName();
        // The fallback repeats the choice in older markup; deleted text and the section's own
        // properties show nothing.
        if (name == "Fallback" || name == "sectPr" || name == "delText" || name == "instrText" ||
            name == "delInstrText" || name == "footnoteReference" || name == "endnoteReference" ||
            name == "commentReference" || name == "moveFrom") {
            return DocxMode::skip;
        }
        if (name == "p") {
            paragraphs_.emplace_back();
            return DocxMode::open;
        }
        if (paragraphs_.empty()) return DocxMode::open;
        DocxParagraph& paragraph = paragraphs_.back();
        if (name == "pPr" && container == "p") return DocxMode::paragraphProperties;
        if (name == "r") {
            paragraph.runProperties = DocxRunProperties();
            newRun_ = true;
            return DocxMode::open;
        }
        if (name == "rPr" && container == "r") return DocxMode::runProperties;
        if (name == "t" && container == "r") return DocxMode::text;
        if (container != "r") return DocxMode::open;
        if (name == "fldChar") {
            std::string_view type = docxAttribute(attributes, "fldCharType").value_or("");
            if (type == "begin") fields_.push_back(true);
            if (type == "separate" && !fields_.empty()) fields_.back() = false;
            if (type == "end" && !fields_.empty()) fields_.pop_back();
        } else if (!inFieldInstruction()) {
            if (name == "tab" || name == "ptab") {
                appendText("\t");
            } else if (name == "br") {
                std::string_view type = docxAttribute(attributes, "type").value_or("textWrapping");
                if (type == "page") {
                    DocxPiece piece;
                    piece.pageBreak = true;
                    paragraph.pieces.push_back(std::move(piece));
                } else {
                    appendText("\u2028");
                }
            } else if (name == "cr") {
                appendText("\u2028");
            } else if (name == "noBreakHyphen") {
                appendText("\u2011");
            } else if (name == "softHyphen") {
                appendText("\u00AD");
            }
        }
        return DocxMode::skip;
    }

    bool inFieldInstruction() const { return !fields_.empty() && fields_.back(); }

    void appendText(std::string_view text) {
        DocxParagraph& paragraph = paragraphs_.back();
        if (paragraph.pieces.empty() || paragraph.pieces.back().pageBreak || newRun_)
            paragraph.pieces.push_back({paragraph.runProperties, std::string(), false});
        paragraph.pieces.back().text.append(text);
        newRun_ = false;
    }

    void finishParagraph(DocxParagraph paragraph) {
        // Paragraph properties: defaults, the style's chain, the list level, the paragraph's own.
        const std::string& styleID =
            paragraph.properties.style.empty() ? styles_.defaultParagraphStyle : paragraph.properties.style;
        const std::vector<const DocxStyle*> chain = styles_.chain(styleID);
        DocxParagraphProperties resolved = styles_.defaultParagraph;
        DocxRunProperties base = styles_.defaultRun;
        std::int64_t headingFromName = 0;
        for (const DocxStyle* style : chain) {
            resolved.applyOver(style->paragraph);
            base.applyOver(style->run);
        }
        if (!chain.empty()) headingFromName = headingLevelOfStyleName(chain.back()->name);
        resolved.applyOver(paragraph.properties);

        std::string label;
        if (resolved.numberingID && *resolved.numberingID > 0) {
            if (const DocxNumberingLevel* level = numberingLevel(resolved)) {
                label = numberLabel(resolved, *level);
                DocxParagraphProperties withLevel = styles_.defaultParagraph;
                for (const DocxStyle* style : chain) withLevel.applyOver(style->paragraph);
                withLevel.applyOver(level->paragraph);
                withLevel.applyOver(paragraph.properties);
                resolved = withLevel;
            }
        }

        RichText::Paragraph out;
        out.style.alignment = resolved.alignment.value_or(Alignment::natural);
        out.style.spaceBefore = resolved.spaceBefore.value_or(0);
        out.style.spaceAfter = resolved.spaceAfter.value_or(0);
        out.style.lineHeightMultiple = resolved.lineHeightMultiple.value_or(0);
        out.style.leftIndent = resolved.leftIndent.value_or(0);
        out.style.rightIndent = resolved.rightIndent.value_or(0);
        out.style.firstLineIndent = resolved.firstLineIndent.value_or(0);
        if (resolved.outlineLevel && *resolved.outlineLevel >= 0 && *resolved.outlineLevel < 6)
            out.style.headerLevel = *resolved.outlineLevel + 1;
        else if (!resolved.outlineLevel)
            out.style.headerLevel = headingFromName;
        out.style.pageBreakBefore = resolved.pageBreakBefore.value_or(false) || pendingPageBreak_;
        pendingPageBreak_ = false;

        if (!label.empty()) appendRun(out, label + "\t", richStyle(base));
        for (const DocxPiece& piece : paragraph.pieces) {
            if (piece.pageBreak) {
                // Text after the break starts the next page; a break at the paragraph's end moves
                // the next paragraph.
                pendingPageBreak_ = true;
                continue;
            }
            DocxRunProperties run = base;
            const std::string& characterStyle =
                piece.properties.style.empty() ? styles_.defaultCharacterStyle : piece.properties.style;
            for (const DocxStyle* style : styles_.chain(characterStyle)) run.applyOver(style->run);
            run.applyOver(piece.properties);
            if (run.hidden.value_or(false) || piece.text.empty()) continue;
            if (pendingPageBreak_) {
                output_.paragraphs.push_back(std::move(out));
                RichParagraphStyle style = output_.paragraphs.back().style;
                out = RichText::Paragraph();
                out.style = style;
                out.style.spaceBefore = 0;
                out.style.pageBreakBefore = true;
                pendingPageBreak_ = false;
            }
            appendRun(out, piece.text, richStyle(run));
        }
        output_.paragraphs.push_back(std::move(out));
    }

    static std::int64_t headingLevelOfStyleName(std::string_view name) {
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (lower == "title") return 1;
        if (lower.size() == 9 && lower.starts_with("heading ") && lower[8] >= '1' && lower[8] <= '6')
            return lower[8] - '0';
        return 0;
    }

    const DocxNumberingLevel* numberingLevel(const DocxParagraphProperties& properties) const {
        auto instance = numbering_.instances.find(*properties.numberingID);
        if (instance == numbering_.instances.end()) return nullptr;
        auto abstract = numbering_.abstracts.find(instance->second);
        if (abstract == numbering_.abstracts.end()) return nullptr;
        auto level = abstract->second.find(std::clamp<std::int64_t>(properties.numberingLevel.value_or(0), 0, 8));
        return level == abstract->second.end() ? nullptr : &level->second;
    }

    std::string numberLabel(const DocxParagraphProperties& properties, const DocxNumberingLevel& level) {
        const std::int64_t levelIndex = std::clamp<std::int64_t>(properties.numberingLevel.value_or(0), 0, 8);
        if (level.format == "bullet") return docxBullet(level.text);
        const std::int64_t abstractID = numbering_.instances.at(*properties.numberingID);
        std::array<std::int64_t, 9>& counters = counters_[abstractID];
        const auto& levels = numbering_.abstracts.at(abstractID);
        auto startOf = [&](std::int64_t index) {
            auto found = levels.find(index);
            return found == levels.end() ? 1 : found->second.start;
        };
        if (counters[static_cast<std::size_t>(levelIndex)] == 0)
            counters[static_cast<std::size_t>(levelIndex)] = startOf(levelIndex) - 1;
        ++counters[static_cast<std::size_t>(levelIndex)];
        for (std::int64_t deeper = levelIndex + 1; deeper < 9; ++deeper) counters[static_cast<std::size_t>(deeper)] = 0;

        std::string label;
        const std::string& pattern = level.text;
        for (std::size_t index = 0; index < pattern.size(); ++index) {
            if (pattern[index] == '%' && index + 1 < pattern.size() && pattern[index + 1] >= '1' &&
                pattern[index + 1] <= '9') {
                const std::int64_t referenced = pattern[index + 1] - '1';
                auto found = levels.find(referenced);
                const std::string format = found == levels.end() ? "decimal" : found->second.format;
                std::int64_t value = counters[static_cast<std::size_t>(referenced)];
                if (value == 0) value = startOf(referenced);
                label += docxNumberText(value, format);
                ++index;
            } else {
                label.push_back(pattern[index]);
            }
        }
        return label;
    }

    static RichRunStyle richStyle(const DocxRunProperties& run) {
        RichRunStyle style;
        style.fontFamily = run.fontFamily.value_or("");
        style.size = run.size.value_or(10);
        style.bold = run.bold.value_or(false);
        style.italic = run.italic.value_or(false);
        style.underline = run.underline.value_or(false);
        if (run.color) style.color = *run.color;
        return style;
    }

    static void appendRun(RichText::Paragraph& paragraph, const std::string& text, const RichRunStyle& style) {
        if (!paragraph.runs.empty() && paragraph.runs.back().style == style)
            paragraph.runs.back().text += text;
        else
            paragraph.runs.push_back({text, style});
    }

    const DocxStyleSheet& styles_;
    const DocxNumbering& numbering_;
    RichText& output_;
    std::vector<DocxParagraph> paragraphs_;  // nested for text boxes inside a paragraph
    std::vector<bool> fields_;               // open complex fields: true while in the instruction
    std::map<std::int64_t, std::array<std::int64_t, 9>> counters_;
    bool pendingPageBreak_ = false;
    bool newRun_ = false;
};

// ---- Package ----------------------------------------------------------------------------------------

void parseDocxPart(ByteView data, XMLEventDelegate& delegate) {
    XMLEventParser parser(data);
    if (!parser.parse(delegate)) throw ImportFailure::invalidArchive();
}

// A relationship target resolved against the folder of its source part; nothing when it climbs
// out of the package.
std::optional<std::string> docxResolvePart(std::string_view folder, std::string_view target) {
    std::vector<std::string> pieces;
    auto addPieces = [&](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            if (slash == std::string_view::npos) slash = path.size();
            std::string_view piece = path.substr(start, slash - start);
            if (piece == "..") {
                if (pieces.empty()) return false;
                pieces.pop_back();
            } else if (!piece.empty() && piece != ".") {
                pieces.emplace_back(piece);
            }
            start = slash + 1;
        }
        return true;
    };
    if (target.find('\\') != std::string_view::npos) return std::nullopt;
    if (!target.starts_with('/') && !addPieces(folder)) return std::nullopt;
    if (!addPieces(target)) return std::nullopt;
    std::string result;
    for (const std::string& piece : pieces) result += (result.empty() ? "" : "/") + piece;
    if (result.empty()) return std::nullopt;
    return result;
}

class DocxRelationshipsReader final : public XMLEventDelegate {
public:
    std::vector<std::pair<std::string, std::string>> relationships;  // type, target

    void startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) override {
        if (docxLocalName(name) != "Relationship") return;
        if (attributes.value("TargetMode") == std::optional<std::string_view>("External")) return;
        auto type = attributes.value("Type");
        auto target = attributes.value("Target");
        if (type && target) relationships.emplace_back(*type, *target);
    }
};

// The targets of a part's relationships whose type ends with `/<kind>`, resolved.
std::optional<std::string> docxRelatedPart(const BookArchive& archive, std::string_view part, std::string_view kind) {
    const std::size_t slash = part.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view() : part.substr(0, slash));
    const std::string name(slash == std::string_view::npos ? part : part.substr(slash + 1));
    const std::string relationshipsPart = (folder.empty() ? "" : folder + "/") + "_rels/" + name + ".rels";
    std::optional<Bytes> data = archive.entryData(relationshipsPart);
    if (!data) return std::nullopt;
    DocxRelationshipsReader reader;
    parseDocxPart(*data, reader);
    for (const auto& [type, target] : reader.relationships) {
        const std::string suffix = "/" + std::string(kind);
        if (type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0)
            return docxResolvePart(folder, target);
    }
    return std::nullopt;
}

}  // namespace

RichText readDOCX(const std::filesystem::path& file) {
    const BookArchive archive = BookArchive::openArchive(file);
    std::string mainPart = docxRelatedPart(archive, "", "officeDocument").value_or("word/document.xml");
    std::optional<Bytes> document = archive.entryData(mainPart);
    if (!document) throw ImportFailure::invalidArchive();

    DocxStyleSheet styles;
    if (auto part = docxRelatedPart(archive, mainPart, "styles")) {
        if (std::optional<Bytes> data = archive.entryData(*part)) {
            DocxStylesReader reader(styles);
            parseDocxPart(*data, reader);
        }
    }
    DocxNumbering numbering;
    if (auto part = docxRelatedPart(archive, mainPart, "numbering")) {
        if (std::optional<Bytes> data = archive.entryData(*part)) {
            DocxNumberingReader reader(numbering);
            parseDocxPart(*data, reader);
        }
    }

    RichText text;
    DocxBodyReader reader(styles, numbering, text);
    parseDocxPart(*document, reader);
    return text;
}

}  // namespace quillary::document_import
