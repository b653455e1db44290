// Whom the elevated setup trusts with its journal folder and the links on
// the way to a destination, from security descriptors as Windows stores
// them, built here byte by byte.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "support/trust_rule.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The layout is: revision 1, the count of parts, a six-byte authority with only its last byte set,
// then each part as four little-endian bytes. For example, Sid(5, {18}) is 8 + 4 = 12 bytes and
// kAdministrators is 16 bytes.
Bytes Sid(uint8_t authority, std::vector<uint32_t> parts) {
    Bytes sid = {1, static_cast<uint8_t>(parts.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t part : parts)
        for (int i = 0; i < 4; ++i) sid.push_back(static_cast<uint8_t>(part >> (8 * i)));
    return sid;
}

const Bytes kAdministrators = Sid(5, {32, 544});
const Bytes kSystem = Sid(5, {18});
const Bytes kUser = Sid(5, {21, 1, 2, 3, 1000});
const Bytes kOtherUser = Sid(5, {21, 1, 2, 3, 1001});
const Bytes kEveryone = Sid(1, {0});
const Bytes kUsers = Sid(5, {32, 545});
const Bytes kCreatorOwner = Sid(3, {0});

enum : uint32_t {
    FULL = 0x1F01FF,
    READ = 0x1200A9,
    ADD_FILE = 0x2,
    ADD_FOLDER = 0x4,
    DELETE_CHILD = 0x40,
    WRITE_DAC = 0x40000,
    GENERIC_WRITE = 0x40000000,
};

// type and flags become the first two bytes of an encoded entry, followed by its size, mask and
// sid.
struct Ace {
    uint8_t type, flags;
    uint32_t mask;
    Bytes sid;
};

// Both helpers append little-endian values; Put32 writes the low 16 bits first.
void Put16(Bytes* b, uint32_t v) { b->push_back(static_cast<uint8_t>(v)), b->push_back(static_cast<uint8_t>(v >> 8)); }
void Put32(Bytes* b, uint32_t v) { Put16(b, v), Put16(b, v >> 16); }

// A self-relative descriptor: header, owner, then the access list (none:
// a null one).
Bytes Descriptor(const Bytes& owner, const std::vector<Ace>* aces) {
    // The header is 20 bytes: revision, a zero byte, the control word, then four 32-bit offsets
    // for owner, group, system list and access list. The owner always starts right after the
    // header, at 20.
    Bytes d = {1, 0};
    // 0x8000 marks the descriptor self-relative; 4 is added only when an access list follows.
    Put16(&d, 0x8000 | (aces ? 4 : 0));
    Put32(&d, 20);
    Put32(&d, 0);
    Put32(&d, 0);
    // The access list follows the owner, for example at 20 + 16 = 36 with kAdministrators. The
    // offset is 0 when there is no list.
    Put32(&d, aces ? 20 + static_cast<uint32_t>(owner.size()) : 0);
    d.insert(d.end(), owner.begin(), owner.end());
    if (!aces) return d;
    Bytes acl;
    for (const Ace& ace : *aces) {
        acl.push_back(ace.type);
        acl.push_back(ace.flags);
        // Each entry is its 8-byte header plus its sid: 24 bytes for kAdministrators, 20 for
        // kSystem.
        Put16(&acl, 8 + static_cast<uint32_t>(ace.sid.size()));
        Put32(&acl, ace.mask);
        acl.insert(acl.end(), ace.sid.begin(), ace.sid.end());
    }
    // The list header holds revision 2, a zero byte, the list's size including its 8-byte header,
    // the entry count and a zero word.
    d.push_back(2);
    d.push_back(0);
    Put16(&d, 8 + static_cast<uint32_t>(acl.size()));
    Put16(&d, static_cast<uint32_t>(aces->size()));
    Put16(&d, 0);
    d.insert(d.end(), acl.begin(), acl.end());
    return d;
}

}  // namespace

TEST(TrustRule, OnlyTheAdministratorsTheSystemAndTheUserMayOwnOrChangeTheFolder) {
    const std::vector<Ace> own = {{0, 3, FULL, kAdministrators}, {0, 3, FULL, kSystem}};
    struct Case {
        const char* what;
        Bytes owner;
        std::vector<Ace> aces;
        bool nullList;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"as the setup makes it", kAdministrators, own, false, true},
        {"owned by the system", kSystem, own, false, true},
        {"owned by the user, who may write", kUser, {{0, 0, FULL, kUser}, {0, 0, FULL, kSystem}}, false, true},
        {"owned by another account", kOtherUser, own, false, false},
        {"a null access list", kAdministrators, {}, true, false},
        {"everyone may read", kAdministrators, {{0, 0, FULL, kAdministrators}, {0, 0, READ, kEveryone}}, false, true},
        {"everyone may add a file", kAdministrators, {{0, 0, READ | ADD_FILE, kEveryone}}, false, false},
        {"users may add a folder", kAdministrators, {{0, 0, ADD_FOLDER, kUsers}}, false, false},
        {"another account may delete what is inside", kAdministrators, {{0, 0, DELETE_CHILD, kOtherUser}}, false, false},
        {"another account may change the access list", kAdministrators, {{0, 0, WRITE_DAC, kOtherUser}}, false, false},
        {"users may write, generically", kAdministrators, {{0, 0, GENERIC_WRITE, kUsers}}, false, false},
        {"everyone is denied", kAdministrators, {{1, 0, FULL, kEveryone}, {0, 0, FULL, kSystem}}, false, true},
        {"only what is made inside passes it on", kAdministrators, {{0, 0x0B, FULL, kCreatorOwner}}, false, true},
        {"an entry of a kind the rule cannot read", kAdministrators, {{5, 0, READ, kEveryone}}, false, false},
    };
    for (const Case& c : cases) {
        // nullList passes nullptr, so the descriptor has no access list at all. This differs from
        // an empty aces vector, which would give an empty list.
        Bytes d = Descriptor(c.owner, c.nullList ? nullptr : &c.aces);
        // kUser is passed as the current user, so the user-owned case can pass while kOtherUser
        // fails.
        EXPECT_EQ(IsTrustedDescriptor(d.data(), static_cast<uint32_t>(d.size()), kUser.data()), c.trusted) << c.what;
    }
}

TEST(TrustRule, ADescriptorCutShortOrOutOfShapeIsNotTrusted) {
    const std::vector<Ace> own = {{0, 0, FULL, kAdministrators}, {0, 0, FULL, kSystem}};
    Bytes whole = Descriptor(kAdministrators, &own);
    // The whole descriptor must pass with no user given, so every failure below comes from its
    // size or shape.
    ASSERT_TRUE(IsTrustedDescriptor(whole.data(), static_cast<uint32_t>(whole.size()), nullptr));
    // Every shorter size, down to 0 bytes, must be refused.
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(IsTrustedDescriptor(whole.data(), static_cast<uint32_t>(size), nullptr)) << size << " bytes";
    Bytes counted = whole;
    // With kAdministrators as owner the list starts at 36, so byte 40 is the low byte of its entry
    // count.
    counted[20 + kAdministrators.size() + 4] = 3;  // three entries where two are
    EXPECT_FALSE(IsTrustedDescriptor(counted.data(), static_cast<uint32_t>(counted.size()), nullptr));
    Bytes owner = whole;
    // Bytes 4 to 7 hold the owner offset. 0xF0 is 240, past the 88-byte descriptor (20 + 16 + 8 +
    // 24 + 20).
    owner[4] = 0xF0;  // the owner beyond the end
    EXPECT_FALSE(IsTrustedDescriptor(owner.data(), static_cast<uint32_t>(owner.size()), nullptr));
}

// A link decides where an elevated install writes: only its owner counts.
TEST(TrustRule, ALinkIsTrustedByItsOwner) {
    // The size passed, 20 + owner size, is the whole descriptor because there is no access list.
    // The temporary from Descriptor lives to the end of the full expression, so data() stays valid
    // through the call.
    for (const Bytes& owner : {kAdministrators, kSystem, kUser})
        EXPECT_TRUE(HasTrustedOwner(Descriptor(owner, nullptr).data(), 20 + static_cast<uint32_t>(owner.size()),
                                    kUser.data()));
    for (const Bytes& owner : {kOtherUser, kUsers, kEveryone})
        EXPECT_FALSE(HasTrustedOwner(Descriptor(owner, nullptr).data(), 20 + static_cast<uint32_t>(owner.size()),
                                     kUser.data()));
    // Here the owner is kUser, but no user is passed, so ownership by the user cannot count.
    Bytes noUser = Descriptor(kUser, nullptr);
    EXPECT_FALSE(HasTrustedOwner(noUser.data(), static_cast<uint32_t>(noUser.size()), nullptr))
        << "the user counts only when known";
}
