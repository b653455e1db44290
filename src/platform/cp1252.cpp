/*
 * Converts between Windows-1252 bytes and UTF-16 using one fixed table for bytes 0x80 to 0x9F;
 * every other byte equals its code unit. The reverse direction steps by code point through
 * NextCodePoint and writes '?' for anything without a byte.
 */
#include "platform/cp1252.h"

#include "platform/utf8.h"

namespace {
// UTF-16 units for bytes 0x80 to 0x9F, indexed by byte - 0x80.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

char16_t Cp1252ToUnicode(uint8_t byte) { return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte; }

int Cp1252FromUnicode(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
    // Linear reverse lookup: for example, 0x20AC matches at i = 0 and gives byte 0x80.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == unit) return 0x80 + i;
    return -1;
}

int Cp1252ToWide(const char* source, int sourceLength, WideChar* destination, int capacity) {
    int count = 0;
    for (; count < sourceLength && count < capacity - 1; ++count)
        destination[count] = static_cast<WideChar>(Cp1252ToUnicode(static_cast<unsigned char>(source[count])));
    return count;
}

int WideToCp1252(const WideChar* source, int sourceLength, char* destination, int capacity) {
    int count = 0;
    // A negative length counts as empty text.
    size_t length = sourceLength > 0 ? static_cast<size_t>(sourceLength) : 0;
    for (size_t at = 0; at < length && count < capacity - 1;) {
        uint32_t c = NextCodePoint(source, length, &at);
        // Code points above 0xFFFF never have a byte, so they also become '?'.
        int byte = c <= 0xFFFF ? Cp1252FromUnicode(static_cast<char16_t>(c)) : -1;
        destination[count++] = static_cast<char>(byte < 0 ? '?' : byte);
    }
    return count;
}
