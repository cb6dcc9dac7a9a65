#pragma once

// The model of the "Text Appearance" sheet: the font family and size of the book being read,
// read through a getter and written through a setter (the reader's binding to the book's stored
// typography) at every change, so the sheet keeps nothing and closing it loses nothing. Sizes are
// kept to 8 … 96; a size that is not finite counts as 18.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/reading_typography.h"

namespace quillary::web_reader {

class TypographyControls {
public:
    using Getter = std::function<catalog::ReadingTypography()>;
    using Setter = std::function<void(catalog::ReadingTypography)>;

    static constexpr double sizeStep = 2;  // the buttons' step; the slider steps by 1

    TypographyControls(Getter get, Setter set);

    catalog::ReadingTypography typography() const { return get_(); }
    // The size the controls show and step from.
    double effectiveSize() const { return typography().effectiveSize(); }
    bool canDecrease() const { return effectiveSize() > catalog::ReadingTypography::smallestSize; }
    bool canIncrease() const { return effectiveSize() < catalog::ReadingTypography::largestSize; }
    // The family chosen, or "" for the book's own fonts.
    std::string selectedFamily() const;

    // "" stores no family; a name stores it. The size stays.
    void chooseFamily(std::string_view family);
    // The effective size less or more the step, kept to the range.
    void decrease();
    void increase();
    // A committed field value, kept to the range; one that is not finite stores 18.
    void commitSize(double size);
    // The field's text read as a number of the locale (commitSize); text that is no number changes
    // nothing and answers false, so the field shows the stored size again.
    bool commitSizeText(std::string_view text, const std::string& locale = {});
    // The slider's value, a whole number of the range.
    void slide(double value);
    // Both fields absent: the book's own fonts and sizes.
    void restore();

    // "Original Font" first, then the families sorted in the current locale (case ignored, digits
    // by value), each once.
    static std::vector<std::string> fontChoices(std::vector<std::string> families);
    // The label of the first choice.
    static std::string originalFontTitle();
    // A size in the number format of `locale` ("" for the current one): "18", "12.5", "12,5".
    static std::string formattedSize(double size, const std::string& locale = {});
    // A size typed in the format of `locale`; nothing when the text is no number.
    static std::optional<double> parsedSize(std::string_view text, const std::string& locale = {});

private:
    void store(catalog::ReadingTypography typography) { set_(std::move(typography)); }

    Getter get_;
    Setter set_;
};

}  // namespace quillary::web_reader
