#pragma once

// One opened FreeType face and what fontconfig knows of it. Faces are shared process-wide by file
// and index while any font holds them (and the last few opened a while longer); FreeType calls on
// one face are serialised by its lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/text/font.h"

typedef struct _FcPattern FcPattern;
typedef struct _FcCharSet FcCharSet;
typedef struct FT_FaceRec_* FT_Face;

namespace quillary {

class FontFace {
public:
    // The face a fontconfig font pattern names (its file and index), opened once while in use.
    // nullptr when the pattern names no file or FreeType cannot open it. Throws std::bad_alloc only.
    static std::shared_ptr<const FontFace> open(FcPattern* pattern);

    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    std::string file;
    long index = 0;
    std::string postScriptName;
    std::vector<std::string> familyNames;  // never empty: the file name stands in when fontconfig names none
    std::vector<std::string> fullNames;
    FontTraits traits;
    double weight = 80;  // fontconfig's weight scale (80 regular, 200 bold)
    int slant = 0;       // fontconfig's slant (0 roman, 100 italic, 110 oblique)
    int width = 100;     // fontconfig's width (100 normal)
    unsigned unitsPerEm = 0;
    int hheaAscent = 0;
    int hheaDescent = 0;  // as stored: negative below the baseline
    int hheaLineGap = 0;

    bool covers(char32_t scalar) const;
    std::optional<Bytes> table(std::uint32_t tag) const;
    bool hasTable(std::uint32_t tag) const;

private:
    FontFace() = default;

    FT_Face face_ = nullptr;
    FcCharSet* charset_ = nullptr;
    mutable std::mutex mutex_;
};

}  // namespace quillary
