#pragma once

// What a cover shows around its face — behind it the card's drop shadow and the page edges, over
// it the spine's shading and the hairline — drawn once per geometry with cairo into textures that
// every cover of that size shares. A grid that scrolls draws many new covers in every frame; a
// shadow node, a page-edge node, a border and a shading each cover most of the cover, and a
// software rasteriser pays for every one of those pixels. So only strips along the face's edges
// are drawn: behind an opaque face four strips, each reaching a pixel past its rounded corners,
// and over it four strips as deep as the shading or the corners. A placeholder's face is the same
// for every book, so its cover is drawn whole, face included, and shown as four strips as deep as
// the shading or the corners around a plain grey inside.

#include <gtk/gtk.h>

#include <vector>

#include "app/widgets/model/cover_drawing.h"

namespace quillary::shell {

struct CoverBackdropStyle {
    bool shadow = false;
    ColorScheme scheme = ColorScheme::light;
    int scale = 1;            // device pixels per point
    bool opaqueFace = false;  // the face hides what lies under it
    // What lies under the cover is the window's own background, whose colour a placeholder's face
    // has: the placeholder's plain inside is left to it.
    bool insideOnBackground = false;
};

enum class CoverLayer {
    underFace,
    overFace,
    // The placeholder's whole cover: the backdrop, the face's grey inside its rounded corners
    // and the overlay (its symbol and title are drawn over it).
    placeholder,
};

// One texture of the backdrop, placed in the cover's coordinates.
struct CoverBackdropPiece {
    GdkTexture* texture = nullptr;  // owned by the cache; none: the placeholder's grey
    graphene_rect_t bounds{};
};

// The pieces of one layer for this layout, in the widget's coordinates (whose origin is on the
// pixel grid). Under the face: the strips around it when it is opaque, else the whole backdrop.
// A placeholder: the strips around its grey inside, and the inside as a piece without a texture
// unless it is left to the background. None when there is neither a shadow nor page edges, and no
// placeholder for a flat cover. Valid until the next call.
const std::vector<CoverBackdropPiece>& coverBackdrop(const CoverLayout& layout, const CoverBackdropStyle& style,
                                                     CoverLayer layer = CoverLayer::underFace);

// Appends coverBackdrop's pieces (a piece without a texture as a colour); false when there were
// none.
bool appendCoverBackdrop(GtkSnapshot* snapshot, const CoverLayout& layout, const CoverBackdropStyle& style,
                         CoverLayer layer = CoverLayer::underFace);

// The cached backdrops (for tests).
std::size_t coverBackdropsCached();

}  // namespace quillary::shell
