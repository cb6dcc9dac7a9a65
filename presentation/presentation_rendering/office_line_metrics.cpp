/*
 * Derives a font's ascent, descent and line gap at its size from the raw OS/2 table. The Font
 * overload gathers the table and font values, and the other checks them, picks the typographic or
 * the Windows metrics and scales them. Whatever cannot be used comes back as unavailable with a
 * Japanese notice.
 */
#include <cmath>
#include <cstdint>

#include "platform/text/font.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

namespace {

// What the notices say instead of naming the text engine of another platform.
constexpr const char* approximation = "、テキストエンジンの行送りで近似します。";

// Font tables are big-endian: bytes 0x03 0x84 give 900. The caller must have checked that offset +
// 1 is inside the table.
std::uint16_t unsigned16(ByteView table, std::size_t offset) {
    return static_cast<std::uint16_t>((table[offset] << 8) | table[offset + 1]);
}

std::int16_t signed16(ByteView table, std::size_t offset) {
    return static_cast<std::int16_t>(unsigned16(table, offset));
}

}  // namespace

SlideRenderer::OfficeFontMetrics SlideRenderer::officeFontMetrics(bool hasVariations,
                                                                  const std::optional<ByteView>& os2Table,
                                                                  unsigned unitsPerEm, double size,
                                                                  std::string_view postScriptName) {
    const std::string name(postScriptName);
    if (hasVariations) {
        return OfficeFontMetrics::unavailable("可変フォント " + name + " の行高指標は未対応のため" + approximation);
    }
    // The furthest read below is the two bytes at 76, so 78 bytes cover every offset used.
    if (!os2Table || os2Table->size() < 78) {
        return OfficeFontMetrics::unavailable("フォント " + name + " のOS/2行高指標を取得できないため" + approximation);
    }
    const ByteView table = *os2Table;
    const std::uint16_t version = unsigned16(table, 0);
    const bool useTypoMetrics = (table[63] & 0x80) != 0;  // fsSelection bit 7
    double ascent = 0;
    double descent = 0;
    double gap = 0;
    if (version >= 4 && useTypoMetrics) {
        ascent = signed16(table, 68);
        // The typographic descender is negative below the baseline, so -200 becomes a descent of
        // 200.
        descent = -static_cast<double>(signed16(table, 70));
        gap = signed16(table, 72);
    } else {
        // The Windows values are unsigned, with descent already positive, and carry no gap, so it
        // stays 0.
        ascent = unsigned16(table, 74);
        descent = unsigned16(table, 76);
    }
    if (unitsPerEm == 0 || !std::isfinite(size) || !(size > 0) || !(ascent > 0) || !(descent >= 0) || !(gap >= 0)) {
        return OfficeFontMetrics::unavailable("フォント " + name + " のOS/2行高指標が不正なため" + approximation);
    }
    // Font units to the size's unit: at size 20 with 1000 units per em, an ascent of 900 becomes
    // 18.
    const double k = size / static_cast<double>(unitsPerEm);
    return OfficeFontMetrics::known({ascent * k, descent * k, gap * k});
}

SlideRenderer::OfficeFontMetrics SlideRenderer::officeFontMetrics(const Font& font) {
    const bool variable = font.hasTable(fontTableTag("fvar"));
    std::optional<Bytes> os2;
    // A variable font is refused before its table is looked at, so it is not fetched.
    if (!variable) os2 = font.table(fontTableTag("OS/2"));
    std::optional<ByteView> view;
    if (os2) view = ByteView(*os2);
    return officeFontMetrics(variable, view, font.unitsPerEm(), font.size(), font.postScriptName());
}

}  // namespace quillary::layout
