# cmake -DINPUT=script.js -DPIECES=folder -DOUTPUT=resource.js -P build_page_script.cmake
# Writes the script with each line "// @include <piece>" replaced by that piece's text; a piece
# that is missing fails the build.
file(READ "${INPUT}" text)
string(REGEX MATCHALL "// @include [A-Za-z0-9_.-]+" includes "${text}")
list(REMOVE_DUPLICATES includes)
foreach(include IN LISTS includes)
  string(REPLACE "// @include " "" piece "${include}")
  if(NOT EXISTS "${PIECES}/${piece}")
    message(FATAL_ERROR "${INPUT}: no piece ${piece}")
  endif()
  file(READ "${PIECES}/${piece}" pieceText)
  string(STRIP "${pieceText}" pieceText)
  string(REPLACE "${include}" "${pieceText}" text "${text}")
endforeach()
file(WRITE "${OUTPUT}.part" "${text}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
