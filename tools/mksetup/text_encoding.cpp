/*
 * Converts text between UTF-8, Windows-1252 and UTF-16, and turns bytes and system error codes
 * into message text. Utf8ToCp1252 and IsValidUtf8 classify lead bytes the same way. Every
 * conversion to UTF-8 goes through AppendUtf8, and WideToUtf8 passes through Utf16ToUtf8.
 */
#include "text_encoding.h"

#include <errno.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/cp1252.h"
#include "platform/utf8.h"

namespace {

void AppendUtf8(std::string& out, uint32_t c) {
    char bytes[4];
    out.append(bytes, static_cast<size_t>(EncodeUtf8(c, bytes)));
}

}  // namespace

bool Utf8ToCp1252(const std::string& utf8, std::string* cp1252) {
    cp1252->clear();
    for (size_t i = 0; i < utf8.size();) {
        uint8_t lead = static_cast<uint8_t>(utf8[i]);
        // Below 0x80 is one byte. 0xC2–0xDF lead two bytes, since 0xC0 and 0xC1 could only give
        // overlong forms. 0xE0–0xEF lead three and 0xF0–0xF4 lead four. Continuation bytes and
        // 0xF5 upward give -1.
        int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                  : lead >= 0xF0 && lead < 0xF5 ? 3 : -1;
        // The sequence must end inside the text: a lone "\xC3" has i = 0 and extra = 1, and 1 >= 1
        // fails it.
        if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) return false;
        // The lead keeps 0x1F of its bits for two-byte forms, 0x0F for three and 0x07 for four.
        uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            uint8_t next = static_cast<uint8_t>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        // E0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
        if (c < kSmallest[extra] || c > 0xFFFF) return false;  // overlong, or beyond the code page anyway
        int byte = Cp1252FromUnicode(static_cast<char16_t>(c));
        if (byte < 0) return false;
        *cp1252 += static_cast<char>(byte);
        i += 1 + extra;
    }
    return true;
}

std::string Cp1252ToUtf8(const std::string& cp1252) {
    std::string out;
    for (char c : cp1252) AppendUtf8(out, Cp1252ToUnicode(static_cast<uint8_t>(c)));
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::basic_string<WideChar> units(text.begin(), text.end());
    std::string out;
    for (size_t at = 0; at < units.size();) AppendUtf8(out, NextCodePoint(units.data(), units.size(), &at));
    return out;
}

std::basic_string<WideChar> WidePath(const std::filesystem::path& path) {
#ifdef _WIN32
    return path.wstring();
#else
    return path.u16string();
#endif
}

std::string WideToUtf8(const WideChar* text) {
    std::u16string units;
    for (; *text; ++text) units += static_cast<char16_t>(*text);
    return Utf16ToUtf8(units);
}

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint8_t lead = static_cast<uint8_t>(text[i]);
        int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                  : lead >= 0xF0 && lead < 0xF5 ? 3 : -1;
        // Only the lead byte and the 10xxxxxx pattern of the bytes after it are checked here, not
        // the decoded value.
        if (extra < 0 || (extra > 0 && i + static_cast<size_t>(extra) >= text.size())) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        i += 1 + static_cast<size_t>(extra);
    }
    return true;
}

std::string ShownBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            // The high nibble comes first, so byte 0xE9 is shown as "\xE9".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string SystemErrorText(int32_t code) {
#ifdef _WIN32
    wchar_t* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    std::string out;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
    // through the cast argument, and LocalFree releases it.
    if (FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) && text) {
        std::basic_string<WideChar> wide(text);
        out = WideToUtf8(wide.c_str());
        LocalFree(text);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    if (!out.empty()) return out;
#else
    // The codes the POSIX backend turns errno values into, back in the
    // system's own words.
    static const struct {
        int32_t code;
        int error;
    } kCodes[] = {{2, ENOENT}, {3, ENOENT}, {5, EACCES}, {4, EMFILE}, {8, ENOMEM}, {19, EROFS}, {1117, EIO},
                  {112, ENOSPC}, {223, EFBIG}, {206, ENAMETOOLONG}, {80, EEXIST}, {183, EEXIST}, {6, EBADF},
                  {87, EINVAL}, {145, ENOTEMPTY}, {267, ENOTDIR}, {32, EBUSY}};
    for (const auto& entry : kCodes)
        if (entry.code == code) return code == 3 ? "No such file or folder on the way" : strerror(entry.error);
#endif
    // Reached for any code not in the table, or one FormatMessage gives no text for.
    return "system error " + std::to_string(code);
}
