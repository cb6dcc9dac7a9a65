#!/usr/bin/env bash
# The layer check run on small trees of its own, each in a temporary folder with a copy of the
# script and its rules: a tree whose folders all have rules passes; a folder without a rule, at
# the top of app/ or inside a ruled module, fails and is named, even when it includes nothing;
# tests/, fuzz/ and benchmarks/ folders follow their module's rule; an include that reaches
# upwards fails. Nothing is written beside the checkout.
set -euo pipefail

script="$(cd "$(dirname "$0")/.." && pwd)/check-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh tree: the script under scripts/, then the given files, each "path" or "path<TAB>included".
tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp "$script" "$work/tree/scripts/check-layers.sh"
  git -C "$work/tree" init -q
  local entry path included
  for entry in "$@"; do
    path="${entry%%$'\t'*}"
    mkdir -p "$work/tree/$(dirname "$path")"
    if [[ "$entry" == *$'\t'* ]]; then
      included="${entry#*$'\t'}"
      printf '#include "%s"\n' "$included" >"$work/tree/$path"
    else
      printf '#pragma once\n' >"$work/tree/$path"
    fi
  done
}

# expect <name> pass|fail [text the output must hold]
expect() {
  local name="$1" outcome="$2" text="${3:-}" output status=0
  output="$(bash "$work/tree/scripts/check-layers.sh" 2>&1)" || status=$?
  if [[ "$outcome" == pass && $status -ne 0 ]] || [[ "$outcome" == fail && $status -eq 0 ]]; then
    echo "FAIL $name: expected the check to $outcome (exit $status):"
    echo "$output"
    failures=$((failures + 1))
    return
  fi
  if [[ -n "$text" && "$output" != *"$text"* ]]; then
    echo "FAIL $name: the output does not hold \"$text\":"
    echo "$output"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

ruled=(
  "base/json.h"
  "core/formats/book_format.h"$'\t'"base/json.h"
  "app/library_store/library_store.cpp"$'\t'"core/formats/book_format.h"
  "app/widgets/model/tag_flow.h"
  "app/shell/listing/model/book_listing.cpp"$'\t'"app/widgets/model/tag_flow.h"
  "app/shell/listing/model/tests/listing_fixture.h"$'\t'"app/library_store/library_store.h"
  "app/library_store/tests/support/recording_cloud_service.h"$'\t'"base/json.h"
  "app/widgets/benchmarks/controls_benchmark.cpp"$'\t'"app/widgets/model/tag_flow.h"
)

tree "${ruled[@]}"
expect "every folder has a rule" pass "no include reaches upwards"

tree "${ruled[@]}" "app/unruled/unruled_view.h"
expect "a new folder at the top of app/" fail "no layer rule for app/unruled/"

tree "${ruled[@]}" "app/unruled/unruled_view.cpp"$'\t'"presentation/slide_core/slide_error.h"
expect "a new folder that includes what no rule lets it" fail "no layer rule for app/unruled/"

tree "${ruled[@]}" "app/widgets/reader_chrome/chrome.h"
expect "a new folder inside a ruled module" fail "no layer rule for app/widgets/reader_chrome/"

tree "${ruled[@]}" "app/common/sharing/share_sheet.h"
expect "a new folder beside the common parts" fail "no layer rule for app/common/sharing/"

tree "${ruled[@]}" "app/shell/listing/model/tests/support/store_double.h"
expect "a folder inside a module's tests/" pass

tree "${ruled[@]}" "core/formats/book_kind.h"$'\t'"app/library_store/library_store.h"
expect "an include that reaches upwards" fail "layer breach: core/formats/book_kind.h includes app/library_store/library_store.h"

tree "${ruled[@]}" "app/shell/listing/model/listing_menus.cpp"$'\t'"app/shell/listing/view/listing_menus.h"
expect "the listing's model includes its view" fail "layer breach"

tree "${ruled[@]}" "app/shell/listing/model/listing_texts.cpp"$'\t'"platform/ui/texts.h"
expect "the listing's model includes the GUI layer" fail "layer breach"

tree "${ruled[@]}" "app/shell/listing/model/listing_texts.cpp"$'\t'"platform/ui/model/texts.h"
expect "the listing's model includes the GUI layer's display-free part" pass

tree "${ruled[@]}" "app/reader/pdf_paper.cpp"$'\t'"app/shell/slots.h"
expect "the reader includes the shell" fail "layer breach: app/reader/pdf_paper.cpp includes app/shell/slots.h"

tree "${ruled[@]}" "app/reader/pdf_paper.cpp"$'\t'"app/document_import/webkit_pages/offscreen_pages.h"
expect "the reader includes the import library's WebKit pages" fail "layer breach"

tree "${ruled[@]}" "app/reader/pdf_paper.cpp"$'\t'"app/library_store/library_store.h" \
  "app/reader/tests/pdf_paper_test.cpp"$'\t'"app/widgets/model/tag_flow.h"
expect "the reader and its tests include the store and the widgets" pass

tree "${ruled[@]}" "app/reader/pdf_scroll_surface.cpp"$'\t'"platform/ui/binding.h"
expect "the reader's view models include the GUI layer" fail "layer breach: app/reader/pdf_scroll_surface.cpp includes platform/ui/binding.h"

tree "${ruled[@]}" "app/reader/pdf_scroll_surface.cpp"$'\t'"app/reader/widgets/page_pdf_view.h"
expect "the reader's view models include its widgets" fail "layer breach"

tree "${ruled[@]}" "app/reader/widgets/page_pdf_view.cpp"$'\t'"platform/ui/binding.h" \
  "app/reader/widgets/page_pdf_view.h"$'\t'"app/reader/pdf_view.h" \
  "app/reader/widgets/tests/page_pdf_view_test.cpp"$'\t'"platform/ui/testing/ui_test_support.h"
expect "the reader's widgets include the GUI layer and the reader" pass

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
