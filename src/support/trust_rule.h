// Whom a folder or a link belongs to, judged from its security descriptor
// as Windows stores it (self-relative: a header, then the owner's SID and
// the access list at offsets in the same block). The elevated setup keeps
// its journal only in a folder that no other account can change, and
// follows no link that another account made.
//
// Trusted are the Administrators group (S-1-5-32-544), the system
// (S-1-5-18) and the account the setup runs as (userSid, a SID as Windows
// stores it; may be null). A descriptor is trusted when its owner is one of
// them and no entry of its access list lets anyone else write: add or
// delete a file or folder, change attributes, the access list or the
// owner. An access list that is missing (null: everyone may do anything),
// cut short, or holds an entry that allows something in a way this rule
// cannot read, is not trusted. Entries that only pass to what is made
// inside, and entries that deny, are no risk.
#pragma once

#include <stdint.h>

bool IsTrustedDescriptor(const uint8_t* descriptor, uint32_t size, const uint8_t* userSid);
// Only the owner, for a link: who made it decides where it leads.
bool HasTrustedOwner(const uint8_t* descriptor, uint32_t size, const uint8_t* userSid);
