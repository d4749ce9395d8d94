/*
 * Holds the log's pictures as XPM text, from which MyMessages builds its bitmaps. In each array
 * the first string gives width, height, number of colours and characters per pixel; four colour
 * lines and sixteen pixel rows follow. The include is needed for linkage: a const array at
 * namespace scope is local to its file unless an earlier extern declaration, as in the header,
 * says otherwise.
 */
#include "Ostrevin/Windows/MessageIcons.h"

// Drawn for the message log; each letter is one pixel, a blank is clear.
// The pictures keep one row a line.
// clang-format off
const char* const info_xpm[] = {
    "16 16 4 1",
    "  c None",
    "b c #1E5AD2",
    "o c #0A2E78",
    "w c #FFFFFF",
    "     oooooo     ",
    "   oobbbbbboo   ",
    "  obbbbwwbbbbo  ",
    " obbbbbwwbbbbbo ",
    " obbbbbbbbbbbbo ",
    "obbbbbwwwbbbbbbo",
    "obbbbbbwwbbbbbbo",
    "obbbbbbwwbbbbbbo",
    "obbbbbbwwbbbbbbo",
    "obbbbbbwwbbbbbbo",
    "obbbbbbwwbbbbbbo",
    " obbbbbwwbbbbbo ",
    " obbbbwwwwbbbbo ",
    "  obbbbbbbbbbo  ",
    "   oobbbbbboo   ",
    "     oooooo     "
};

// An edited row must stay 16 characters long, and an added colour needs its own line and a 5 in
// place of the 4.
const char* const error_xpm[] = {
    "16 16 4 1",
    "  c None",
    "r c #D72020",
    "o c #7A0A0A",
    "w c #FFFFFF",
    "     oooooo     ",
    "   oorrrrrroo   ",
    "  orrrrrrrrrro  ",
    " orrrrrrrrrrrro ",
    " orrwwrrrrwwrro ",
    "orrrwwwrrwwwrrro",
    "orrrrwwwwwwrrrro",
    "orrrrrwwwwrrrrro",
    "orrrrrwwwwrrrrro",
    "orrrrwwwwwwrrrro",
    "orrrwwwrrwwwrrro",
    " orrwwrrrrwwrro ",
    " orrrrrrrrrrrro ",
    "  orrrrrrrrrro  ",
    "   oorrrrrroo   ",
    "     oooooo     "
};

const char* const warning_xpm[] = {
    "16 16 4 1",
    "  c None",
    "y c #FFC21A",
    "o c #8A5A00",
    "k c #000000",
    "       oo       ",
    "      oyyo      ",
    "      oyyo      ",
    "     oykkyo     ",
    "     oykkyo     ",
    "    oyykkyyo    ",
    "    oyykkyyo    ",
    "   oyyykkyyyo   ",
    "   oyyykkyyyo   ",
    "  oyyyyyyyyyyo  ",
    "  oyyyykkyyyyo  ",
    " oyyyyykkyyyyyo ",
    " oyyyyyyyyyyyyo ",
    "oyyyyyyyyyyyyyyo",
    "oooooooooooooooo",
    "                "
};
// clang-format on
