#pragma once

// Test support for conversions: a stand-in `soffice` first on the path, and a small spreadsheet.
// Only test programs link this (quillary_office_preview_testing).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillary::office_preview::testing {

// A script called `soffice` in a folder of its own, put first on PATH for the object's lifetime
// (the old PATH comes back after). The script's body runs under /bin/sh with LibreOffice's
// arguments; it finds the output folder in $OUTDIR, the source in $SOURCE and the profile URL in
// $PROFILE, and each run appends a line to runLog().
class StubOffice {
public:
    explicit StubOffice(std::string_view body);
    ~StubOffice();
    StubOffice(const StubOffice&) = delete;
    StubOffice& operator=(const StubOffice&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path runLog() const { return folder_ / "runs.log"; }
    // The lines of runLog(): one per run, its arguments separated by "|".
    std::vector<std::string> runs() const;

    // A body that writes a one-page PDF where LibreOffice would.
    static std::string writesPDF();
    // A body that writes a pid file ($1 of the body's environment: PIDFILE) then sleeps with a child.
    static std::string sleeps(const std::filesystem::path& pidFile);

private:
    std::filesystem::path folder_;
    std::string oldPath_;
    bool hadPath_ = false;
};

// Hides every `soffice` of the path for the object's lifetime.
class NoOffice {
public:
    NoOffice();
    ~NoOffice();
    NoOffice(const NoOffice&) = delete;
    NoOffice& operator=(const NoOffice&) = delete;

private:
    std::string oldPath_;
    std::filesystem::path empty_;
};

// An xlsx workbook of one sheet whose rows hold the given texts (inline strings).
Bytes spreadsheetXLSX(const std::vector<std::vector<std::string>>& rows);

// A PDF of one empty A4 page, written by hand.
std::string onePagePDF();

}  // namespace quillary::office_preview::testing
