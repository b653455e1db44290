/*
 * Builds the version resource and parses version texts. BuildVersionRecord puts together the fixed
 * part, one string node per non-empty pair, and the translation. Each node comes from Node, which
 * writes the key and padding first and fills in the header lengths last. VersionNumbers reads the
 * dotted numbers a version text begins with.
 */
#include "version_record.h"

#include <stdio.h>

namespace {

void Append16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void Append32(Bytes& out, uint32_t value) {
    Append16(out, value);
    Append16(out, value >> 16);
}
void Pad4(Bytes& out) {
    while (out.size() % 4) out.push_back(0);
}
void AppendText(Bytes& out, const std::u16string& text) {
    for (char16_t unit : text) Append16(out, unit);
    Append16(out, 0);
}

// A node whose value is text (valueUnits > 0 with text) or bytes, and its
// children, each already a whole node.
Bytes Node(const std::u16string& key, uint16_t type, const Bytes& value, uint16_t valueLength,
           const std::vector<Bytes>& children) {
    // The six header bytes start as zeros and are filled in once the node's size is known; byte 5,
    // the type's high byte, stays 0.
    Bytes out(6, 0);
    AppendText(out, key);
    Pad4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        Pad4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    // The length covers the node and its children but not the padding a parent adds after it; it
    // is cut to 16 bits.
    out[0] = static_cast<uint8_t>(out.size()), out[1] = static_cast<uint8_t>(out.size() >> 8);
    out[2] = static_cast<uint8_t>(valueLength), out[3] = static_cast<uint8_t>(valueLength >> 8);
    out[4] = static_cast<uint8_t>(type);
    return out;
}

}  // namespace

Bytes BuildVersionRecord(const VersionRecord& record) {
    // 10.0.19041.1 gives high 0x000A0000 and low 0x4A610001.
    uint32_t high = uint32_t{record.numbers[0]} << 16 | record.numbers[1];
    uint32_t low = uint32_t{record.numbers[2]} << 16 | record.numbers[3];
    Bytes fixed;
    for (uint32_t field : {0xFEEF04BDu, 0x00010000u, high, low, high, low,
                           0x3Fu,       // the flags that are defined
                           0u,          // none set: no debug, pre-release or patched build
                           0x40004u,    // Windows NT, 32/64-bit API
                           1u,          // an application
                           0u, 0u, 0u})  // subtype, date
        Append32(fixed, field);
    std::vector<Bytes> strings;
    for (const auto& pair : record.strings) {
        if (pair.second.empty()) continue;
        Bytes value;
        AppendText(value, pair.second);
        // The value length is in UTF-16 units and counts the closing NUL.
        strings.push_back(Node(pair.first, 1, value, static_cast<uint16_t>(pair.second.size() + 1), {}));
    }
    char table[9];
    // Language 0x0407 gives "040704B0", where 04B0 is code page 1200.
    snprintf(table, sizeof table, "%04X04B0", record.language);
    std::u16string tableKey(table, table + 8);
    Bytes translation;
    Append16(translation, record.language);
    Append16(translation, 1200);
    return Node(u"VS_VERSION_INFO", 0, fixed, static_cast<uint16_t>(fixed.size()),
                {Node(u"StringFileInfo", 1, {}, 0, {Node(tableKey, 1, {}, 0, strings)}),
                 Node(u"VarFileInfo", 1, {}, 0, {Node(u"Translation", 0, translation, 4, {})})});
}

void VersionNumbers(const std::string& text, uint16_t numbers[4]) {
    for (int i = 0; i < 4; ++i) numbers[i] = 0;
    size_t at = 0;
    for (int i = 0; i < 4 && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++i) {
        uint32_t value = 0;
        // The digit loop stops once the value passes 65535, so a long run of digits cannot
        // overflow. "70000" ends the numbers there and leaves that place 0.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= 65535)
            value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
        if (value > 65535) return;
        numbers[i] = static_cast<uint16_t>(value);
        // A dot continues only before a digit: in "4.2 beta" the space after 2 ends the parse.
        if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9')
            ++at;
        else
            return;
    }
}
