#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, and when a folder holding
# sources has no rule: a new folder includes nothing until its rule says what it may.
# Each rule names a folder and the folders its files may include from (besides system headers).
# The most specific folder wins. A folder's tests/, fuzz/ and benchmarks/ folders (and the folders
# inside them) follow its rule unless they have one of their own; any other folder needs its own.
set -euo pipefail
cd "$(dirname "$0")/.."

# path prefix : allowed include prefixes, space separated; a prefix written "!x" is refused even
# when a shorter one allows it (and a longer one allows again). The longest rule prefix matching
# a file's path applies.
# The top of slide_core that everything inside it stands on: errors, warnings, diagnostics,
# feature codes, formats, limits and shared bytes.
SC_TOP="presentation/slide_core/slide_error presentation/slide_core/slide_warning presentation/slide_core/slide_diagnostic presentation/slide_core/feature_id presentation/slide_core/presentation_format presentation/slide_core/package_limits presentation/slide_core/shared_bytes"

# The shared parts at the bottom of the application; each uses no other unless its rule says so.
APP_COMMON="app/common/library_folder/ app/common/cloud_sync/ app/common/page_turn/ app/common/automation/"
# What display-free modules of the application may take from the platform: all but the GUI layer
# (its display-free part aside) and the web views.
PLATFORM_NO_DISPLAY="platform/ !platform/ui/ platform/ui/model/ !platform/web_view/"
# The import library and the folders that sort its sources.
DOCUMENT_IMPORT="base/ platform/ core/ presentation/ app/document_import/ app/common/library_folder/ app/common/cloud_sync/ !app/document_import/webkit_pages/"

rules=(
  "base/:base/"
  "base/async/:base/"
  "base/testing/:base/"
  "base/tests/:base/"
  "platform/:base/ platform/"
  "platform/settings/:base/ platform/settings/"
  "platform/secrets/:base/ platform/secrets/"
  "platform/secrets/testing/:base/ platform/secrets/"
  "platform/network/:base/ platform/network/"
  "platform/network/testing/:base/ platform/network/"
  "platform/xml/:base/ platform/xml/"
  "platform/zip/:base/ platform/zip/"
  "platform/js/:base/ platform/js/"
  "platform/property_list/:base/ platform/property_list/"
  "platform/rich_text/:base/ platform/rich_text/"
  "platform/file_access/:base/ platform/file_access/"
  "platform/resources/:base/ platform/resources/"
  "platform/process/:base/ platform/process/"
  "platform/office_preview/:base/ platform/process/ platform/office_preview/"
  "platform/office_preview/testing/:base/ platform/process/ platform/office_preview/"
  "platform/file_types/:base/ platform/file_types/"
  "platform/image/:base/ platform/file_types/ platform/image/"
  "platform/pdf/:base/ platform/file_types/ platform/image/ platform/pdf/"
  "platform/graphics/:base/ platform/graphics/"
  "platform/ocr/:base/ platform/graphics/ platform/ocr/"
  "platform/text/:base/ platform/text/"
  "platform/ui/:base/ platform/ui/"
  "platform/ui/model/:base/ platform/ui/model/"
  "platform/ui/testing/:base/ platform/ui/"
  "platform/web_view/:base/ platform/web_view/"
  "platform/cloud/:base/ platform/cloud/ !platform/cloud/target/"
  "platform/cloud/testing/:base/ platform/cloud/ !platform/cloud/target/"
  "platform/cloud/target/:base/ platform/cloud/"
  "platform/cloud/target/testing/:base/ platform/cloud/"
  "core/formats/:base/ core/formats/"
  "core/sync_state/:base/ core/formats/ core/sync_state/"
  "core/catalog/:base/ core/formats/ core/sync_state/ core/catalog/ !core/catalog/reading/"
  "core/catalog/reading/:base/ core/formats/ core/sync_state/ core/catalog/"
  "core/catalog/tests/:base/ core/formats/ core/sync_state/ core/catalog/"
  "core/catalog_db/:base/ core/formats/ core/sync_state/ core/catalog/ core/catalog_db/"
  "presentation/slide_core/:base/ platform/xml/ platform/zip/ presentation/slide_core/"
  "presentation/slide_core/slide_error:base/ $SC_TOP"
  "presentation/slide_core/slide_warning:base/ $SC_TOP"
  "presentation/slide_core/slide_diagnostic:base/ $SC_TOP"
  "presentation/slide_core/feature_id:base/ $SC_TOP"
  "presentation/slide_core/presentation_format:base/ $SC_TOP"
  "presentation/slide_core/package_limits:base/ $SC_TOP"
  "presentation/slide_core/shared_bytes:base/ $SC_TOP"
  "presentation/slide_core/file_target:base/ $SC_TOP"
  "presentation/slide_core/zip/:base/ platform/zip/ presentation/slide_core/zip/ $SC_TOP"
  "presentation/slide_core/xml/:base/ platform/xml/ presentation/slide_core/xml/ $SC_TOP"
  "presentation/slide_core/model/:base/ presentation/slide_core/model/ presentation/slide_core/zip/ presentation/slide_core/xml/ $SC_TOP"
  "presentation/slide_core/codec/:base/ presentation/slide_core/codec/ presentation/slide_core/opc/ presentation/slide_core/model/ presentation/slide_core/zip/ presentation/slide_core/xml/ $SC_TOP presentation/slide_core/file_target presentation/slide_core/package_format"
  "presentation/slide_core/opc/:base/ presentation/slide_core/opc/ presentation/slide_core/model/ presentation/slide_core/zip/ presentation/slide_core/xml/ $SC_TOP"
  "presentation/presentation_model/:base/ presentation/presentation_model/"
  "presentation/slide_pptx/:base/ presentation/slide_core/ presentation/slide_pptx/"
  "presentation/slide_pptx/reader/:base/ presentation/slide_core/ presentation/slide_pptx/"
  "presentation/slide_pptx/writer/:base/ presentation/slide_core/ presentation/slide_pptx/"
  "presentation/slide_odp/:base/ presentation/slide_core/ presentation/slide_odp/"
  "presentation/presentation_layout/:base/ presentation/slide_core/ presentation/presentation_model/ presentation/slide_pptx/ presentation/slide_odp/ presentation/presentation_layout/"
  "presentation/presentation_rendering/:base/ platform/ presentation/presentation_model/ presentation/presentation_rendering/"
  "presentation/presentation_rendering/canvas/:base/ platform/ presentation/presentation_model/ presentation/presentation_rendering/"
  "presentation/presentation_rendering/tests/corpus_decks_test:base/ platform/ presentation/presentation_model/ presentation/presentation_rendering/ presentation/presentation_layout/layout_engine presentation/slide_core/slide_error"
  "presentation/presentation_rendering/tests/deck_fidelity_test:base/ platform/ presentation/presentation_model/ presentation/presentation_rendering/ presentation/presentation_layout/layout_engine presentation/presentation_layout/slide_facade presentation/slide_core/ presentation/slide_pptx/reader/tests/support/"
  "presentation/presentation_rendering/benchmarks/:base/ platform/ presentation/presentation_model/ presentation/presentation_rendering/ presentation/presentation_layout/layout_engine presentation/slide_core/slide_error"
  "app/common/library_folder/:base/ platform/ core/ app/common/library_folder/"
  "app/common/cloud_sync/:base/ platform/ core/ app/common/library_folder/ app/common/cloud_sync/"
  "app/common/page_turn/:base/ platform/ core/ app/common/page_turn/"
  "app/common/automation/:base/ platform/ core/ app/common/automation/"
  "app/document_import/:$DOCUMENT_IMPORT"
  "app/document_import/document_pages/:$DOCUMENT_IMPORT"
  "app/document_import/import/:$DOCUMENT_IMPORT"
  "app/document_import/layout/:$DOCUMENT_IMPORT"
  "app/document_import/previews/:$DOCUMENT_IMPORT"
  "app/document_import/publication/:$DOCUMENT_IMPORT"
  "app/document_import/webkit_pages/:base/ platform/ core/ presentation/ app/document_import/ app/common/library_folder/ app/common/cloud_sync/"
  "app/document_import/tests/:base/ platform/ core/ presentation/ app/document_import/ app/common/library_folder/ app/common/cloud_sync/"
  "app/document_import/benchmarks/:base/ platform/ core/ presentation/ app/document_import/ app/common/library_folder/ app/common/cloud_sync/"
  "app/library_store/:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/common/library_folder/ app/common/cloud_sync/ app/common/page_turn/"
  "app/cloud_sync/:base/ platform/ core/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/common/library_folder/ app/common/cloud_sync/ app/cloud_sync/ !app/cloud_sync/ui/"
  # The GTK side of the mobile-data confirmation; its window test runs the application itself.
  "app/cloud_sync/ui/:base/ platform/ core/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/common/library_folder/ app/common/cloud_sync/ app/cloud_sync/"
  "app/cloud_sync/ui/tests/:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ $APP_COMMON app/widgets/ app/shell/ app/cloud_sync/"
  # What the rest of the application shares of the reader (the page thumbnail), below page turning.
  "app/reader/common/:base/ platform/ core/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/common/library_folder/ app/common/cloud_sync/ app/reader/common/ !app/reader/common/view/"
  # The thumbnail as a widget, below page turning as well: the reader's strip and the thickness
  # scrubber's bubble draw it.
  "app/reader/common/view/:base/ platform/ core/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/common/library_folder/ app/common/cloud_sync/ app/widgets/ app/reader/common/"
  "app/page_turn/:base/ platform/ core/ app/common/page_turn/ app/page_turn/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/reader/common/"
  "app/web_reader/:base/ platform/ core/ $APP_COMMON app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/page_turn/ app/widgets/ app/web_reader/"
  # The web page services' test drives the off-screen pages over them, as the application entry makes them.
  "app/web_reader/tests/web_page_services_:base/ platform/ core/ $APP_COMMON app/library_store/ app/document_import/ app/page_turn/ app/widgets/ app/web_reader/"
  # The reader's view models and workers stay display-free so their tests run headless; its GTK
  # widgets (widgets/) stand on them.
  "app/reader/:base/ $PLATFORM_NO_DISPLAY core/ presentation/presentation_rendering/text_layout_policy app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/common/ app/page_turn/ app/web_reader/ app/automation/ app/library_views/ app/widgets/model/ app/reader/ !app/reader/widgets/"
  "app/reader/widgets/:base/ platform/ core/ presentation/presentation_rendering/text_layout_policy app/library_store/ app/document_import/ !app/document_import/webkit_pages/ app/common/ app/page_turn/ app/web_reader/ app/automation/ app/library_views/ app/widgets/ app/reader/"
  "app/widgets/model/:base/ $PLATFORM_NO_DISPLAY core/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ $APP_COMMON app/widgets/model/"
  "app/widgets/:base/ platform/ core/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/"
  "app/library_views/model/:base/ $PLATFORM_NO_DISPLAY core/ presentation/presentation_rendering/text_layout_policy app/library_store/ app/document_import/ !app/document_import/webkit_pages/ $APP_COMMON app/widgets/model/ app/library_views/model/ app/shell/listing/model/cover_flow_item.h"
  "app/library_views/:base/ platform/ core/ presentation/presentation_rendering/text_layout_policy app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/library_views/ app/page_turn/ app/shell/listing/model/cover_flow_item.h"
  "app/shell/listing/model/:base/ $PLATFORM_NO_DISPLAY core/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ $APP_COMMON app/widgets/model/ app/shell/listing/model/"
  "app/shell/listing/view/:base/ platform/ core/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/listing/"
  "app/shell/:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/"
  # The menu commands and the book switcher stand on the shell, which reaches them only through its slot.
  "app/automation/:base/ platform/ core/ app/library_store/ app/document_import/ !app/document_import/webkit_pages/ $APP_COMMON app/widgets/ app/shell/ app/web_reader/ app/automation/"
  # The application entry fills the shell's slots with the views of other parts, which the rest of
  # the shell never includes; the shell's tests of the filled slots do as the entry does.
  "app/shell/main:base/ platform/ core/ app/library_store/ $APP_COMMON app/shell/ app/page_turn/ app/library_views/ app/automation/ app/cloud_sync/ app/document_import/ app/web_reader/ app/reader/"
  "app/shell/tests/cloud_sync_app_:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/cloud_sync/ !app/cloud_sync/ui/"
  "app/shell/tests/conflict_review_sync_:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/library_views/ app/cloud_sync/ !app/cloud_sync/ui/"
  "app/shell/tests/reading_settings_:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/page_turn/"
  "app/shell/tests/tag_manager_:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/library_views/"
  "app/shell/tests/book_details_:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/library_views/"
  "app/shell/tests/collection_editor_:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/library_views/"
  "app/shell/tests/cover_flow_:base/ platform/ core/ presentation/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/library_views/"
  "app/shell/tests/reader_input_:base/ platform/ core/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/page_turn/"
  "app/shell/tests/reader_screen_:base/ platform/ core/ app/library_store/ app/document_import/ $APP_COMMON app/widgets/ app/shell/ app/reader/"
  "app/document_import/containers/:base/ platform/ presentation/ app/document_import/containers/ app/document_import/import/import_failure app/document_import/white_space core/catalog/publication_page"
)

sources=()
while IFS= read -r file; do sources+=("$file"); done < <(git ls-files -co --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc')

# Every folder that holds sources has a rule: its own, or that of the folder whose tests/, fuzz/ or
# benchmarks/ folder it lies in.
declare -A ruled=()
for rule in "${rules[@]}"; do
  prefix="${rule%%:*}"
  [[ "$prefix" == */ ]] && ruled["${prefix%/}"]=1
done
unruled=0
while IFS= read -r folder; do
  covered=0
  if [[ -n "${ruled[$folder]:-}" ]]; then
    covered=1
  elif [[ "$folder" =~ ^(.+)/(tests|fuzz|benchmarks)(/.*)?$ ]]; then
    # Inside a tests/, fuzz/ or benchmarks/ folder: that folder's rule, else its module's.
    [[ -n "${ruled[${BASH_REMATCH[1]}/${BASH_REMATCH[2]}]:-}" || -n "${ruled[${BASH_REMATCH[1]}]:-}" ]] && covered=1
  fi
  if ((covered == 0)); then
    echo "no layer rule for $folder/: add one to scripts/check-layers.sh"
    unruled=$((unruled + 1))
  fi
done < <(for file in "${sources[@]}"; do dirname "$file"; done | sort -u)

breaches=0
while IFS= read -r file; do
  best=""
  allowed=""
  for rule in "${rules[@]}"; do
    prefix="${rule%%:*}"
    if [[ "$file" == "$prefix"* && ${#prefix} -gt ${#best} ]]; then
      best="$prefix"
      allowed="${rule#*:}"
    fi
  done
  [[ -z "$best" || ! -f "$file" ]] && continue
  while IFS= read -r included; do
    # Headers beside the file (no folder written) and the file's own header are always fine.
    [[ "$included" != */* || "${included%.*}" == "${file%.*}" ]] && continue
    # Test support is for test programs only: tests/, fuzz/ and benchmarks/ folders and the support itself.
    if [[ ( "$included" == base/testing/* || "$included" == platform/ui/testing/* || "$included" == platform/cloud/testing/* || "$included" == platform/cloud/target/testing/* || "$included" == platform/secrets/testing/* || "$included" == platform/network/testing/* || "$included" == platform/office_preview/testing/* ) && "$file" != */tests/* && "$file" != */fuzz/* && "$file" != */benchmarks/* && "$file" != base/testing/* && "$file" != platform/ui/testing/* && "$file" != platform/cloud/testing/* && "$file" != platform/cloud/target/testing/* && "$file" != platform/secrets/testing/* && "$file" != platform/network/testing/* && "$file" != platform/office_preview/testing/* ]]; then
      echo "layer breach: $file includes $included (test support outside a test)"
      breaches=$((breaches + 1))
      continue
    fi
    # The longest allowed prefix that matches decides: a refusal ("!x") or an allowance.
    ok=0
    longest=0
    for prefix in $allowed; do
      bare="${prefix#!}"
      if [[ "$included" == "$bare"* && ${#bare} -gt $longest ]]; then
        longest=${#bare}
        [[ "$prefix" == !* ]] && ok=0 || ok=1
      fi
    done
    if ((ok == 0)); then
      echo "layer breach: $file includes $included"
      breaches=$((breaches + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(printf '%s\n' "${sources[@]}")

if ((unruled > 0)); then
  echo "$unruled folder(s) without a layer rule"
fi
if ((breaches > 0)); then
  echo "$breaches include(s) reach a higher layer"
fi
((unruled == 0 && breaches == 0)) || exit 1
echo "layers: no include reaches upwards"
