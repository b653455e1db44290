#include "support/trust_rule.h"

#include <string.h>

namespace {

const uint8_t kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const uint8_t kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

// What lets an account change a folder's contents or who may: write data
// or add a file, append or add a folder, extended attributes, delete a
// child, attributes, delete, the access list, the owner, and the generic
// all and write.
const uint32_t kWriteRights = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000;

enum : uint8_t { ACE_ALLOWED = 0, ACE_DENIED = 1, ACE_INHERIT_ONLY = 8 };
enum : uint16_t { DACL_PRESENT = 4 };

uint32_t Read16(const uint8_t* at) { return at[0] | (at[1] << 8); }
uint32_t Read32(const uint8_t* at) { return Read16(at) | (Read16(at + 2) << 16); }

// A SID's length when it lies whole within `room` bytes; 0 when not.
uint32_t SidLength(const uint8_t* sid, uint32_t room) {
    if (room < 8 || sid[0] != 1) return 0;
    uint32_t length = 8 + 4u * sid[1];
    return length <= room ? length : 0;
}

bool SameSid(const uint8_t* sid, uint32_t length, const uint8_t* other) {
    return other && SidLength(other, 8 + 4u * 15) == length && memcmp(sid, other, length) == 0;
}

bool IsTrustedSid(const uint8_t* sid, uint32_t length, const uint8_t* userSid) {
    return SameSid(sid, length, kSystem) || SameSid(sid, length, kAdministrators) || SameSid(sid, length, userSid);
}

// The block at an offset of the descriptor, with the bytes left from there.
const uint8_t* At(const uint8_t* descriptor, uint32_t size, uint32_t offset, uint32_t* room) {
    if (offset == 0 || offset >= size) return nullptr;
    *room = size - offset;
    return descriptor + offset;
}

}  // namespace

bool HasTrustedOwner(const uint8_t* descriptor, uint32_t size, const uint8_t* userSid) {
    uint32_t room = 0;
    const uint8_t* owner = size >= 20 ? At(descriptor, size, Read32(descriptor + 4), &room) : nullptr;
    uint32_t length = owner ? SidLength(owner, room) : 0;
    return length && IsTrustedSid(owner, length, userSid);
}

bool IsTrustedDescriptor(const uint8_t* descriptor, uint32_t size, const uint8_t* userSid) {
    if (!HasTrustedOwner(descriptor, size, userSid) || !(Read16(descriptor + 2) & DACL_PRESENT)) return false;
    uint32_t room = 0;
    const uint8_t* acl = At(descriptor, size, Read32(descriptor + 16), &room);
    if (!acl || room < 8 || Read16(acl + 2) > room) return false;
    uint32_t aclSize = Read16(acl + 2), count = Read16(acl + 4), at = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 4 > aclSize) return false;
        const uint8_t* ace = acl + at;
        uint32_t aceSize = Read16(ace + 2);
        if (aceSize < 4 || at + aceSize > aclSize) return false;
        at += aceSize;
        if (ace[0] == ACE_DENIED || (ace[1] & ACE_INHERIT_ONLY)) continue;
        if (ace[0] != ACE_ALLOWED || aceSize < 8) return false;
        if (!(Read32(ace + 4) & kWriteRights)) continue;
        uint32_t sidLength = SidLength(ace + 8, aceSize - 8);
        if (!sidLength || !IsTrustedSid(ace + 8, sidLength, userSid)) return false;
    }
    return true;
}
