/*
 * Opens font faces with FreeType from fontconfig patterns, shares them, and answers the queries of
 * Font from them. FontFace::open() looks up the file and index in a map of weak references, and on
 * a miss opens the file and fills in the names, metrics, traits and character set. A short queue
 * of strong references keeps the latest faces open. The map's lock is taken before the library's,
 * never the other way round, and each face's own lock guards its table reads.
 */
#include "platform/text/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <deque>
#include <map>
#include <new>
#include <utility>

#include "platform/text/font_face.h"

namespace quillary {

namespace {

// One FreeType library for the process. Opening and closing faces goes through its lock; each face
// has its own lock for the rest.
std::mutex& libraryMutex() {
    static std::mutex mutex;
    return mutex;
}

FT_Library library() {
    // If the initialiser throws, the static stays unset and the next call tries again.
    static FT_Library instance = [] {
        FT_Library made = nullptr;
        if (FT_Init_FreeType(&made) != 0) throw std::bad_alloc();
        return made;
    }();
    return instance;
}

std::vector<std::string> patternStrings(FcPattern* pattern, const char* object) {
    std::vector<std::string> values;
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i) {
        // The strings belong to the pattern, so they are copied.
        values.emplace_back(reinterpret_cast<const char*>(value));
    }
    return values;
}

using FaceKey = std::pair<std::string, long>;

// Weak, so the map alone keeps no face open; an expired entry stays until the same key is opened
// again.
std::map<FaceKey, std::weak_ptr<const FontFace>>& openFaces() {
    static std::map<FaceKey, std::weak_ptr<const FontFace>> faces;
    return faces;
}

// The faces opened last stay open a while after their last font is gone: a text built again soon
// after (the next slide, the next box) would otherwise open and parse the same files again.
// Never destroyed, so no face is closed while the process exits.
std::deque<std::shared_ptr<const FontFace>>& recentFaces() {
    static auto* faces = new std::deque<std::shared_ptr<const FontFace>>();
    return *faces;
}
constexpr std::size_t recentFaceCount = 24;

std::mutex& openFacesMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// ---- FontFace -----------------------------------------------------------------------------------

std::shared_ptr<const FontFace> FontFace::open(FcPattern* pattern) {
    FcChar8* file = nullptr;
    if (!pattern || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return nullptr;
    int index = 0;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    // Faces of one collection file differ only by index, so the key needs both. A pattern without
    // an index leaves it at 0.
    FaceKey key{reinterpret_cast<const char*>(file), index};

    // Held until the face is registered, so two threads asking for the same face do not open it
    // twice.
    std::lock_guard memo(openFacesMutex());
    auto& faces = openFaces();
    if (auto found = faces.find(key); found != faces.end()) {
        // Fails when the last owner is gone; the face is then opened afresh and replaces the
        // entry.
        if (auto face = found->second.lock()) return face;
    }

    std::shared_ptr<FontFace> face(new FontFace());
    face->file = key.first;
    face->index = key.second;
    {
        std::lock_guard lock(libraryMutex());
        FT_Face opened = nullptr;
        FT_Error error = FT_New_Face(library(), face->file.c_str(), face->index, &opened);
        // Running out of memory throws, while a file FreeType cannot open gives null.
        if (error == FT_Err_Out_Of_Memory) throw std::bad_alloc();
        if (error != 0) return nullptr;
        face->face_ = opened;
    }
    FT_Face ft = face->face_;
    // Only scalable faces have an em in font units; 0 marks the others, and inPoints() then gives
    // 0 for their metrics.
    face->unitsPerEm = FT_IS_SCALABLE(ft) ? ft->units_per_EM : 0;
    // The table belongs to the FreeType face and is null when the font has none, so the values are
    // copied under a check.
    if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA))) {
        face->hheaAscent = hhea->Ascender;
        face->hheaDescent = hhea->Descender;
        face->hheaLineGap = hhea->Line_Gap;
    }
    if (const char* name = FT_Get_Postscript_Name(ft)) face->postScriptName = name;

    face->familyNames = patternStrings(pattern, FC_FAMILY);
    // Keeps the list from being empty, since Font::familyName() takes its front without a check. A
    // file /fonts/a.ttf without a family is named a.ttf.
    if (face->familyNames.empty()) {
        std::size_t slash = face->file.rfind('/');
        face->familyNames.push_back(face->file.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    face->fullNames = patternStrings(pattern, FC_FULLNAME);
    // Falls back on the pattern's name, then on the first family name, so the families must be
    // filled in before this.
    if (face->postScriptName.empty()) {
        auto names = patternStrings(pattern, FC_POSTSCRIPT_NAME);
        face->postScriptName = names.empty() ? face->familyNames.front() : names.front();
    }

    // A variable face without a named instance carries ranges; it counts as regular and roman.
    double weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weight) != FcResultMatch) weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    if (FcPatternGetInteger(pattern, FC_SLANT, 0, &slant) != FcResultMatch) slant = FC_SLANT_ROMAN;
    int width = FC_WIDTH_NORMAL;
    if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &width) != FcResultMatch) width = FC_WIDTH_NORMAL;
    face->weight = weight;
    face->slant = slant;
    face->width = width;
    // Semibold and heavier set the first trait, so medium does not; italic and oblique both set
    // the second.
    face->traits = FontTraits{weight >= FC_WEIGHT_SEMIBOLD, slant != FC_SLANT_ROMAN};

    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) == FcResultMatch && charset) {
        // The character set belongs to the pattern; the copy is this face's own reference,
        // released in the destructor.
        face->charset_ = FcCharSetCopy(charset);
    }

    // Registered only once it is filled in, so a failed open leaves no entry behind.
    faces[key] = face;
    auto& recent = recentFaces();
    recent.push_back(face);
    // Dropping the oldest face can run its destructor, which takes the library lock; that lock
    // must already be released here, as the block above ensures.
    if (recent.size() > recentFaceCount) recent.pop_front();
    return face;
}

FontFace::~FontFace() {
    if (charset_) FcCharSetDestroy(charset_);
    // Null when the file could not be opened. Closing a face changes the library's own list of
    // faces, hence the library lock.
    if (face_) {
        std::lock_guard lock(libraryMutex());
        FT_Done_Face(face_);
    }
}

// A face without a character set covers nothing.
bool FontFace::covers(char32_t scalar) const { return charset_ && FcCharSetHasChar(charset_, scalar); }

std::optional<Bytes> FontFace::table(std::uint32_t tag) const {
    std::lock_guard lock(mutex_);
    FT_ULong length = 0;
    // With no buffer, FreeType reports only the table's length; the second call below fills the
    // bytes.
    if (FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) != 0) return std::nullopt;
    Bytes bytes(length);
    // An empty table skips the second call and comes back as empty bytes, apart from nullopt for a
    // missing one.
    if (length > 0 && FT_Load_Sfnt_Table(face_, tag, 0, bytes.data(), &length) != 0) return std::nullopt;
    return bytes;
}

bool FontFace::hasTable(std::uint32_t tag) const {
    std::lock_guard lock(mutex_);
    FT_ULong length = 0;
    return FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) == 0;
}

// ---- Font ---------------------------------------------------------------------------------------

const std::string& Font::postScriptName() const { return face_->postScriptName; }
const std::string& Font::familyName() const { return face_->familyNames.front(); }
const std::vector<std::string>& Font::familyNames() const { return face_->familyNames; }
const std::string& Font::fullName() const {
    // The function returns a reference, so the empty name needs an object that outlives the call.
    static const std::string none;
    return face_->fullNames.empty() ? none : face_->fullNames.front();
}
const std::vector<std::string>& Font::fullNames() const { return face_->fullNames; }
FontTraits Font::traits() const { return face_->traits; }
unsigned Font::unitsPerEm() const { return face_->unitsPerEm; }

namespace {
// Scales font units to the size: 800 units at 1000 per em and size 12 give 9.6.
double inPoints(int units, unsigned unitsPerEm, double size) {
    return unitsPerEm == 0 ? 0 : static_cast<double>(units) * size / static_cast<double>(unitsPerEm);
}
}  // namespace

double Font::ascent() const { return inPoints(face_->hheaAscent, face_->unitsPerEm, size_); }
// The descender is normally negative, below the baseline, so the sign is turned: -200 units at
// 1000 per em and size 10 give 2.
double Font::descent() const { return -inPoints(face_->hheaDescent, face_->unitsPerEm, size_); }
double Font::lineGap() const { return inPoints(face_->hheaLineGap, face_->unitsPerEm, size_); }
bool Font::covers(char32_t scalar) const { return face_->covers(scalar); }
std::optional<Bytes> Font::table(std::uint32_t tag) const { return face_->table(tag); }
bool Font::hasTable(std::uint32_t tag) const { return face_->hasTable(tag); }
const std::string& Font::file() const { return face_->file; }
long Font::faceIndex() const { return face_->index; }

}  // namespace quillary
