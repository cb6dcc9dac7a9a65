/*
 * Connects the ODP reader to the codec interface and states what that reader supports. Each
 * reading method opens the document anew through openDocument with the caller's options, adjusting
 * only whether notes are included, and then asks the resulting ODPDocument for what it needs. The
 * capability statement is separate from reading: its feature rows look up evidence records by
 * identifier in a single static table.
 */
#include "presentation/slide_odp/odp_codec.h"

#include <string>
#include <utility>

namespace quillary::slides {

namespace {

// SHA-256 of the fixtures the evidence names (tests/fixtures/ of this module).
constexpr std::string_view stylesFixtureSHA256 = "83b7f7d89691760d0cc2bf3ca8fcb0c53c86b412adf6a7d32cd80bf81cf60575";
constexpr std::string_view libreOfficeFixtureSHA256 =
    "c399e2df10b76a80afa7c35b27f2b74a92f15e8c68402b2139855f81eb7e7ef8";

// Searches the records in order and returns a reference into the static table, which stays valid
// until the program's static objects are destroyed. An unknown identifier is a programming error,
// hence logic_error rather than SlideError: the rows below name their evidence with literals, so a
// new row needs its record added first.
const CapabilityEvidence& evidence(std::string_view id) {
    for (const CapabilityEvidence& record : odpCapabilityEvidence())
        if (record.id == id) return record;
    throw std::logic_error("unknown ODP evidence record");
}

}  // namespace

const std::vector<CapabilityEvidence>& odpCapabilityEvidence() {
    static const std::vector<CapabilityEvidence> records{
        {"E24", "styles.odp", std::string(stylesFixtureSHA256),
         "odpBasicReadPreservesOriginalAndSeparatesInheritedValues",
         "ODF 1.3架空fixtureのページ寸法、本文・空白・tab・リンク、automatic直接書式、画像bytes、表表示文字、notesを照合。"
         "外観・保存は対象外。"},
        {"E25", "styles.odp", std::string(stylesFixtureSHA256), "odpStylesResolveDirectNamedAutomaticAndMaster",
         "familyとautomatic scopeを分離しdefault/named parent/master/direct propertyの値と出典を照合。"
         "placeholder外観は対象外。"},
        {"E26", "libreoffice.odp", std::string(libreOfficeFixtureSHA256),
         "libreOfficeODPProducerIsReadableWithLocatedWarnings",
         "LibreOffice 26.2.3.2が架空PPTXから生成した2枚のODF 1.4で本文とnotesを照合。"
         "custom geometryはopaqueの表示文字投影。外観は未検証。"},
        {"E43", "styles.odp", std::string(stylesFixtureSHA256),
         "odpTypedCellsKeepLexicalValuesAndFormulaSeparateFromText",
         "架空ODF 1.3にfloat/boolean/式を追加し、字句値と表示文字を分離。数値解釈不可をnilで示す。再計算なし。"},
    };
    return records;
}

std::vector<FeatureCapability> odpFeatureCapabilities(PresentationFormat format) {
    // Rows exist for ODP alone, so a codec built with another format reports an empty feature
    // list.
    if (format != PresentationFormat::odp) return {};
    const std::string basic = "指定ODF 1.3 fixtureで基本値を投影。named/master継承を直接値へ埋めない。書込と外観は未提供。";
    const std::string styles =
        "default/named/automatic/drawing-page masterのpropertyと出典の限定解決。placeholder・外観・編集は対象外。";
    const std::string libreOffice = "LibreOffice生成の指定fixtureで本文・notesを確認。ODF 1.4全要素への対応を意味しない。";
    const std::string cells = "value-type/字句キャッシュ/通貨/原本formulaを表示文字と別に読む。書式・式の評価なし。";
    // Every row claims partial reading only; the arguments vary just the feature, the ODF profile,
    // the evidence and the note. The evidence record is copied into the row, so changing a
    // returned row does not touch the table.
    auto row = [](const char* feature, const CapabilityProfile& profile, std::string_view evidenceID,
                  const std::string& notes) {
        return FeatureCapability{feature, profile, CapabilityOperation::read, CapabilityStatus::partial,
                                 {evidence(evidenceID)}, notes};
    };
    return {
        row("DOC-001", CapabilityProfile::odf13, "E24", basic),
        row("DOC-009", CapabilityProfile::odf13, "E24", basic),
        row("TXT-001", CapabilityProfile::odf13, "E24", basic),
        row("TXT-003", CapabilityProfile::odf13, "E24", basic),
        row("IMG-001", CapabilityProfile::odf13, "E24", basic),
        row("STY-007", CapabilityProfile::odf13, "E25", styles),
        row("STY-008", CapabilityProfile::odf13, "E25", styles),
        row("STY-010", CapabilityProfile::odf13, "E25", styles),
        row("TXT-001", CapabilityProfile::odf14, "E26", libreOffice),
        row("DOC-009", CapabilityProfile::odf14, "E26", libreOffice),
        row("TBL-002", CapabilityProfile::odf13, "E43", cells),
        row("TBL-010", CapabilityProfile::odf13, "E43", cells),
    };
}

// The operation list is fixed and does not depend on format_; only the format field and the
// feature rows follow it.
CodecCapabilities ODPCodec::capabilities() const {
    CodecCapabilities capabilities;
    capabilities.format = format_;
    capabilities.operations = {
        {CapabilityOperation::inspect, CapabilityStatus::partial},
        {CapabilityOperation::read, CapabilityStatus::partial},
        {CapabilityOperation::create, CapabilityStatus::unsupported},
        {CapabilityOperation::edit, CapabilityStatus::unsupported},
        {CapabilityOperation::preserve, CapabilityStatus::preserveOnly},
        {CapabilityOperation::convert, CapabilityStatus::unsupported},
        {CapabilityOperation::render, CapabilityStatus::unsupported},
        {CapabilityOperation::play, CapabilityStatus::unsupported},
    };
    capabilities.notes = "ODF 1.2/1.3/1.4 ZIPの基本読取。原本保持、書込は未提供。書式索引の限定解決を別途返す。";
    capabilities.features = odpFeatureCapabilities(format_);
    return capabilities;
}

// The opened document is a temporary. The presentation can outlive it because readPresentation
// attaches the data and the archive to the result.
ReadResult ODPCodec::read(const SharedBytes& data, const ReadOptions& options) const {
    return openDocument(data, options).readPresentation();
}

PresentationSummary ODPCodec::summary(const SharedBytes& data, const ReadOptions& options) const {
    // The caller's options are const, so the notes setting is changed in a copy. The summary is
    // built while the document is opened, so no page goes through the page parser here.
    ReadOptions withoutNotes = options;
    withoutNotes.includeNotes = false;
    return openDocument(data, withoutNotes).summary();
}

WriteResult ODPCodec::write(const Presentation&, const WriteOptions&) const {
    throw SlideError::unsafeEdit("ODP codecは読取専用です。ODP保存・変換は未提供です");
}

std::shared_ptr<const PresentationSlideSource> ODPCodec::openSlideSource(const SharedBytes& data,
                                                                         const ReadOptions& options) const {
    // The document keeps its own data, options and page texts, so slides can be read later without
    // the arguments of this call.
    return std::make_shared<const ODPDocument>(openDocument(data, options));
}

ODPStyleIndex ODPCodec::readStyleIndex(const SharedBytes& data, const ReadOptions& options) const {
    // Notes are switched on whatever the caller asked for, because the style index is built from
    // these options during opening; the limits stay the caller's.
    ReadOptions withNotes = options;
    withNotes.includeNotes = true;
    return openDocument(data, withNotes).styles();
}

Codec odpCodec() {
    // The static is initialised once, even when several threads make the first call, so all copies
    // come from the same registration.
    static const Codec registration = makeCodec<ODPCodec>(PresentationFormat::odp);
    return registration;
}

}  // namespace quillary::slides
