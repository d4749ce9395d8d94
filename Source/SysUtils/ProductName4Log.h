// The program's name as the log and the version line print it.
#pragma once

// Writes the short invocation name (the last component of the path by which the
// program was started) into buf with "%s" and returns snprintf's result: the
// length of the whole name, also when buf (size bytes) was too small for it.
// A null buf or a size of 0 or less writes nothing.
int ProductName4Log(char* buf, int size);
