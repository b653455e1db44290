// UTF-8 on the command line and in file names, Windows-1252 in the archive.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"

// Strict conversion: false when the text is no valid UTF-8 or holds a
// character that Windows-1252 cannot represent.
bool Utf8ToCp1252(const std::string& utf8, std::string* cp1252);
std::string Cp1252ToUtf8(const std::string& cp1252);
// Whether bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& text);
// Bytes for a message: ASCII as it is, every other byte as \xNN, so that a
// name that is no UTF-8 can still be named.
std::string ShownBytes(const std::string& bytes);
// The text for a Windows error code as the platform layer reports them, in
// this system's words (strerror's on Linux, FormatMessage's on Windows).
std::string SystemErrorText(int32_t code);
std::string Utf16ToUtf8(const std::u16string& text);

// A path as the platform layer takes it, and wide text back to UTF-8.
std::basic_string<WideChar> WidePath(const std::filesystem::path& path);
std::string WideToUtf8(const WideChar* text);
