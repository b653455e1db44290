/*
 * Checks a Windows program file by reading only the header fields it needs through readAt.
 * HasCertificateTable and ProgramProblem both follow the pointer at 0x3C to the PE header.
 * StubProblem runs ProgramProblem first, then scans for the payload signature. A short read fails
 * a check.
 */
#include "pe_signature.h"

#include <string.h>

#include "payload/payload_container.h"

namespace {

// The top byte is widened before its shift, since an int shifted left by 24 overflows for bytes
// from 0x80 up.
uint32_t Little32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24); }

}  // namespace

bool HasCertificateTable(const ReadAt& readAt, uint64_t fileSize) {
    uint8_t dos[64], pe[24 + 2], entry[8];
    if (!readAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    uint32_t peOffset = Little32(dos + 0x3C);
    if (!readAt(peOffset, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) return false;
    // The data directories follow the optional header's fixed part, which is
    // longer in a 64-bit program (magic 0x20B) than in a 32-bit one (0x10B).
    uint16_t magic = static_cast<uint16_t>(pe[24] | (pe[25] << 8));
    if (magic != 0x20B && magic != 0x10B) return false;
    // Skips the 4-byte signature, the 20-byte file header and the fixed part, then four 8-byte
    // entries: with PE at 0x80 in PE32+, 0x80 + 24 + 112 + 32 = 0x128.
    uint64_t directory = uint64_t{peOffset} + 24 + (magic == 0x20B ? 112 : 96) + 4 * 8;
    if (!readAt(directory, entry, sizeof entry)) return false;
    uint32_t offset = Little32(entry), size = Little32(entry + 4);
    // The table's offset is a file position, not an RVA, so it is checked against fileSize, in 64
    // bits so the sum cannot wrap.
    return size > 8 && offset > 0 && uint64_t{offset} + size <= fileSize;
}

std::string ProgramProblem(const ReadAt& readAt) {
    uint8_t dos[64], pe[24 + 70];
    if (!readAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return "is not a Windows program";
    uint32_t peOffset = Little32(dos + 0x3C);
    if (!readAt(peOffset, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) return "is not a Windows program";
    uint16_t machine = static_cast<uint16_t>(pe[4] | (pe[5] << 8));
    uint16_t magic = static_cast<uint16_t>(pe[24] | (pe[25] << 8));
    // Subsystem 2 is the Windows GUI subsystem.
    uint16_t subsystem = static_cast<uint16_t>(pe[24 + 68] | (pe[24 + 69] << 8));
    if (magic != 0x20B || machine != 0x8664) return "is not a 64-bit Windows program; the installer stub is one";
    if (subsystem != 2) return "is not a graphical Windows program (a console program?); the installer stub is one";
    return std::string();
}

std::string StubProblem(const ReadAt& readAt, uint64_t fileSize) {
    std::string problem = ProgramProblem(readAt);
    if (!problem.empty()) return problem;
    // The payload's signature where the installer looks for it: this is a
    // setup file, not the stub it was made from.
    uint8_t window[4096 + 3];
    // Blocks start 4096 apart but read 3 bytes more, so a signature split across blocks is still
    // found; a failed read ends the search with no problem.
    for (uint64_t at = PAYLOAD_SEARCH_START; at + 4 <= fileSize; at += 4096) {
        uint32_t count = static_cast<uint32_t>(fileSize - at < sizeof window ? fileSize - at : sizeof window);
        if (!readAt(at, window, count)) break;
        for (uint32_t i = 0; i + 4 <= count; ++i)
            if (memcmp(window + i, PAYLOAD_SIGNATURE, 4) == 0) return "is a setup file already; give the stub";
    }
    return std::string();
}
