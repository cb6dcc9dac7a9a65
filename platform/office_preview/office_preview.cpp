#include "platform/office_preview/office_preview.h"

#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/async/cancellation.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/process/child_process.h"

namespace quillary::office_preview {

namespace fs = std::filesystem;

namespace {

constexpr log::Domain officePreviewLog("office_preview");

// A folder of its own, made with mkdtemp (mode 0700), removed with what it holds.
class PrivateFolder {
public:
    explicit PrivateFolder(const fs::path& parent) {
        std::string pattern = (parent / "quillary-office-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    ~PrivateFolder() {
        try {
            files::removeTree(path_);
        } catch (const std::exception&) {
            log::caught(officePreviewLog, log::Level::info, "A private folder of a conversion was not removed",
                        {log::operation("convertToPDF"), log::file(path_)});
        }
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool isPDF(const fs::path& file) {
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (!stream) return false;
    char head[5] = {};
    const bool read = std::fread(head, 1, sizeof head, stream) == sizeof head;
    std::fclose(stream);
    return read && std::string_view(head, sizeof head) == "%PDF-";
}

}  // namespace

OfficePreviewError OfficePreviewError::officeMissing() {
    return {Kind::officeMissing, "", "LibreOffice (soffice) is not installed."};
}
OfficePreviewError OfficePreviewError::conversionFailed(std::string reason) {
    std::string description = "LibreOffice could not convert the document: " + reason;
    return {Kind::conversionFailed, std::move(reason), description};
}
OfficePreviewError OfficePreviewError::timedOut() {
    return {Kind::timedOut, "", "LibreOffice took too long to convert the document."};
}

std::optional<std::string> inputFilter(std::string_view extension) {
    static constexpr std::pair<std::string_view, std::string_view> filters[] = {
        {"xls", "MS Excel 97"},      {"xlsx", "Calc MS Excel 2007 XML"},
        {"ppt", "MS PowerPoint 97"}, {"pptx", "Impress MS PowerPoint 2007 XML"},
        {"doc", "MS Word 97"},       {"docx", "MS Word 2007 XML"},
        {"pages", "Apple Pages"},    {"numbers", "Apple Numbers"},
        {"key", "Apple Keynote"},
    };
    for (const auto& [name, filter] : filters)
        if (name == extension) return std::string(filter);
    return std::nullopt;
}

std::optional<fs::path> officeProgram() { return process::findProgram("soffice"); }

std::string privateProfileSettings() {
    // Macro security "very high" (trusted places only, and there are none) with macros disabled
    // outright; links and linked images never updated or fetched while loading.
    auto item = [](const char* path, const char* name, const char* value) {
        return std::string("<item oor:path=\"") + path + "\"><prop oor:name=\"" + name + "\" oor:op=\"fuse\"><value>" +
               value + "</value></prop></item>\n";
    };
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
               "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n") +
           item("/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3") +
           item("/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", "true") +
           item("/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", "true") +
           item("/org.openoffice.Office.Writer/Content/Update", "Link", "2") +  // never
           item("/org.openoffice.Office.Calc/Content/Update", "Link", "1") +    // never
           "</oor:items>\n";
}

std::string fileURL(const fs::path& folder) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : folder.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return url;
}

Bytes convertToPDF(const fs::path& source, const ConversionOptions& options) {
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::optional<std::string> filter = inputFilter(extension);
    if (!filter) throw OfficePreviewError::conversionFailed("no LibreOffice filter reads ." + extension + " files");
    const std::optional<fs::path> program = officeProgram();
    if (!program) throw OfficePreviewError::officeMissing();
    const fs::path parent = options.temporaryFolder ? *options.temporaryFolder : fs::temp_directory_path();
    PrivateFolder profile(parent);
    PrivateFolder output(parent);
    fs::create_directories(profile.path() / "user");
    files::writeFileAtomically(profile.path() / "user" / "registrymodifications.xcu",
                               toBytes(privateProfileSettings()));

    const fs::path input = fs::absolute(source);
    process::ChildCommand command{
        *program,
        {"--headless", "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
         "-env:UserInstallation=" + fileURL(profile.path()), "--infilter=" + *filter, "--convert-to", "pdf", "--outdir",
         output.path().string(), input.string()},
        options.timeLimit};
    command.workingFolder = output.path();
    const process::ChildResult result = process::runChild(command);
    if (result.end == process::ChildEnd::timedOut) throw OfficePreviewError::timedOut();
    if (result.end == process::ChildEnd::signalled)
        throw OfficePreviewError::conversionFailed("LibreOffice was killed by signal " + std::to_string(result.status));
    // LibreOffice answers 0 also when it could not load the file: the PDF is what tells.
    const fs::path pdf = output.path() / (input.stem().string() + ".pdf");
    std::error_code error;
    const auto size = fs::file_size(pdf, error);
    if (error || !fs::is_regular_file(fs::symlink_status(pdf)) || !isPDF(pdf))
        throw OfficePreviewError::conversionFailed(result.status == 0 ? "no PDF was written"
                                                                      : "exit status " + std::to_string(result.status));
    if (static_cast<std::int64_t>(size) > options.maximumPDFSize)
        throw OfficePreviewError::conversionFailed("the PDF is larger than " + std::to_string(options.maximumPDFSize) +
                                                   " bytes");
    return files::readFile(pdf);
}

}  // namespace quillary::office_preview
