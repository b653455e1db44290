#pragma once

#include <stdint.h>

#include <functional>
#include <string>

// Whether a Windows program file carries an Authenticode signature: a
// certificate table, named by the fifth data directory of its optional
// header, that lies inside the file. readAt(offset, buffer, count) reads
// count bytes and says whether it got them all.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* buffer, uint32_t count)>;
bool HasCertificateTable(const ReadAt& readAt, uint64_t fileSize);

// What keeps a file from being a 64-bit Windows program (PE32+, x64) for the
// graphical subsystem, as the installer stub and every setup file are, or "".
std::string ProgramProblem(const ReadAt& readAt);

// What keeps a file from being the installer stub, or "": it must be a
// 64-bit Windows program (PE32+, x64) for the graphical subsystem, and carry
// no payload yet (the payload's signature at or after offset 89999, as a
// setup file has). The problem says what the file is instead.
std::string StubProblem(const ReadAt& readAt, uint64_t fileSize);
