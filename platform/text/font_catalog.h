#pragma once

// Finding fonts through fontconfig. A catalog holds one fontconfig configuration, loaded with its
// fonts when the catalog is made and only read afterwards, so one catalog serves several threads at
// once. Names from documents go into fontconfig patterns as plain strings, never through its name
// parser: "Arial:weight=200" asks for a family of that name and finds nothing of that name.
//
// Every lookup answers nullopt when fontconfig knows no face at all; callers then leave their text
// undrawn.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/text/font.h"

typedef struct _FcConfig FcConfig;
typedef struct _FcFontSet FcFontSet;

namespace quillary {

class FontCatalog {
public:
    // The process's catalog over the standard configuration (or the file FONTCONFIG_FILE names),
    // loaded on first use.
    static FontCatalog& shared();

    // A catalog over one configuration file and the fonts it lists. Fails with
    // FontError::configurationUnavailable when the file cannot be read or its fonts cannot be loaded.
    explicit FontCatalog(const std::filesystem::path& configFile);
    ~FontCatalog();
    FontCatalog(const FontCatalog&) = delete;
    FontCatalog& operator=(const FontCatalog&) = delete;

    // The face fontconfig gives for a family name: the family itself, else a face whose PostScript
    // or full name it is, else fontconfig's substitute for an unknown name (some other face, which
    // the caller may refuse by comparing names).
    std::optional<Font> named(std::string_view name, double size) const;

    // The face that stands in for a family the machine lacks: fontconfig's configuration binds
    // metric-compatible families to a name as its equals (Liberation Sans to Arial, Carlito to
    // Calibri, Caladea to Cambria), and the answer is the first face, in fontconfig's order of
    // preference for the name, of one of those families. Faces of the name itself do not count;
    // nullopt when the configuration binds none or none of them is installed.
    std::optional<Font> metricCompatible(std::string_view name, double size) const;

    // The user-interface font for a language tag such as "ja", "en" or "zh-Hans": "sans-serif" for
    // that language (no language: the locale's). Empty language asks for none.
    std::optional<Font> userInterface(std::string_view language, double size) const;

    // The font that shows every one of `scalars`, starting from `base`: `base` itself when it covers
    // them, else the first face covering them in fontconfig's order of preference for base's family
    // and the language, else `base`.
    Font cascade(const Font& base, std::u32string_view scalars, std::string_view language) const;

    // The face of the same family with `traits` added to the font's own, at the same size; nullopt
    // when the family has no such face (nothing is synthesised).
    std::optional<Font> withTraits(const Font& font, FontTraits traits) const;

    // The configuration itself, for the text layout's pango font map, which must read the same.
    FcConfig* configuration() const { return config_; }

    // How many times `named` has been asked, for tests of the callers' caches.
    std::uint64_t nameQueryCount() const { return nameQueries_.load(); }

private:
    FontCatalog() = default;
    void load(const char* configFile);
    const FcFontSet* preferenceOrder(const std::string& family, const std::string& language) const;
    std::optional<Font> lookUpNamed(std::string_view name, double size) const;
    std::optional<Font> lookUpMetricCompatible(const std::string& name, double size) const;
    std::optional<Font> lookUpTraits(const Font& font, FontTraits target) const;

    static constexpr std::size_t memoLimit = 4096;

    FcConfig* config_ = nullptr;
    mutable std::atomic<std::uint64_t> nameQueries_{0};
    // Answers that depend only on the configuration, kept for the catalog's life (the answers by
    // name and by traits up to memoLimit each).
    mutable std::mutex memoMutex_;
    mutable std::map<std::string, std::optional<Font>> userInterfaceFaces_;
    mutable std::map<std::pair<std::string, std::string>, FcFontSet*> preferenceOrders_;
    mutable std::map<std::string, std::optional<Font>> namedFaces_;
    mutable std::map<std::string, std::optional<Font>> metricCompatibleFaces_;
    mutable std::map<std::tuple<std::string, long, bool, bool>, std::optional<Font>> traitFaces_;
};

// A language tag as fontconfig names languages: lower case, "zh-Hans" as "zh-cn", "zh-Hant" as
// "zh-tw", underscores as hyphens.
std::string fontconfigLanguage(std::string_view tag);

}  // namespace quillary
