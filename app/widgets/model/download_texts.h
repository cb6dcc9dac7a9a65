#pragma once

// The words of the "Remove Download?" confirmation, shared by the listing's alert and the download
// button's own: one text in one place.

#include <string>

namespace quillary::library_views {

// Localized.
std::string removeDownloadAlertMessage();

}  // namespace quillary::library_views
