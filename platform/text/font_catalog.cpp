/*
 * Turns each question about fonts into a fontconfig pattern, runs the configuration's rules and
 * then the defaults over it, and opens the face of the matched or sorted result through
 * FontFace::open. The lookups by name, metric equals, interface language and traits search a memo
 * under memoMutex_, let go of the lock while fontconfig works, then lock again to store the
 * answer, an empty one included. Their keys leave out the size, so a hit is re-sized with
 * withSize. preferenceOrder instead keeps the lock throughout and hands cascade a set that the
 * catalog owns. load must have set config_ before a lookup runs.
 */
#include "platform/text/font_catalog.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/text/font_error.h"
#include "platform/text/font_face.h"

namespace quillary {

namespace {

// Drops the one reference the pointer owns. unique_ptr skips the call for null, so a match that
// found nothing needs no special care.
struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPointer = std::unique_ptr<FcPattern, PatternDeleter>;

// Destroying a set also drops its patterns, so a pattern borrowed from it must not be used after
// the set is gone.
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using FontSetPointer = std::unique_ptr<FcFontSet, FontSetDeleter>;

struct ObjectSetDeleter {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};

// A null pattern means memory ran out; throwing here lets callers pass get() on without a check.
PatternPointer newPattern() {
    PatternPointer pattern(FcPatternCreate());
    if (!pattern) throw std::bad_alloc();
    return pattern;
}

// Borrows the string's buffer, so the text must live until the fontconfig call returns. A
// temporary argument does, up to the end of the full expression.
const FcChar8* fcText(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

// The value goes to the end of the object's list with a strong binding, which is the binding
// lookUpMetricCompatible later looks for in the families the rules add.
void addString(FcPattern* pattern, const char* object, const std::string& value) {
    if (!FcPatternAddString(pattern, object, fcText(value))) throw std::bad_alloc();
}

// An empty tag adds no language and leaves the choice to fontconfig's defaults. Tags already
// converted may be passed too, since converting "zh-cn" or "ja-jp" again changes nothing.
void addLanguage(FcPattern* pattern, std::string_view language) {
    std::string tag = fontconfigLanguage(language);
    if (!tag.empty()) addString(pattern, FC_LANG, tag);
}

// Names compared as fontconfig compares family names: ignoring ASCII case and spaces.
std::string foldedName(const std::string& name) {
    // "DejaVu Sans" and "dejavusans" both become "dejavusans". Bytes outside A to Z and the space
    // are kept, so UTF-8 sequences stay whole and hyphens still tell names apart.
    std::string folded;
    for (char c : name) {
        if (c == ' ') continue;
        folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return folded;
}

bool sameName(const std::string& a, const std::string& b) { return foldedName(a) == foldedName(b); }

// Tells a face that was really asked for from a substitute: fontconfig's best match may be a face
// with quite different names.
bool namesFace(const FontFace& face, const std::string& name) {
    auto matches = [&](const std::string& candidate) { return sameName(candidate, name); };
    return std::any_of(face.familyNames.begin(), face.familyNames.end(), matches) ||
           std::any_of(face.fullNames.begin(), face.fullNames.end(), matches) || matches(face.postScriptName);
}

// fontconfig takes UTF-8 only; names from documents are repaired (invalid bytes read as U+FFFD).
std::string repairedName(std::string_view name) {
    std::string repaired;
    // The position follows the length the decoder consumed, not what was appended: one bad byte of
    // the name becomes the three bytes of U+FFFD.
    for (std::size_t position = 0; position < name.size();) {
        auto scalar = utf8::decodeReplacing(name, position);
        utf8::append(repaired, scalar.value);
        position += scalar.length;
    }
    return repaired;
}

}  // namespace

std::string fontconfigLanguage(std::string_view tag) {
    std::string text;
    for (char c : tag) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        text.push_back(c);
    }
    // Runs on the folded text, so "ZH_Hant_HK" has become "zh-hant-hk" and gives "zh-tw": the
    // script decides and the region is dropped. Without a script, "zh" and "zh-hk" pass through as
    // they are. The hyphen in the prefix keeps a longer language code such as "zho" out.
    if (text == "zh" || text.rfind("zh-", 0) == 0) {
        if (text.find("-hans") != std::string::npos) return "zh-cn";
        if (text.find("-hant") != std::string::npos) return "zh-tw";
    }
    return text;
}

// ---- Loading ------------------------------------------------------------------------------------

FontCatalog& FontCatalog::shared() {
    // Reached through a pointer that is not deleted, so the catalog stays valid while other static
    // objects are destroyed at exit. Threads that arrive during the first call wait until the
    // fonts are loaded.
    static FontCatalog* catalog = [] {
        auto* made = new FontCatalog();
        made->load(nullptr);
        return made;
    }();
    return *catalog;
}

FontCatalog::FontCatalog(const std::filesystem::path& configFile) { load(configFile.c_str()); }

// Returns with config_ set and owned by the catalog, or throws. A null path selects the standard
// configuration.
void FontCatalog::load(const char* configFile) {
    if (!configFile) {
        // The standard files, or FONTCONFIG_FILE; fontconfig falls back to an empty configuration.
        config_ = FcInitLoadConfigAndFonts();
        if (!config_) throw std::bad_alloc();
        return;
    }
    config_ = FcConfigCreate();
    if (!config_) throw std::bad_alloc();
    // FcTrue makes a missing file a failure. The fonts are built second because the file says
    // which directories hold them.
    if (!FcConfigParseAndLoad(config_, reinterpret_cast<const FcChar8*>(configFile), FcTrue) ||
        !FcConfigBuildFonts(config_)) {
        // When the constructor throws, the destructor does not run, so the configuration has to be
        // released here.
        FcConfigDestroy(config_);
        config_ = nullptr;
        throw FontError::configurationUnavailable(configFile);
    }
}

FontCatalog::~FontCatalog() {
    // The map holds bare pointers that the catalog owns, so they are freed by hand.
    for (auto& [key, set] : preferenceOrders_) FcFontSetDestroy(set);
    if (config_) FcConfigDestroy(config_);
}

// ---- Lookups ------------------------------------------------------------------------------------

std::optional<Font> FontCatalog::named(std::string_view name, double size) const {
    // Counted before the memo is searched, so repeated names count too.
    ++nameQueries_;
    {
        std::lock_guard lock(memoMutex_);
        // A stored empty optional is a remembered failure; a missing key means the name has not
        // been asked or the memo was cleared.
        if (auto found = namedFaces_.find(std::string(name)); found != namedFaces_.end()) {
            if (!found->second) return std::nullopt;
            return found->second->withSize(size);
        }
    }
    std::optional<Font> font = lookUpNamed(name, size);
    std::lock_guard lock(memoMutex_);
    // Names come from documents: the memo is bounded, starting afresh when full.
    if (namedFaces_.size() >= memoLimit) namedFaces_.clear();
    // Two threads may miss the same name together and both look it up. emplace keeps the entry
    // that came first, and the later thread still returns its own answer.
    namedFaces_.emplace(std::string(name), font);
    return font;
}

// Tries the name as a family, then as a PostScript name, then as a full name, and falls back to
// the substitute from the first try. "DejaVuSans-Bold" is no family, so a substitute that does not
// bear that name is put aside while the listings are searched.
std::optional<Font> FontCatalog::lookUpNamed(std::string_view name, double size) const {
    const std::string requested = repairedName(name);
    PatternPointer pattern = newPattern();
    addString(pattern.get(), FC_FAMILY, requested);
    // The rules must see the pattern as it was asked, so the defaults come after them and fill
    // only what is still unset. Matching expects both steps to have been done.
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPointer match(FcFontMatch(config_, pattern.get(), &result));
    std::shared_ptr<const FontFace> substitute = match ? FontFace::open(match.get()) : nullptr;
    if (substitute && namesFace(*substitute, requested)) return Font(substitute, size);

    // Not a family: perhaps the PostScript or full name of one face.
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                         FC_CHARSET, static_cast<char*>(nullptr)));
    if (!objects) throw std::bad_alloc();
    // Each query holds a single property and skips the substitution step, so the listing contains
    // just the faces that carry the name. Trying the PostScript name first lets it win over
    // another face's full name.
    for (const char* object : {FC_POSTSCRIPT_NAME, FC_FULLNAME}) {
        PatternPointer query = newPattern();
        addString(query.get(), object, requested);
        FontSetPointer listed(FcFontList(config_, query.get(), objects.get()));
        if (!listed) continue;
        // The listing's order is fontconfig's own; take the lowest file and index for a stable answer.
        std::vector<FcPattern*> fonts(listed->fonts, listed->fonts + listed->nfont);
        // Orders by file, then by index for several faces in one file. A failed getter leaves its
        // output alone, so the null and 0 set beforehand stand for a missing value. The strings
        // belong to the patterns and are not freed.
        std::sort(fonts.begin(), fonts.end(), [](FcPattern* a, FcPattern* b) {
            FcChar8* fa = nullptr;
            FcChar8* fb = nullptr;
            FcPatternGetString(a, FC_FILE, 0, &fa);
            FcPatternGetString(b, FC_FILE, 0, &fb);
            int order = FcStrCmp(fa ? fa : fcText(""), fb ? fb : fcText(""));
            if (order != 0) return order < 0;
            int ia = 0;
            int ib = 0;
            FcPatternGetInteger(a, FC_INDEX, 0, &ia);
            FcPatternGetInteger(b, FC_INDEX, 0, &ib);
            return ia < ib;
        });
        for (FcPattern* font : fonts) {
            // The names are tested again because fontconfig's listing has its own comparison. A
            // face that cannot be opened gives way to the next.
            if (auto face = FontFace::open(font); face && namesFace(*face, requested)) return Font(face, size);
        }
    }
    if (substitute) return Font(substitute, size);
    return std::nullopt;
}

std::optional<Font> FontCatalog::metricCompatible(std::string_view name, double size) const {
    // The memo is keyed by the repaired name, so spellings that differ only in their invalid bytes
    // can share an entry.
    const std::string requested = repairedName(name);
    {
        std::lock_guard lock(memoMutex_);
        if (auto found = metricCompatibleFaces_.find(requested); found != metricCompatibleFaces_.end()) {
            if (!found->second) return std::nullopt;
            return found->second->withSize(size);
        }
    }
    std::optional<Font> font = lookUpMetricCompatible(requested, size);
    std::lock_guard lock(memoMutex_);
    if (metricCompatibleFaces_.size() >= memoLimit) metricCompatibleFaces_.clear();
    metricCompatibleFaces_.emplace(requested, font);
    return font;
}

// Reads the equal families out of the substituted pattern, then walks the full order of preference
// for the first face that belongs to one of them. If a rule binds Liberation Sans to "Arial",
// equals holds "Liberation Sans" and a face of Arial itself is passed over.
std::optional<Font> FontCatalog::lookUpMetricCompatible(const std::string& requested, double size) const {
    PatternPointer pattern = newPattern();
    addString(pattern.get(), FC_FAMILY, requested);
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    // The configuration puts the families it holds equal to the name right after it, with the
    // name's own (strong) binding; the first weakly bound family starts the mere fallbacks.
    std::vector<std::string> equals;
    FcValue value;
    FcValueBinding binding;
    // Starts at 1 because addString put the requested name at index 0. The value still belongs to
    // the pattern, hence the copy into a string.
    for (int i = 1; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
        if (binding != FcValueBindingStrong) break;
        if (value.type != FcTypeString) continue;
        std::string family(reinterpret_cast<const char*>(value.u.s));
        if (!sameName(family, requested)) equals.push_back(std::move(family));
    }
    if (equals.empty()) return std::nullopt;
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    FontSetPointer sorted(FcFontSort(config_, pattern.get(), FcFalse, nullptr, &result));
    if (!sorted) return std::nullopt;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* candidate = sorted->fonts[i];
        bool standsIn = false;
        FcChar8* family = nullptr;
        // A face can carry several family names, so each is compared until one fits.
        for (int k = 0; !standsIn && FcPatternGetString(candidate, FC_FAMILY, k, &family) == FcResultMatch; ++k) {
            const std::string text(reinterpret_cast<const char*>(family));
            standsIn =
                std::any_of(equals.begin(), equals.end(), [&](const std::string& e) { return sameName(e, text); });
        }
        if (!standsIn) continue;
        if (auto face = FontFace::open(candidate)) return Font(face, size);
    }
    return std::nullopt;
}

std::optional<Font> FontCatalog::userInterface(std::string_view language, double size) const {
    // The converted tag is the key, so "ja_JP" and "ja-JP" share the entry "ja-jp".
    std::string key = fontconfigLanguage(language);
    {
        std::lock_guard lock(memoMutex_);
        if (auto found = userInterfaceFaces_.find(key); found != userInterfaceFaces_.end()) {
            if (!found->second) return std::nullopt;
            return found->second->withSize(size);
        }
    }
    PatternPointer pattern = newPattern();
    // A generic name that the rules expand into real families. The result's names are therefore
    // not checked, unlike in lookUpNamed.
    addString(pattern.get(), FC_FAMILY, "sans-serif");
    addLanguage(pattern.get(), key);
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPointer match(FcFontMatch(config_, pattern.get(), &result));
    std::optional<Font> font;
    if (auto face = match ? FontFace::open(match.get()) : nullptr) font = Font(face, size);

    std::lock_guard lock(memoMutex_);
    userInterfaceFaces_.emplace(key, font);
    return font;
}

// Holds the lock during the sort as well, so a family and language are sorted once and no second
// set is left without an owner. Entries are not erased before the destructor, which lets the
// caller use the set after the lock is gone. The mutex is not recursive: callers must not hold it.
const FcFontSet* FontCatalog::preferenceOrder(const std::string& family, const std::string& language) const {
    std::lock_guard lock(memoMutex_);
    auto key = std::pair{family, fontconfigLanguage(language)};
    if (auto found = preferenceOrders_.find(key); found != preferenceOrders_.end()) return found->second;
    PatternPointer pattern = newPattern();
    addString(pattern.get(), FC_FAMILY, family);
    addLanguage(pattern.get(), key.second);
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // Trimmed: a face stays only when it shows something the faces before it do not, which keeps
    // the first face for every character.
    FcFontSet* sorted = FcFontSort(config_, pattern.get(), FcTrue, nullptr, &result);
    preferenceOrders_.emplace(key, sorted);
    return sorted;
}

Font FontCatalog::cascade(const Font& base, std::u32string_view scalars, std::string_view language) const {
    // True for an empty text, so cascade then returns the base at once.
    auto coveredBy = [&](auto&& covers) { return std::all_of(scalars.begin(), scalars.end(), covers); };
    if (coveredBy([&](char32_t c) { return base.covers(c); })) return base;
    const FcFontSet* order = preferenceOrder(base.familyName(), std::string(language));
    if (!order) return base;
    for (int i = 0; i < order->nfont; ++i) {
        FcCharSet* charset = nullptr;
        // The character set in the pattern is tested first, so font files that lack a character
        // need not be opened. One face must show all the scalars; they are not shared out among
        // several.
        if (FcPatternGetCharSet(order->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        if (!coveredBy([&](char32_t c) { return FcCharSetHasChar(charset, c) != 0; })) continue;
        if (auto face = FontFace::open(order->fonts[i])) return Font(face, base.size());
    }
    return base;
}

std::optional<Font> FontCatalog::withTraits(const Font& font, FontTraits traits) const {
    const FontFace& face = *font.face();
    // Traits are only added: a bold face asked for italic looks for bold italic.
    const FontTraits target{face.traits.bold || traits.bold, face.traits.italic || traits.italic};
    if (target == face.traits) return font;
    // Keyed by the target and not by the request, so a bold face asked for italic and the same
    // face asked for bold italic share an answer.
    auto key = std::make_tuple(face.file, face.index, target.bold, target.italic);
    {
        std::lock_guard lock(memoMutex_);
        if (auto found = traitFaces_.find(key); found != traitFaces_.end()) {
            if (!found->second) return std::nullopt;
            return found->second->withSize(font.size());
        }
    }
    std::optional<Font> found = lookUpTraits(font, target);
    std::lock_guard lock(memoMutex_);
    if (traitFaces_.size() >= memoLimit) traitFaces_.clear();
    traitFaces_.emplace(key, found);
    return found;
}

std::optional<Font> FontCatalog::lookUpTraits(const Font& font, FontTraits target) const {
    const FontFace& face = *font.face();
    PatternPointer pattern = newPattern();
    addString(pattern.get(), FC_FAMILY, face.familyNames.front());
    // Only a newly added trait gets a standard value; one the face has keeps its exact number. An
    // oblique face (slant 110) made bold is sought with weight 200 and slant 110, not the italic
    // 100.
    double weight = target.bold && !face.traits.bold ? FC_WEIGHT_BOLD : face.weight;
    int slant = target.italic && !face.traits.italic ? FC_SLANT_ITALIC : face.slant;
    if (!FcPatternAddDouble(pattern.get(), FC_WEIGHT, weight) || !FcPatternAddInteger(pattern.get(), FC_SLANT, slant) ||
        !FcPatternAddInteger(pattern.get(), FC_WIDTH, face.width)) {
        throw std::bad_alloc();
    }
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPointer match(FcFontMatch(config_, pattern.get(), &result));
    auto found = match ? FontFace::open(match.get()) : nullptr;
    // The match is merely the nearest face, so it must prove both that it has the traits and,
    // below, that it belongs to the family. Otherwise a regular face or another family's bold
    // could slip through.
    if (!found || !found->traits.contains(target)) return std::nullopt;
    const auto& families = found->familyNames;
    if (std::none_of(families.begin(), families.end(),
                     [&](const std::string& family) { return sameName(family, face.familyNames.front()); })) {
        return std::nullopt;
    }
    return Font(found, font.size());
}

}  // namespace quillary
