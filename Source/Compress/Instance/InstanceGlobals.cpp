// The instance room's global. Its constructor only sets defaults, so nothing
// here runs engine code before main.

#include "Compress/Instance/DVInPlaceLogHandler.h"

// Opens nothing until init is called; the revert program never calls it.
DVInPlaceLogHandler gl_DVInPlaceLogHandler;
