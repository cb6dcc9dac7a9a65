#include "platform/office_preview/testing/office_stubs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/files.h"
#include "base/testing/zip_builder.h"

namespace quillary::office_preview::testing {

namespace fs = std::filesystem;

namespace {

fs::path makeFolder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return pattern;
}

}  // namespace

std::string onePagePDF() {
    std::string body = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(body.size());
        body += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    const std::size_t xref = body.size();
    body += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        body += line;
    }
    body += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return body;
}

StubOffice::StubOffice(std::string_view body) : folder_(makeFolder("quillary-stub-office")) {
    const fs::path pdf = folder_ / "page.pdf";
    files::writeFileAtomically(pdf, toBytes(onePagePDF()));
    std::string script =
        "#!/bin/sh\n"
        "printf '%s|' \"$@\" >> '" +
        runLog().string() + "'\necho >> '" + runLog().string() +
        "'\n"
        "OUTDIR=\nSOURCE=\nPROFILE=\nPAGE='" +
        pdf.string() +
        "'\n"
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in\n"
        "    --outdir) OUTDIR=\"$2\"; shift ;;\n"
        "    -env:UserInstallation=*) PROFILE=\"${1#-env:UserInstallation=}\" ;;\n"
        "    -*) ;;\n"
        "    *) SOURCE=\"$1\" ;;\n"
        "  esac\n"
        "  shift\n"
        "done\n"
        "NAME=$(basename \"$SOURCE\"); NAME=\"${NAME%.*}\"\n" +
        std::string(body) + "\n";
    const fs::path program = folder_ / "soffice";
    files::writeFileAtomically(program, toBytes(script));
    ::chmod(program.c_str(), 0755);
    if (const char* path = std::getenv("PATH")) {
        hadPath_ = true;
        oldPath_ = path;
    }
    ::setenv("PATH", (folder_.string() + ":" + oldPath_).c_str(), 1);
}

StubOffice::~StubOffice() {
    if (hadPath_)
        ::setenv("PATH", oldPath_.c_str(), 1);
    else
        ::unsetenv("PATH");
    std::error_code error;
    fs::remove_all(folder_, error);
}

std::vector<std::string> StubOffice::runs() const {
    std::vector<std::string> lines;
    std::ifstream in(runLog());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string StubOffice::writesPDF() { return "cp \"$PAGE\" \"$OUTDIR/$NAME.pdf\"\n"; }

std::string StubOffice::sleeps(const fs::path& pidFile) {
    return "sleep 600 &\necho $! > '" + pidFile.string() + "'\nwait\n";
}

NoOffice::NoOffice() : empty_(makeFolder("quillary-no-office")) {
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    // The usual folders without LibreOffice: a folder holding links to the few tools tests use.
    std::string kept;
    std::stringstream folders(oldPath_);
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::error_code error;
        if (folder.empty() || fs::exists(fs::path(folder) / "soffice", error)) continue;
        kept += (kept.empty() ? "" : ":") + folder;
    }
    ::setenv("PATH", (empty_.string() + (kept.empty() ? "" : ":" + kept)).c_str(), 1);
}

NoOffice::~NoOffice() {
    ::setenv("PATH", oldPath_.c_str(), 1);
    std::error_code error;
    fs::remove_all(empty_, error);
}

Bytes spreadsheetXLSX(const std::vector<std::vector<std::string>>& rows) {
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (std::size_t row = 0; row < rows.size(); ++row) {
        sheet += "<row r=\"" + std::to_string(row + 1) + "\">";
        for (std::size_t column = 0; column < rows[row].size() && column < 26; ++column) {
            const std::string cell = std::string(1, static_cast<char>('A' + column)) + std::to_string(row + 1);
            sheet += "<c r=\"" + cell + "\" t=\"inlineStr\"><is><t>" + rows[row][column] + "</t></is></c>";
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    return test_support::zip::storedZIP({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "</Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
    });
}

}  // namespace quillary::office_preview::testing
