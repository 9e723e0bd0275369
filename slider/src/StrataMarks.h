// The mark bitmaps of the frame slider, drawn in code as the module's bitmap resources.
#pragma once

#include <QImage>

namespace strata {

enum MarkResource {
    IDB_SUBBEG = 206,  // sub-range begin marker, 8 x 16
    IDB_SUBEND = 208,  // sub-range end marker, 8 x 16
    IDB_TRIGGER = 138, // trigger mark, 2 x 16
    IDB_EVENT = 209,   // event mark, 2 x 16
    IDB_BLOCK = 210,   // block mark, 2 x 8
};

// The bitmap of a resource id; a null image for an unknown id (drawn as a red rectangle).
QImage LoadMarkBitmap(int id);

} // namespace strata
