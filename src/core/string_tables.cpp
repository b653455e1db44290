/*
 * Unpacks the build's packed texts once into static storage and builds one table per language
 * whose entries point into it. It picks the active table from the interface language and looks
 * texts up by id, filling in inserts. StringTables must run before any lookup, and
 * SelectUiLanguage needs gInstallerState to exist already.
 */
#include "core/string_tables.h"

#include "core/installer_state.h"
#include "payload/payload_container.h"
#include "support/ascii.h"
#include "support/bounded_text.h"

#include "core/packed_texts.inc"

namespace {

constexpr int LANGUAGE_COUNT = 3;
const char LANGUAGE_CODES[LANGUAGE_COUNT][3] = {"US", "DE", "IT"};

// Unpacked once, then only read. Zero-filled storage: it costs the stub no
// file bytes.
char gTexts[UNPACKED_TEXTS_SIZE];
// One header, the packed texts, and one spare entry that stays zero-filled, so it is the
// terminator with id 0 and no text; if unpacking fails, entry 1 is already that terminator.
StringTable gTables[LANGUAGE_COUNT][PACKED_TEXT_COUNT + 2];
// The spare last slot stays null and ends the list.
const StringTable* gTableList[LANGUAGE_COUNT + 1];

}  // namespace

const StringTable* const* StringTables() {
    // A filled first slot marks the tables as already built.
    if (gTableList[0]) return gTableList;
    // The texts are the build's own and were checked when it packed them;
    // should they not unpack, every table is a header alone and every text
    // is empty, which is still no crash.
    bool unpacked = UnpackLzma(PACKED_TEXTS, sizeof PACKED_TEXTS, reinterpret_cast<uint8_t*>(gTexts),
                               UNPACKED_TEXTS_SIZE);
    // A single cursor runs on across all languages, so the unpacked texts lie language after
    // language, in the order of LANGUAGE_CODES.
    const char* text = gTexts;
    for (int language = 0; language < LANGUAGE_COUNT; ++language) {
        StringTable* table = gTables[language];
        table[0] = {STRING_ENCODING_NARROW, LANGUAGE_CODES[language]};
        for (int i = 0; unpacked && i < PACKED_TEXT_COUNT; ++i) {
            table[i + 1] = {PACKED_TEXT_IDS[i], text};
            // Each text ends in a terminator, and this loop steps just past it to the start of the
            // next text.
            while (*text++) {}
        }
        gTableList[language] = table;
    }
    return gTableList;
}

const int16_t DIALOG_TEXT_IDS[] = {STRING_TITLE, 99, 2, 1031, 1041, 1042, 1043, 0};

void LanguageCodeForLangId(uint16_t langId, char* code) {
    const char* chosen = "US";
    switch (langId) {
        // The German and Italian regional ids map to one code each; any other id, such as 0x0409,
        // stays "US".
        case 0x0407: case 0x0807: case 0x0C07: case 0x1007: case 0x1407: chosen = "DE"; break;
        case 0x0410: case 0x0810: chosen = "IT"; break;
    }
    code[0] = chosen[0];
    code[1] = chosen[1];
    code[2] = 0;
}

void DetectSystemLanguage(char* code) { LanguageCodeForLangId(SystemDefaultLangId(), code); }

void SelectUiLanguage() {
    InstallerState* state = gInstallerState;
    const StringTable* const* tables = StringTables();
    // This is the English default, kept when no table's code matches.
    state->strings = tables[0];
    if (state->uiLanguage[0] == 0) DetectSystemLanguage(state->uiLanguage);
    for (int i = 0; tables[i]; ++i) {
        if (EqualsIgnoringCase(static_cast<const char*>(tables[i]->text), state->uiLanguage)) {
            state->strings = tables[i];
            return;
        }
    }
}

void LookupString(const StringTable* table, int id, WideChar* out, int capacity) {
    if (capacity > 0) out[0] = 0;
    if (!table) return;
    if (capacity > 0) --capacity;  // one place kept for a final terminator
    const StringTable* entry = table + 1;
    while (entry->id != 0 && entry->id != id) ++entry;
    // An unknown id stops at the terminator, whose text is null, and out stays empty.
    if (!entry->text || capacity < 1) return;
    if (table->id == STRING_ENCODING_WIDE)
        CopyBounded(static_cast<const WideChar*>(entry->text), out, capacity);
    else
        ToWide(static_cast<const char*>(entry->text), out, capacity);
    // The reduced capacity is used here, so with 510 the terminator lands at out[509], inside the
    // buffer.
    out[capacity] = 0;
    ExpandTabEscapes(out);
}

void LookupStringWith(const StringTable* table, int id, const WideChar* insert, WideChar* out, int capacity,
                      const WideChar* second) {
    WideChar pattern[512];
    LookupString(table, id, pattern, 512);
    if (capacity < 1) return;
    out[0] = 0;
    int length = 0;
    // Stopping at capacity - 1 keeps a place for the terminator written after the loop.
    for (int i = 0; pattern[i] && length < capacity - 1; ++i) {
        WideChar next = pattern[i + 1];
        // A '%' before any other character is copied as it is. For example, the pattern "Close %s"
        // with the insert "Nvp" gives "Close Nvp".
        if (pattern[i] == '%' && (next == 's' || next == '1' || next == '2')) {
            const WideChar* text = next == '2' ? second : insert;
            // A null insert or second adds nothing.
            for (const WideChar* c = text; c && *c && length < capacity - 1; ++c) out[length++] = *c;
            ++i;
            continue;
        }
        out[length++] = pattern[i];
    }
    out[length] = 0;
}
