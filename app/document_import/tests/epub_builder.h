#pragma once

// EPUB books for tests: the files of a book as "name → text" pairs, small package and chapter
// documents, and the archive made from them with the `zip` tool (mimetype stored first).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quillary::document_import::testing {

using EPUBFiles = std::vector<std::pair<std::string, std::string>>;

inline std::string shellQuoted(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Writes the files below `work`/`name`/ and zips them into `work`/`name`.epub, as EPUB
// writers do: the mimetype entry first and stored, the rest compressed.
inline std::filesystem::path zipEPUB(const std::filesystem::path& work, const std::string& name,
                                     const EPUBFiles& files) {
    namespace fs = std::filesystem;
    const fs::path folder = work / name;
    const fs::path epub = work / (name + ".epub");
    fs::remove_all(folder);
    fs::remove(epub);
    fs::create_directories(folder);
    std::ofstream(folder / "mimetype", std::ios::binary) << "application/epub+zip";
    for (const auto& [path, content] : files) {
        fs::create_directories((folder / path).parent_path());
        std::ofstream(folder / path, std::ios::binary) << content;
    }
    const std::string command = "cd " + shellQuoted(folder) + " && zip -X0q " + shellQuoted(epub) +
                                " mimetype && zip -Xr9q " + shellQuoted(epub) + " . -x mimetype";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return epub;
}

inline std::string containerDocument(const std::string& rootfile) {
    return R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
           R"(<rootfiles><rootfile full-path=")" +
           rootfile + R"(" media-type="application/oebps-package+xml"/></rootfiles></container>)";
}

// An encryption manifest naming resources (paths from the container's root, as written in the
// manifest), each encrypted or obfuscated with its algorithm: (algorithm, URI) pairs.
inline std::string encryptionManifest(const std::vector<std::pair<std::string, std::string>>& resources) {
    std::string manifest = R"(<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container")"
                           R"( xmlns:enc="http://www.w3.org/2001/04/xmlenc#">)";
    for (const auto& [algorithm, uri] : resources) {
        manifest += R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm=")" + algorithm +
                    R"("/><enc:CipherData><enc:CipherReference URI=")" + uri +
                    R"("/></enc:CipherData></enc:EncryptedData>)";
    }
    return manifest + "</encryption>";
}

inline std::string chapterDocument(const std::string& title, const std::string& head = {},
                                   const std::string& body = "<p>Text</p>") {
    std::string document = R"(<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head>)";
    if (!title.empty()) document += "<title>" + title + "</title>";
    return document + head + "</head><body>" + body + "</body></html>";
}

// Spaces in a file name as an href writes them.
inline std::string hrefOf(const std::string& path) {
    std::string href;
    for (char c : path) href += c == ' ' ? std::string("%20") : std::string(1, c);
    return href;
}

// An EPUB 3 book with its package at OEBPS/content.opf: chapters c0, c1… at the given paths
// below OEBPS with the given titles (empty: no title element), a cover item
// Images/cover.jpg (not in the files), and the metadata given.
inline EPUBFiles epub3Book(const std::vector<std::string>& chapters, const std::vector<std::string>& titles,
                           const std::string& title = "A Book", const std::string& author = "An Author",
                           const std::string& metadata = {}, const std::string& spineAttributes = {},
                           const std::string& chapterHead = {}) {
    std::string manifest =
        R"(<item id="cover" href="Images/cover.jpg" media-type="image/jpeg" properties="cover-image"/>)";
    std::string spine;
    EPUBFiles files{{"META-INF/container.xml", containerDocument("OEBPS/content.opf")}};
    for (std::size_t index = 0; index < chapters.size(); ++index) {
        const std::string id = "c" + std::to_string(index);
        manifest +=
            "<item id=\"" + id + "\" href=\"" + hrefOf(chapters[index]) + "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        files.emplace_back("OEBPS/" + chapters[index], chapterDocument(titles.at(index), chapterHead));
    }
    files.emplace_back(
        "OEBPS/content.opf",
        R"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">)"
        R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>)" +
            title + "</dc:title><dc:creator>" + author + "</dc:creator>" + metadata + "</metadata><manifest>" +
            manifest + "</manifest><spine" + spineAttributes + ">" + spine + "</spine></package>");
    return files;
}

// A pre-paginated book whose pages declare 1200 × 1600 in their viewport.
inline EPUBFiles fixedLayoutBook(const std::vector<std::string>& pages, bool rightToLeft) {
    std::vector<std::string> titles(pages.size());
    return epub3Book(pages, titles, "Pages", "Artist", R"(<meta property="rendition:layout">pre-paginated</meta>)",
                     rightToLeft ? R"( page-progression-direction="rtl")" : "",
                     R"(<meta name="viewport" content="width=1200, height=1600"/>)");
}

inline std::string& contentOf(EPUBFiles& files, const std::string& name) {
    auto found = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.first == name; });
    if (found == files.end()) throw std::out_of_range("no file " + name);
    return found->second;
}

// Replaces the first `what` in the file's text; the test fails when there is none.
inline void replaceIn(EPUBFiles& files, const std::string& name, const std::string& what, const std::string& with) {
    std::string& content = contentOf(files, name);
    const std::size_t at = content.find(what);
    ASSERT_NE(at, std::string::npos) << what << " in " << name;
    content.replace(at, what.size(), with);
}

inline void removeFrom(EPUBFiles& files, const std::string& name) {
    std::erase_if(files, [&](const auto& file) { return file.first == name; });
}

inline void renameIn(EPUBFiles& files, const std::string& name, const std::string& newName) {
    for (auto& file : files) {
        if (file.first == name) file.first = newName;
    }
}

}  // namespace quillary::document_import::testing
