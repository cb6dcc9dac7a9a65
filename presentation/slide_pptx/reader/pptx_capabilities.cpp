/*
 * States what the codec can do with a presentation format and backs every listed feature with
 * entries of an evidence ledger. Two constant tables, one for PPTX and one for PPTM, cite ledger
 * entries by id; building a statement turns the rows of one table into public capabilities and
 * looks up each cited id. The ledger is converted to its public form once, on first use, and later
 * lookups read that same list. A citation that matches no entry shows up only at run time, when a
 * statement holding that row is built, as a std::logic_error.
 */
#include "presentation/slide_pptx/reader/pptx_capabilities.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "presentation/slide_pptx/reader/pptx_fixture_digests.h"

namespace quillary::slides {

namespace {

namespace digest = pptx::fixtureDigest;

// One piece of evidence: a fixture, its digest, a test that uses it and the limits of what that
// test shows. The views own nothing, so the text they refer to must outlive the table;
// pptxCapabilityEvidence() copies it into strings for callers.
struct LedgerEntry {
    // The key that Row::evidence cites. It must be unique, because the lookup stops at the first
    // match and a second entry with the same id would never be reached.
    std::string_view id;
    std::string_view fixture;
    // Taken from the fixtureDigest constants instead of being typed here, so entries that name the
    // same fixture also share one digest.
    std::string_view sha256;
    // Not unique: E05 to E08 name the same test on four fixtures, and E14 and E15 name one test
    // for two different findings.
    std::string_view test;
    // Says what was confirmed and also what was not, so that a reader does not take the evidence
    // for more than it is.
    std::string_view scope;
};

// Shared by E05 to E08, which make the same claim for four different fixtures. It covers saving
// without changes only; claims about edited saves need entries of their own.
constexpr std::string_view kUnchangedSaveScope =
    "指定fixtureの未変更保存が入力全bytesと一致することを確認。編集保存の任意依存は検証しない。";

// The ledger, in its order. E24 to E26 and E43 belong to the ODP codec's ledger.
constexpr std::array<LedgerEntry, 41> kLedger{{
    {"E01", "python-pptx.pptx", digest::pythonPPTX, "independentProducerOracle",
     "python-pptxが生成・再読した期待値と本文、直接フォント、段落、リンクを比較。実効外観は含まない。"},
    {"E02", "strict.pptx", digest::strict, "readContainers",
     "python-pptx由来fixtureの名前空間をStrictへ置換した資料。2枚の順序と本文を確認。Strict "
     "producerや全スキーマの検証ではない。"},
    {"E03", "python-pptx.pptx", digest::pythonPPTX, "geometryImagesGroupsTablesAndNotes",
     "python-pptx生成資料の図形位置・画像・group・表・ノートの直接値を確認。継承外観は含まない。"},
    {"E04", "python-pptx.pptx", digest::pythonPPTX, "opaqueChartIsWarnedAndPreserved",
     "チャートframeが元XMLと警告付きのopaque要素として読まれることを確認。チャートの意味と描画は検証しない。"},
    {"E05", "python-pptx.pptx", digest::pythonPPTX, "noOpIsByteIdentical", kUnchangedSaveScope},
    {"E06", "strict.pptx", digest::strict, "noOpIsByteIdentical", kUnchangedSaveScope},
    {"E07", "macro.pptm", digest::macro, "noOpIsByteIdentical", kUnchangedSaveScope},
    {"E08", "unknown.pptx", digest::unknown, "noOpIsByteIdentical", kUnchangedSaveScope},
    {"E09", "unknown.pptx", digest::unknown, "editTextPreservesOtherPartsAndNamespaces",
     "未知要素を含む資料の本文編集保存で他パーツと名前空間宣言が保たれることを確認。未知要素の意味は解釈しない。"},
    {"E10", "strict.pptx", digest::strict, "strictNamespaceEdit",
     "Strict資料の本文編集保存がStrict語彙のまま再読できることを確認。Transitionalへの変換は行わない。"},
    {"E11", "python-pptx.pptx", digest::pythonPPTX, "frameEditPreservesRichTextAndChart",
     "別要素の位置編集後も書式付き本文とチャートXMLが保たれることを確認。チャート自体の編集は含まない。"},
    {"E12", "macro.pptm", digest::macro, "macrosPreserved",
     "metadata編集後に架空の非実行VBA bytesが一致することと、PPTXへの暗黙変換拒否を確認。実マクロ動作は未検証。"},
    {"E13", "python-pptx.pptx", digest::pythonPPTX, "editedImageRetainsPackage",
     "画像要素の位置編集保存で元media partと関連パーツが保たれることを確認。画像の再符号化は行わない。"},
    {"E14", "python-pptx.pptx", digest::pythonPPTX, "signedPackageOnlyNoOpAllowed",
     "fixtureに架空署名パーツを追加し、未変更全bytes一致を確認。暗号署名のvalidityは未検証。"},
    {"E15", "python-pptx.pptx", digest::pythonPPTX, "signedPackageOnlyNoOpAllowed",
     "fixtureに架空署名パーツを追加し、metadata編集保存の拒否を確認。"},
    {"E16", "python-pptx.pptx", digest::pythonPPTX, "opaqueMutationAndThemeMutationRefused",
     "opaque要素とテーマを変更した保存の拒否を確認。拒否理由の全列挙は検証しない。"},
    {"E17", "fixture.png", digest::png, "createRichPresentation",
     "新規文字・図形・画像・非結合表・ノートを生成してTavrelで再読。画像入力は架空の1pixel "
     "PNG。実アプリ検証の証拠ではない。"},
    {"E18", "python-pptx.pptx", digest::pythonPPTX, "inventoryListsLocatedReferencesAndIdentities",
     "原本XMLとrelationshipの参照位置、要素identityの列挙を確認。非XMLパーツの内部は検査しない。"},
    {"E19", "python-pptx.pptx", digest::pythonPPTX, "savePlanCopiesOriginalAndLocatesPatch",
     "未変更計画のbyte一致とcopy actions、既存要素の位置変更のpatch計画・再読を検査。出力Dataを計画時に生成する。"},
    {"E20", "python-pptx.pptx", digest::pythonPPTX, "duplicatePreservesNotesChartAssetsAndLocalReferences",
     "同文書内の複製でノート・チャート・media・局所参照が新パーツへ写されることを確認。外部参照の取得は行わない。"},
    {"E21", "python-pptx.pptx", digest::pythonPPTX, "importRebasesMasterAssetsAndRequiresSlideLinkMapping",
     "別資料の取り込みでmasterと資産の付け替え、スライドリンク対応表の必須性を確認。異寸法・異profileは対象外。"},
    {"E22", "strict.pptx", digest::strict, "cloneRefusesUnknownConflictingMastersAndProfiles",
     "Strict原本内の複製と、未知・競合masterや異profileの取り込み拒否を確認。Strict新規生成は含まない。"},
    {"E23", "macro.pptm", digest::macro, "macroDuplicatePreservesVBAAndCloneCancellationIsAtomic",
     "架空VBAを持つPPTMの同文書内複製と元VBA圧縮payload保持。マクロの実行・別資料取り込みは行わない。"},
    {"E27", "reading-models.pptx", digest::readingModels, "unitSpacingFieldsAndSourceStyles",
     "単位換算・行間・段落間隔・テキストfield・原本スタイル参照の読取値を確認。継承書式の解決は含まない。"},
    {"E28", "reading-models.pptx", digest::readingModels, "colorGeometryAndOuterShadowProjection",
     "色変換・自由曲線・外側影の読取と投影値を確認。その他の効果は原本保持のみ。"},
    {"E29", "reading-models.pptx", digest::readingModels, "inheritedPartsTablesChartsAndSavedDiagram",
     "layout・masterの継承パーツ、表、チャートcache、保存済みdiagram "
     "drawingの読取を確認。チャートとdiagramの描画は未検証。"},
    {"E30", "reading-models.pptx", digest::readingModels, "fieldAndSpacingEditsKeepRunsAndStrictNamespace",
     "fieldと行間の編集保存でrunと名前空間が保たれることを確認。書式全般の編集は含まない。"},
    {"E31", "reading-models.pptx", digest::readingModels, "projectionPreservesSourceAndRefusesUnsupportedEdits",
     "投影値を変えない保存で原本が保たれ、未対応の変更が拒否されることを確認。拒否対象の網羅は検証しない。"},
    {"E32", "reading-models-strict.pptx", digest::readingModelsStrict, "unitSpacingFieldsAndSourceStyles",
     "Strict名前空間の同等資料で単位換算・間隔・field・原本スタイル参照の読取値を確認。継承書式の解決は含まない。"},
    {"E33", "reading-models-strict.pptx", digest::readingModelsStrict, "colorGeometryAndOuterShadowProjection",
     "Strict名前空間の同等資料で色変換・自由曲線・外側影の読取を確認。その他の効果は原本保持のみ。"},
    {"E34", "reading-models-strict.pptx", digest::readingModelsStrict, "inheritedPartsTablesChartsAndSavedDiagram",
     "Strict名前空間の同等資料で継承パーツ・表・チャートcache・保存済みdiagramの読取を確認。描画は未検証。"},
    {"E35", "reading-models-strict.pptx", digest::readingModelsStrict, "fieldAndSpacingEditsKeepRunsAndStrictNamespace",
     "Strict資料のfieldと行間の編集保存でStrict名前空間が保たれることを確認。Transitionalへの変換は行わない。"},
    {"E36", "reading-models-strict.pptx", digest::readingModelsStrict,
     "projectionPreservesSourceAndRefusesUnsupportedEdits",
     "Strict資料で投影値を変えない保存の原本保持と未対応変更の拒否を確認。拒否対象の網羅は検証しない。"},
    {"E37", "advanced-reading.pptx", digest::advancedReading, "advancedFillsCropAndCellBorders",
     "gradient・pattern・画像塗り、画像crop、表セル罫線の読取値を確認。描画結果との一致は未測定。"},
    {"E38", "advanced-reading.pptx", digest::advancedReading, "transitionsTimingMediaAndComments",
     "遷移・timing木・音声と動画の参照・従来コメントの読取を確認。再生とトリガー評価は行わない。"},
    {"E39", "advanced-reading.pptx", digest::advancedReading,
     "advancedProjectionPreservesUnrelatedEditsAndRefusesMutations",
     "高度な読取値を持つ資料で無関係な編集の保存と、読取専用値の変更拒否を確認。"},
    {"E40", "advanced-reading-strict.pptx", digest::advancedReadingStrict, "advancedFillsCropAndCellBorders",
     "Strict名前空間の同等資料で高度な塗り・画像crop・セル罫線の読取値を確認。描画結果との一致は未測定。"},
    {"E41", "advanced-reading-strict.pptx", digest::advancedReadingStrict, "transitionsTimingMediaAndComments",
     "Strict名前空間の同等資料で遷移・timing・メディア参照・コメントの読取を確認。再生は行わない。"},
    {"E42", "advanced-reading-strict.pptx", digest::advancedReadingStrict,
     "advancedProjectionPreservesUnrelatedEditsAndRefusesMutations",
     "Strict資料で無関係な編集の保存と、読取専用値の変更拒否を確認。"},
    {"E44", "libreoffice-advanced.pptx", digest::libreOfficeAdvanced, "libreOfficeAdvancedOutputReadsProducerValues",
     "LibreOffice "
     "7.4.7.2でadvanced-reading.pptxをPPTX再保存。gradient/pattern/画像塗り/timing/音声/"
     "従来コメントを再読し、未変更bytes一致。元入力との外観一致は未測定。"},
    {"E45", "advanced-reading.pptx", digest::advancedReading, "modernCommentsAndExternalVideoRetainDescriptors",
     "新形式コメントと外部動画参照が記述子として保持されることを確認。返信・解決の意味は解釈しない。"},
}};

// Local short form of the profile for the tables below; rowsOf() translates it to the public
// CapabilityProfile. A third value would need a change there too, since that translation treats
// whatever is not strict as Transitional.
enum class Profile { transitional, strict };

// One claim: how far an operation works for a feature in one profile. The same feature may have
// several rows, but no two rows of a table share feature, profile and operation. Strict rows cite
// only entries made with Strict fixtures, and Transitional rows cite none of those, so evidence is
// not carried over from one profile to the other.
struct Row {
    std::string_view feature;
    Profile profile;
    CapabilityOperation operation;
    // An unsupported row needs evidence as well: the entries cited by such rows are tests showing
    // that the change or the save is refused.
    CapabilityStatus status;
    // Up to three ledger ids, filled from the front. {"E04", "E29"} leaves the third place empty,
    // and rowsOf() skips it. A fourth id does not compile until the array is made larger.
    std::array<std::string_view, 3> evidence;  // unused places are empty
    // Either one of the shared constants below or, for claims made by a single PPTM row, a literal
    // written in the row itself.
    std::string_view notes;
};

using Op = CapabilityOperation;
using St = CapabilityStatus;
// One-letter names keep each table row on one line, where the profile stands in the second column.
constexpr Profile T = Profile::transitional;
constexpr Profile S = Profile::strict;

// Notes shared by the rows made from the same evidence.
constexpr std::string_view kTextRead = "独立生成資料で本文・直接フォント・段落・リンクを読取。継承外観は未解釈。";
constexpr std::string_view kContainerRead = "python-pptx生成資料のパッケージ構造とスライド順を読取。";
constexpr std::string_view kStrictContainerRead = "Strict名前空間の資料を同じ構造で読取。全スキーマの検証ではない。";
constexpr std::string_view kImageRead = "画像の参照・代替テキスト・位置を読取。画像の復号と描画は行わない。";
constexpr std::string_view kTableRead = "表の行列・セル本文・結合を読取。表スタイルの実効外観は未解決。";
// Belongs to the frame that holds a chart, whereas kChartRead covers the values read from the
// chart part. E04 supports rows of both kinds.
constexpr std::string_view kOpaqueChart = "チャートをopaque要素として位置・元XML・警告付きで読取。意味は未解釈。";
constexpr std::string_view kChartRead = "チャートの系列・軸・cacheを読取。再計算と描画は行わない。";
// The note of the IO-008 rows, which are the only ones marked supported. There is one for each
// profile in the PPTX table and one in the PPTM table, so a change of wording reaches both
// formats.
constexpr std::string_view kUnchanged = "未変更保存に限って全bytes一致。編集保存の可否は別に検査する。";
constexpr std::string_view kChartPreserve =
    "未変更保存でチャートパーツを元bytesのまま保持。チャートの書換えは行わない。";
constexpr std::string_view kUnknownPreserve = "未知要素・未知パーツを未変更保存で全bytes保持。意味は解釈しない。";
constexpr std::string_view kTextEdit =
    "文字段落を再構成する本文差替え。未対応書式の書換え警告を返しstrict保存は拒否する。";
constexpr std::string_view kUnknownEdit = "本文編集時に未知要素と名前空間宣言を原本のまま保持する。";
constexpr std::string_view kStrictEdit = "Strict資料の編集保存でStrict語彙を保つ。Transitionalへの変換は行わない。";
// Goes with a preserveOnly edit row: what is edited is another element, and the claim is that the
// chart XML survives that edit.
constexpr std::string_view kChartEdit =
    "別スライドの既知要素を位置変更してもチャートXMLを保持。チャートそのものの編集ではない。";
constexpr std::string_view kImageEdit = "画像要素の位置編集で元画像パーツを保持。画像内容の変更は行わない。";
// The preserve and edit rows of SEC-006 must be read together: a package with signature parts can
// be saved unchanged, while saving it after an edit is refused, as kSignedEdit says.
constexpr std::string_view kSignedPreserve = "署名パーツを含む未変更資料のbytes保持のみ。署名の暗号検証は提供しない。";
constexpr std::string_view kSignedEdit = "署名パーツがある資料の編集保存を拒否する。";
constexpr std::string_view kOpaqueEdit = "元opaque要素の変更保存は拒否する。";
// Used by the three create rows, all of them Transitional. There is no Strict create row, in line
// with kStrictClone, which lists new Strict documents as not supported.
constexpr std::string_view kCreate =
    "新規PPTXの基本直接値を生成。対応する限定モデルの自己再読を検証し、高度機能は含まない。";
constexpr std::string_view kInventory =
    "原本XML/relationshipの参照と未知scopeを列挙。非XML内部・モデル変更後のgraphは未解釈。";
constexpr std::string_view kSavePlan =
    "現行writerを使う事前エンコード計画。source/model/options変更を拒否。遅延file監視・全理由の収集は未実装。";
// Covers two tests in one row: E20 duplicates within a document and E21 imports from another one.
// The Strict counterpart claims only the first of these, hence its separate note.
constexpr std::string_view kClone =
    "同寸法・同profileで原本を複製・取り込み。未知参照、競合notes master、独自table styleの別資料取り込みは拒否。";
constexpr std::string_view kStrictClone =
    "同じStrict原本内の複製のみ確認。異profileの取り込みとStrict新規生成は未対応。";
constexpr std::string_view kModelsText = "単位換算・間隔・fieldと原本スタイル参照を読取。継承書式は未解決。";
constexpr std::string_view kModelsPaint = "色変換・自由曲線・外側影を読取・投影。その他の効果は原本保持のみ。";
// Shared by five Transitional rows resting on E29. CHT-001 is not among them: it cites E29 too,
// but has its own note because it also rests on E04.
constexpr std::string_view kModelsInherited =
    "layout・master・表・チャートcache・保存済みdiagramを読取。描画は未検証。";
constexpr std::string_view kModelsEdit = "field値と行間の編集でrunと名前空間を保持。その他の書式編集は含まない。";
// Used for both profiles, with E31 behind the Transitional rows and E36 behind the Strict ones.
// The wording therefore must not name a profile.
constexpr std::string_view kProjectionRefused =
    "自由曲線・効果・chart cache投影の変更と変換色の書換えを拒否。既存位置編集では原本を維持。";
constexpr std::string_view kStrictModelsText =
    "Strict資料で単位換算・間隔・fieldと原本スタイル参照を読取。継承書式は未解決。";
constexpr std::string_view kStrictModelsPaint =
    "Strict資料で色変換・自由曲線・外側影を読取・投影。その他の効果は原本保持のみ。";
// Serves six rows, one more than the Transitional note, because the Strict CHT-001 read row rests
// on E34 alone and uses this text.
constexpr std::string_view kStrictModelsInherited =
    "Strict資料でlayout・master・表・チャート・保存済みdiagramを読取。描画は未検証。";
constexpr std::string_view kStrictModelsEdit = "Strict資料のfield値と行間の編集でStrict名前空間を保持。";
// For the fill rows only. In the Strict table section a single note, kStrictAdvanced, covers
// fills, crop and cell borders together, since E40 tests them in one go.
constexpr std::string_view kAdvancedFills = "gradient・pattern・画像塗りを読取。描画結果との一致は未測定。";
constexpr std::string_view kCropRead = "画像cropの比率を読取。切り抜き後の画素は生成しない。";
constexpr std::string_view kCellBorders = "表セルの罫線と塗りを読取。表スタイルとの合成は未解決。";
constexpr std::string_view kTiming = "遷移とtiming木を記述として読取。再生・トリガー評価は行わない。";
constexpr std::string_view kMedia = "音声・動画の参照を読取。デコードと再生は行わない。";
constexpr std::string_view kComments = "従来コメントの作者・位置・本文を読取。返信の意味モデルは未提供。";
// Shared by eighteen edit rows, nine for each profile. They mirror the read rows for the advanced
// values, except TBL-004, which is listed for reading only.
constexpr std::string_view kReadOnly = "追加投影は読取専用。変更・新規保存を拒否し、未変更部分は保持。";
constexpr std::string_view kStrictAdvanced = "Strict資料で高度な塗り・crop・セル罫線を読取。描画結果との一致は未測定。";
// One text for animation, media and comment rows, where the Transitional side has three separate
// notes, kTiming, kMedia and kComments.
constexpr std::string_view kStrictTiming =
    "Strict資料で遷移・timing・メディア・コメントを記述として読取。再生は行わない。";
// Goes with the only read row marked preserveOnly: the comment parts are handed out as
// descriptors, with no model of replies or their resolution.
constexpr std::string_view kModernComments =
    "新形式コメントのpart/XML/参照を記述として返す。返信・解決・mentionsの意味モデルは未提供。";

// The claims for PPTX, in the order in which a statement lists them. Keep the array size equal to
// the number of rows: one row too many does not compile, but one too few does and leaves a
// trailing row with an empty feature and no evidence. Together with the PPTM table it cites every
// ledger entry at least once.
constexpr std::array<Row, 100> kPPTXRows{{
    {"TXT-001", T, Op::read, St::partial, {"E01"}, kTextRead},
    {"TXT-003", T, Op::read, St::partial, {"E01"}, kTextRead},
    {"TXT-008", T, Op::read, St::partial, {"E01"}, kTextRead},
    {"PKG-004", T, Op::read, St::partial, {"E01"}, kContainerRead},
    {"PKG-004", S, Op::read, St::partial, {"E02"}, kStrictContainerRead},
    {"IMG-001", T, Op::read, St::partial, {"E03"}, kImageRead},
    {"TBL-001", T, Op::read, St::partial, {"E03"}, kTableRead},
    {"OBJ-011", T, Op::read, St::partial, {"E04"}, kOpaqueChart},
    {"CHT-001", T, Op::read, St::partial, {"E04", "E29"}, kChartRead},
    {"IO-008", T, Op::preserve, St::supported, {"E05"}, kUnchanged},
    {"IO-008", S, Op::preserve, St::supported, {"E06"}, kUnchanged},
    {"CHT-001", T, Op::preserve, St::partial, {"E05"}, kChartPreserve},
    {"OBJ-009", T, Op::preserve, St::partial, {"E08"}, kUnknownPreserve},
    {"TXT-002", T, Op::edit, St::partial, {"E09"}, kTextEdit},
    {"OBJ-009", T, Op::edit, St::partial, {"E09"}, kUnknownEdit},
    {"PKG-004", S, Op::edit, St::partial, {"E10"}, kStrictEdit},
    {"CHT-001", T, Op::edit, St::preserveOnly, {"E11"}, kChartEdit},
    {"IMG-001", T, Op::edit, St::partial, {"E13"}, kImageEdit},
    {"SEC-006", T, Op::preserve, St::partial, {"E14"}, kSignedPreserve},
    {"SEC-006", T, Op::edit, St::unsupported, {"E15"}, kSignedEdit},
    {"OBJ-011", T, Op::edit, St::unsupported, {"E16"}, kOpaqueEdit},
    {"TXT-001", T, Op::create, St::partial, {"E17"}, kCreate},
    {"IMG-001", T, Op::create, St::partial, {"E17"}, kCreate},
    {"TBL-001", T, Op::create, St::partial, {"E17"}, kCreate},
    {"MTA-008", T, Op::inspect, St::partial, {"E18"}, kInventory},
    {"IO-009", T, Op::edit, St::partial, {"E19"}, kSavePlan},
    {"DOC-004", T, Op::edit, St::partial, {"E20", "E21"}, kClone},
    {"DOC-004", S, Op::edit, St::partial, {"E22"}, kStrictClone},
    {"TXT-009", T, Op::read, St::partial, {"E27"}, kModelsText},
    {"TXT-020", T, Op::read, St::partial, {"E27"}, kModelsText},
    {"PNT-002", T, Op::read, St::partial, {"E28"}, kModelsPaint},
    {"GEO-004", T, Op::read, St::partial, {"E28"}, kModelsPaint},
    {"PNT-009", T, Op::read, St::partial, {"E28"}, kModelsPaint},
    {"STY-001", T, Op::read, St::partial, {"E29"}, kModelsInherited},
    {"CHT-004", T, Op::read, St::partial, {"E29"}, kModelsInherited},
    {"CHT-006", T, Op::read, St::partial, {"E29"}, kModelsInherited},
    {"CHT-007", T, Op::read, St::partial, {"E29"}, kModelsInherited},
    {"OBJ-001", T, Op::read, St::partial, {"E29"}, kModelsInherited},
    {"TXT-009", T, Op::edit, St::partial, {"E30"}, kModelsEdit},
    {"TXT-020", T, Op::edit, St::partial, {"E30"}, kModelsEdit},
    {"PNT-002", T, Op::edit, St::unsupported, {"E31"}, kProjectionRefused},
    {"GEO-004", T, Op::edit, St::unsupported, {"E31"}, kProjectionRefused},
    {"PNT-009", T, Op::edit, St::unsupported, {"E31"}, kProjectionRefused},
    {"CHT-004", T, Op::edit, St::unsupported, {"E31"}, kProjectionRefused},
    {"TXT-009", S, Op::read, St::partial, {"E32"}, kStrictModelsText},
    {"TXT-020", S, Op::read, St::partial, {"E32"}, kStrictModelsText},
    {"PNT-002", S, Op::read, St::partial, {"E33"}, kStrictModelsPaint},
    {"GEO-004", S, Op::read, St::partial, {"E33"}, kStrictModelsPaint},
    {"PNT-009", S, Op::read, St::partial, {"E33"}, kStrictModelsPaint},
    {"STY-001", S, Op::read, St::partial, {"E34"}, kStrictModelsInherited},
    {"CHT-001", S, Op::read, St::partial, {"E34"}, kStrictModelsInherited},
    {"CHT-004", S, Op::read, St::partial, {"E34"}, kStrictModelsInherited},
    {"CHT-006", S, Op::read, St::partial, {"E34"}, kStrictModelsInherited},
    {"CHT-007", S, Op::read, St::partial, {"E34"}, kStrictModelsInherited},
    {"OBJ-001", S, Op::read, St::partial, {"E34"}, kStrictModelsInherited},
    {"TXT-009", S, Op::edit, St::partial, {"E35"}, kStrictModelsEdit},
    {"TXT-020", S, Op::edit, St::partial, {"E35"}, kStrictModelsEdit},
    {"PNT-002", S, Op::edit, St::unsupported, {"E36"}, kProjectionRefused},
    {"GEO-004", S, Op::edit, St::unsupported, {"E36"}, kProjectionRefused},
    {"PNT-009", S, Op::edit, St::unsupported, {"E36"}, kProjectionRefused},
    {"CHT-004", S, Op::edit, St::unsupported, {"E36"}, kProjectionRefused},
    {"PNT-004", T, Op::read, St::partial, {"E37", "E44"}, kAdvancedFills},
    {"PNT-005", T, Op::read, St::partial, {"E37", "E44"}, kAdvancedFills},
    {"PNT-006", T, Op::read, St::partial, {"E37", "E44"}, kAdvancedFills},
    {"IMG-003", T, Op::read, St::partial, {"E37"}, kCropRead},
    {"TBL-004", T, Op::read, St::partial, {"E37"}, kCellBorders},
    {"ANI-001", T, Op::read, St::partial, {"E38", "E44"}, kTiming},
    {"ANI-002", T, Op::read, St::partial, {"E38"}, kTiming},
    {"ANI-005", T, Op::read, St::partial, {"E38", "E44"}, kTiming},
    {"MED-001", T, Op::read, St::partial, {"E38", "E44", "E45"}, kMedia},
    {"REV-001", T, Op::read, St::partial, {"E38", "E44"}, kComments},
    {"PNT-004", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"PNT-005", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"PNT-006", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"IMG-003", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"ANI-001", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"ANI-002", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"ANI-005", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"MED-001", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"REV-001", T, Op::edit, St::unsupported, {"E39"}, kReadOnly},
    {"PNT-004", S, Op::read, St::partial, {"E40"}, kStrictAdvanced},
    {"PNT-005", S, Op::read, St::partial, {"E40"}, kStrictAdvanced},
    {"PNT-006", S, Op::read, St::partial, {"E40"}, kStrictAdvanced},
    {"IMG-003", S, Op::read, St::partial, {"E40"}, kStrictAdvanced},
    {"TBL-004", S, Op::read, St::partial, {"E40"}, kStrictAdvanced},
    {"ANI-001", S, Op::read, St::partial, {"E41"}, kStrictTiming},
    {"ANI-002", S, Op::read, St::partial, {"E41"}, kStrictTiming},
    {"ANI-005", S, Op::read, St::partial, {"E41"}, kStrictTiming},
    {"MED-001", S, Op::read, St::partial, {"E41"}, kStrictTiming},
    {"REV-001", S, Op::read, St::partial, {"E41"}, kStrictTiming},
    {"PNT-004", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"PNT-005", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"PNT-006", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"IMG-003", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"ANI-001", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"ANI-002", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"ANI-005", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"MED-001", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"REV-001", S, Op::edit, St::unsupported, {"E42"}, kReadOnly},
    {"REV-002", T, Op::read, St::preserveOnly, {"E45"}, kModernComments},
}};

// The claims for PPTM, all resting on the macro.pptm fixture. PPTX rows are not inherited, so a
// feature missing here is simply not claimed for PPTM, even where the PPTX table lists it.
constexpr std::array<Row, 4> kPPTMRows{{
    {"IO-008", T, Op::preserve, St::supported, {"E07"}, kUnchanged},
    {"SEC-005",
     T,
     Op::edit,
     St::preserveOnly,
     {"E12"},
     "metadata変更時に元VBA bytesを保持。実マクロの解釈・実行・新規生成・除去は提供しない。"},
    {"SEC-005",
     T,
     Op::preserve,
     St::partial,
     {"E07"},
     "架空VBAパーツを未変更で全bytes保持。実マクロの動作を証明しない。"},
    {"DOC-004", T, Op::edit, St::partial, {"E23"}, "同文書内の複製とVBA原本保持。別資料へのマクロ移植は拒否。"},
}};

// The general note, given out for every format. Its statement that new documents are PPTX only has
// to agree with the create entry that pptxCapabilities() sets for the other formats.
constexpr std::string_view kNotes =
    "直接指定の基本要素と部分編集。継承外観・再生は未解釈。未知内容は原本保持、危険編集は拒否。新規作成はPPTXのみ。"
    "詳細は対応台帳を参照。";

// Finds a ledger entry by id with a linear scan, which is enough for 41 entries. The returned
// reference points into the static ledger and stays valid after the call.
const CapabilityEvidence& ledgerEntry(std::string_view id) {
    for (const CapabilityEvidence& entry : pptxCapabilityEvidence())
        if (entry.id == id) return entry;
    // Reached when a table row cites an id the ledger lacks, for example E24, which is not listed
    // here. That is a mistake in the tables and not in a document, hence logic_error and not
    // SlideError.
    throw std::logic_error("no ledger entry " + std::string(id));
}

// Turns a table into public capabilities, one for one and in table order. N is deduced from the
// array, so the same code serves the 100 PPTX rows and the 4 PPTM rows.
template <std::size_t N>
std::vector<FeatureCapability> rowsOf(const std::array<Row, N>& rows) {
    std::vector<FeatureCapability> result;
    result.reserve(N);
    for (const Row& row : rows) {
        FeatureCapability capability;
        capability.feature = FeatureID(std::string(row.feature));
        capability.profile =
            row.profile == Profile::strict ? CapabilityProfile::ooxmlStrict : CapabilityProfile::ooxmlTransitional;
        capability.operation = row.operation;
        capability.status = row.status;
        // Unused places must be skipped: an empty id matches no ledger entry, and the lookup would
        // throw for every row that cites fewer than three.
        for (std::string_view id : row.evidence)
            if (!id.empty()) capability.evidence.push_back(ledgerEntry(id));
        capability.notes = std::string(row.notes);
        result.push_back(std::move(capability));
    }
    return result;
}

}  // namespace

// Builds the list from kLedger inside the initialiser of a function-local static, so concurrent
// first calls wait for one build. Should the build throw, for instance on lack of memory, the
// static stays unset and the next call tries again.
const std::vector<CapabilityEvidence>& pptxCapabilityEvidence() {
    static const std::vector<CapabilityEvidence> ledger = [] {
        std::vector<CapabilityEvidence> entries;
        entries.reserve(kLedger.size());
        for (const LedgerEntry& entry : kLedger)
            entries.push_back(CapabilityEvidence{std::string(entry.id), std::string(entry.fixture),
                                                 std::string(entry.sha256), std::string(entry.test),
                                                 std::string(entry.scope)});
        return entries;
    }();
    return ledger;
}

// Fills the statement from the general to the particular: first one status for each operation,
// then the general note, then the feature rows of the format.
CodecCapabilities pptxCapabilities(PresentationFormat format) {
    CodecCapabilities statement;
    statement.format = format;
    // Coarse answers for the codec as a whole. They can be lower than a single row: preserve is
    // partial here although the IO-008 row is supported, because other preserve rows are partial.
    // No feature row uses convert, render or play.
    statement.operations = {
        {Op::inspect, St::partial},    {Op::read, St::partial},     {Op::create, St::partial},
        {Op::edit, St::partial},       {Op::preserve, St::partial}, {Op::convert, St::unsupported},
        {Op::render, St::unsupported}, {Op::play, St::unsupported},
    };
    // Has to follow the assignment above, which sets create to partial and would otherwise
    // overwrite this. It holds for PPTM and for every other format alike.
    if (format != PresentationFormat::pptx) statement.operations[Op::create] = St::unsupported;
    statement.notes = std::string(kNotes);
    // There is deliberately no final else: a format other than these two leaves with its
    // operations and note set, and with no rows added.
    if (format == PresentationFormat::pptx)
        statement.features = rowsOf(kPPTXRows);
    else if (format == PresentationFormat::pptm)
        statement.features = rowsOf(kPPTMRows);
    return statement;
}

}  // namespace quillary::slides
