// The message log's icons, 16 by 16 pixels in XPM form: information (blue
// disc with an "i"), error (red disc with a cross), warning (amber triangle
// with an exclamation mark). Constant data, usable from any thread.
#pragma once

extern const char* const info_xpm[];
extern const char* const error_xpm[];
extern const char* const warning_xpm[];
