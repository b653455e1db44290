/*
 * Tests whether a name can be written to disk as given and, when it cannot, rewrites it in place
 * so that it can. CheckName runs its tests in a fixed order and reports the first problem found.
 * MakeSafeName reuses the public device, short-name and installer-name tests. It first replaces
 * forbidden characters and trailing dots, then handles those three cases on what remains.
 */
#include "support/name_rule.h"

#include "support/ascii.h"

namespace {

bool IsForbidden(WideChar c) {
    // Covers 0x01-0x1F; a zero inside the given length is caught by CheckName itself.
    if (c >= 1 && c < 0x20) return true;
    switch (c) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*': return true;
    }
    return false;
}

bool IsSuperscriptDigit(WideChar c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; }

// Upper-cases the text and needs the exact length of word, so "CONS" does not match "CON".
bool SameAscii(const WideChar* text, int length, const char* word) {
    int i = 0;
    for (; i < length && word[i]; ++i)
        if (UpperAscii(text[i]) != static_cast<WideChar>(word[i])) return false;
    return i == length && word[i] == 0;
}

}  // namespace

bool IsDeviceName(const WideChar* name, int length) {
    int stem = 0;
    while (stem < length && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (SameAscii(name, stem, device)) return true;
    // Only a four-character stem can be COM or LPT with one digit: "com1.txt" and "LPT9" match,
    // while "COM10" does not.
    if (stem != 4) return false;
    if (!SameAscii(name, 3, "COM") && !SameAscii(name, 3, "LPT")) return false;
    WideChar digit = name[3];
    return (digit >= '0' && digit <= '9') || IsSuperscriptDigit(digit);
}

bool IsShortNameForm(const WideChar* name, int length) {
    int dot = 0;
    while (dot < length && name[dot] != '.') ++dot;
    // Example "LONGNA~1.DLL": the base has 8 characters and the extension 3, one digit is found,
    // and the character before it is '~', so the form matches.
    if (dot > 8 || (dot < length && length - dot - 1 > 3)) return false;
    for (int i = dot + 1; i < length; ++i)
        if (name[i] == '.') return false;
    int digits = 0;
    while (digits < dot && name[dot - 1 - digits] >= '0' && name[dot - 1 - digits] <= '9') ++digits;
    return digits >= 1 && digits <= 6 && digits < dot && name[dot - 1 - digits] == '~';
}

NameProblem CheckName(const WideChar* name, int length) {
    if (length <= 0) return NAME_EMPTY;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return NAME_DOTS;
    for (int i = 0; i < length; ++i)
        if (name[i] == 0 || IsForbidden(name[i])) return NAME_FORBIDDEN_CHARACTER;
    // Trailing dots and spaces are reported before the device test, so "CON." gets this problem
    // rather than NAME_DEVICE.
    if (name[length - 1] == '.' || name[length - 1] == ' ') return NAME_TRAILING_DOT_OR_SPACE;
    if (IsDeviceName(name, length)) return NAME_DEVICE;
    if (IsShortNameForm(name, length)) return NAME_SHORT_NAME_ALIAS;
    if (IsSetupOwnName(name, length)) return NAME_SETUP_OWN;
    return NAME_OK;
}

bool IsSetupOwnName(const WideChar* name, int length) {
    // The length first: the name need not be terminated.
    return length >= 8 && StartsWithIgnoringCase(name, "~nvsetup");
}

void MakeSafeName(WideChar* text, int capacity) {
    if (capacity < 1) return;
    // Recorded before any change, so a text made only of dots and spaces can still become "_"
    // below.
    bool hadText = text[0] != 0;
    int length = 0;
    while (length < capacity - 1 && text[length]) {
        if (IsForbidden(text[length])) text[length] = '_';
        ++length;
    }
    text[length] = 0;
    while (length > 0 && (text[length - 1] == '.' || text[length - 1] == ' ')) text[--length] = 0;
    if (length == 0) {
        // Only dots and spaces ("." and ".." among them): a name that would
        // vanish, and with it the folder it was meant to make.
        if (hadText && capacity >= 2) {
            text[0] = '_';
            text[1] = 0;
        }
        return;
    }
    // Every '~' is replaced, not only the one before the digits: "NVTOOL~1" becomes "NVTOOL_1".
    if (IsShortNameForm(text, length)) {
        for (int i = 0; i < length; ++i)
            if (text[i] == '~') text[i] = '_';
    }
    if (IsSetupOwnName(text, length)) text[0] = '_';
    if (!IsDeviceName(text, length)) return;
    // The '_' goes right behind the device's name, before any extension, so
    // that "CON.txt" becomes "CON_.txt"; in a full buffer the device's last
    // letter becomes the '_'.
    int stem = 0;
    while (stem < length && text[stem] != '.' && text[stem] != ' ') ++stem;
    // The shift needs a slot for the added '_': "CON.txt" has length 7 and needs capacity 9 to
    // become "CON_.txt".
    if (length + 1 >= capacity) {
        text[stem - 1] = '_';  // no room: "CON" becomes "CO_"
        return;
    }
    // Moves the extension and anything after the stem one place right, opening the gap at stem.
    for (int i = length; i > stem; --i) text[i] = text[i - 1];
    text[stem] = '_';
    text[length + 1] = 0;
}
