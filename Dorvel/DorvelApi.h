// DORVEL_API marks what libdorvel exports. The library is compiled with hidden
// visibility (and hidden inline functions), so only the declarations carrying
// this mark reach the dynamic symbol table; for a program that includes the
// headers the mark changes nothing.
#pragma once

#define DORVEL_API __attribute__((visibility("default")))
