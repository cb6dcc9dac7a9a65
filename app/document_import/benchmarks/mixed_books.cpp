/*
 * Builds a reproducible set of book files in several formats. makeMixedBooks walks a repeating
 * pattern of formats and either copies a corpus file or generates a book, and mixedFormats reduces
 * the resulting list to its distinct formats. The generators share one random engine with a fixed
 * seed, passed by reference, so the text of a book depends on those generated before it. Adding a
 * draw or changing the order of generation changes the later books too.
 */
#include "app/document_import/benchmarks/mixed_books.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/files.h"
#include "base/testing/corpus.h"

namespace quillary::document_import::benchmarks {

namespace fs = std::filesystem;

namespace {

// The words must start with a lowercase ASCII letter, because sentence capitalises the first one
// by arithmetic.
const std::vector<std::string>& words() {
    static const std::vector<std::string> list = {
        "harbour", "the",   "ship",  "came",  "early", "and",    "a",      "storm",  "over",  "grey",
        "water",   "sails", "rope",  "of",    "light", "keeper", "wrote",  "in",     "his",   "log",
        "that",    "night", "winds", "north", "cargo", "grain",  "timber", "sailor", "quiet", "morning"};
    return list;
}

// Gives 8 to 21 words, since the remainder is 0 to 13. The length is drawn first, then one number
// for each word.
std::string sentence(std::mt19937& random) {
    std::string text;
    const int length = 8 + static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) {
        // The plain remainder keeps the text the same across standard libraries: the output of
        // mt19937 is fixed by the standard, that of the library's distributions is not.
        const std::string& word = words()[random() % words().size()];
        if (i == 0) {
            // Moves the letter from the lowercase to the uppercase range: 'h' - 'a' + 'A' is 'H'.
            text += static_cast<char>(word[0] - 'a' + 'A');
            text += word.substr(1);
        } else {
            text += " " + word;
        }
    }
    return text + ".";
}

// Makes paragraphs of six sentences until their total length reaches the requested bytes. The last
// one may overshoot, markup added by the callers is not counted, and zero bytes give an empty
// list.
std::vector<std::string> paragraphs(std::mt19937& random, std::size_t bytes) {
    std::vector<std::string> list;
    std::size_t size = 0;
    while (size < bytes) {
        std::string paragraph;
        for (int i = 0; i < 6; ++i) paragraph += (i ? " " : "") + sentence(random);
        // The length has to be read before the paragraph is moved into the list.
        size += paragraph.size();
        list.push_back(std::move(paragraph));
    }
    return list;
}

void writeText(const fs::path& path, const std::string& text) { files::writeFileAtomically(path, toBytes(text)); }

std::string markdownBook(std::mt19937& random, int number) {
    std::string text = "# The Voyage, Volume " + std::to_string(number) + "\n\n";
    int chapter = 0;
    const auto body = paragraphs(random, 200 * 1024);
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Paragraphs 0, 40, 80 and so on open a chapter, so the first heading stands before the
        // first paragraph.
        if (i % 40 == 0) text += "## Chapter " + std::to_string(++chapter) + "\n\n";
        // Paragraphs 3, 20, 37 and so on become quotations; the lists below follow paragraphs 5,
        // 28, 51 and so on.
        text += (i % 17 == 3 ? "> " : "") + body[i] + "\n\n";
        if (i % 23 == 5) text += "- the *first* point\n- the **second** point\n\n";
    }
    return text;
}

std::string plainBook(std::mt19937& random, int number) {
    std::string text = "The Keeper's Log, Part " + std::to_string(number) + "\n\n";
    int chapter = 0;
    const auto body = paragraphs(random, 300 * 1024);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i % 40 == 0) text += "CHAPTER " + std::to_string(++chapter) + "\n\n";
        text += body[i] + "\n\n";
    }
    return text;
}

// The paragraphs hold just ASCII letters, spaces and full stops, so they go into the markup
// without escaping.
std::string htmlBook(std::mt19937& random, int number) {
    std::string text = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Harbour Stories " +
                       std::to_string(number) + "</title><style>p { text-indent: 1em; }</style></head><body>\n";
    int chapter = 0;
    const auto body = paragraphs(random, 200 * 1024);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i % 40 == 0) text += "<h2>Chapter " + std::to_string(++chapter) + "</h2>\n";
        text += "<p>" + body[i] + "</p>\n";
    }
    return text + "</body></html>\n";
}

// A book of text pages with a title page, as exported from a word processor.
void writePDFBook(const fs::path& path, std::mt19937& random, int number) {
    // Cairo measures PDF pages in points of 1/72 inch, so 420 by 595 is about an A5 page.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 420, 595);
    const std::string title = "A Harbour Almanac " + std::to_string(number);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 0.15, 0.25, 0.45);
    cairo_rectangle(context, 0, 0, 420, 595);
    cairo_fill(context);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_select_font_face(context, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(context, 28);
    cairo_move_to(context, 40, 200);
    cairo_show_text(context, title.c_str());
    // Ends the title page. The colour and font of the context carry over to the next page, which
    // is why both are set again below.
    cairo_show_page(context);
    cairo_select_font_face(context, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(context, 10);
    for (int page = 0; page < 40; ++page) {
        // The title page left the source white, which would not show on the unpainted pages of
        // text.
        cairo_set_source_rgb(context, 0, 0, 0);
        for (int line = 0; line < 45; ++line) {
            // The baselines run from 50 to 50 + 44 * 11.5 = 556, which stays inside the page
            // height of 595.
            cairo_move_to(context, 36, 50 + line * 11.5);
            // Cuts the sentence to 78 characters to bound the line. The text is ASCII, so the cut
            // can't split a character.
            cairo_show_text(context, sentence(random).substr(0, 78).c_str());
        }
        cairo_show_page(context);
    }
    // The context holds a reference to the surface, so it goes first; releasing the last reference
    // to the surface then completes the PDF.
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

// An absent corpus folder gives an empty list, which makeMixedBooks answers by generating the book
// or leaving it out.
std::vector<fs::path> corpus(std::string_view kind, std::string_view extension) {
    const auto folder = test_support::corpusFolder(kind);
    if (!folder) return {};
    return test_support::corpusFiles(*folder, {extension});
}

}  // namespace

std::vector<MixedBook> makeMixedBooks(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::mt19937 random(20261219);
    const std::vector<fs::path> pdfs = corpus("pdf", ".pdf");
    const std::vector<fs::path> epubs = corpus("epub", ".epub");
    // This local hides the function words() inside makeMixedBooks; the text generators above still
    // call the function.
    const std::vector<fs::path> words = corpus("docx", ".docx");
    // Twenty books in every 100 are PDF, twenty EPUB, fifteen each of the others.
    static const char* const pattern[20] = {"pdf",  "epub", "docx", "md",   "txt",  "html", "pdf",
                                            "epub", "md",   "pdf",  "epub", "txt",  "html", "docx",
                                            "pdf",  "epub", "md",   "txt",  "html", "docx"};
    std::vector<MixedBook> books;
    std::map<std::string, int> seen;
    // Runs until enough books are listed, not until index reaches count, because formats without
    // corpus files are passed over. With neither EPUB nor Word files, 20 pattern entries give 13
    // books. The loop still ends, since the other four formats yield a book at each of their
    // turns.
    for (int index = 0; static_cast<int>(books.size()) < count; ++index) {
        const std::string format = pattern[index % 20];
        // Counts from 0 within a format, and moves on even when the book is then left out.
        const int number = seen[format]++;
        const fs::path file = folder / ("book-" + std::to_string(index) + "." + format);
        if (format == "pdf") {
            // Every other PDF a corpus copy, the rest generated books.
            if (!pdfs.empty() && number % 2 == 0) {
                // PDF numbers 0, 2 and 4 take corpus files 0, 1 and 2, starting again at the end
                // of the list. Overwriting lets a folder from a former run be used again, where
                // copy_file would otherwise fail.
                fs::copy_file(pdfs[static_cast<std::size_t>(number / 2) % pdfs.size()], file,
                              fs::copy_options::overwrite_existing);
            } else {
                writePDFBook(file, random, number);
            }
        } else if (format == "epub" || format == "docx") {
            const std::vector<fs::path>& from = format == "epub" ? epubs : words;
            if (from.empty()) continue;
            // Spread over the corpus, so that its large books come as often as its small tests.
            const std::size_t pick = (static_cast<std::size_t>(number) * 7) % from.size();
            // With 10 files, the numbers 0, 1, 2 and 3 pick files 0, 7, 4 and 1.
            fs::copy_file(from[pick], file, fs::copy_options::overwrite_existing);
        } else if (format == "md") {
            writeText(file, markdownBook(random, number));
        } else if (format == "txt") {
            writeText(file, plainBook(random, number));
        } else {
            writeText(file, htmlBook(random, number));
        }
        books.push_back(MixedBook{file, format});
    }
    return books;
}

std::vector<std::string> mixedFormats(const std::vector<MixedBook>& books) {
    std::vector<std::string> formats;
    for (const MixedBook& book : books) {
        // A linear search keeps the order of first appearance, and the list it searches holds no
        // more than the few distinct formats.
        if (std::find(formats.begin(), formats.end(), book.format) == formats.end()) formats.push_back(book.format);
    }
    return formats;
}

}  // namespace quillary::document_import::benchmarks
