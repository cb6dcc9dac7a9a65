#include "app/library_store/localized.h"

#include <libintl.h>

namespace quillary::library_store {

std::string localized(const char* english) { return dgettext(messageDomain, english); }

}  // namespace quillary::library_store
