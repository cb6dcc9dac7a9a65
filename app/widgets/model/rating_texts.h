#pragma once

// The rating texts of the small controls, the details form, the readers and the listing's filters.

#include <cstdint>
#include <string>

namespace quillary::shell {

// "Not Rated" for 0, otherwise "%lld Stars" with n; localized when called.
std::string ratingText(std::int64_t rating);
// "%lld Stars or More" with n: the label of a rating filter.
std::string ratingFilterText(std::int64_t rating);

}  // namespace quillary::shell
