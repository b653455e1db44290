// Windows-1252, the code page of every narrow text the installer reads: the
// names, description and language files that setup files carry (the packer
// writes them in it) and the installer's own string tables. A package is
// made once and installed on every system, so the conversion is this table
// whatever the system's ANSI code page, in every build.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The UTF-16 unit for a byte. The five bytes that the code page leaves
// undefined (81, 8D, 8F, 90, 9D) map to the C1 controls of the same value, as
// Windows maps them.
char16_t Cp1252ToUnicode(uint8_t byte);
// The byte for a UTF-16 unit, or -1 when the code page has none.
int Cp1252FromUnicode(char16_t unit);

// Converts narrow text into at most capacity - 1 UTF-16 units at
// destination, cutting longer text; writes no terminator. Returns the number
// of units written.
int Cp1252ToWide(const char* source, int sourceLength, WideChar* destination, int capacity);
// The reverse: at most capacity - 1 bytes; a character the code page lacks
// (a pair of surrogates counts as one) becomes '?'. Returns the number of
// bytes written.
int WideToCp1252(const WideChar* source, int sourceLength, char* destination, int capacity);
