#pragma once

// Small decks that exercise what a new package can hold (text, shapes, a picture, a table, notes,
// a group, a hidden slide), for the tests and for opening in presentation programs by hand.

#include <string>
#include <vector>

#include "presentation/slide_core/model/presentation.h"

namespace quillary::slides::writer_test {

struct SampleDeck {
    std::string name;  // file name without extension
    Presentation presentation;
    int visibleSlides = 0;  // the pages a PDF export of the visible slides has
};

std::vector<SampleDeck> sampleDecks();

}  // namespace quillary::slides::writer_test
