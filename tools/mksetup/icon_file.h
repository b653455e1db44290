// A shipper's .ico file, checked and turned into the resources Windows
// shows: an icon group (type 14) that lists the images, each image an icon
// resource (type 3) of its own.
//
//   .ico file          6 bytes: 0, type 1 (icon), count
//                      16 bytes per image: width, height (0 for 256),
//                      colours, 0, planes, bits per pixel, size, offset
//                      the images: PNG, or a bitmap's header (40 bytes or
//                      more, its height twice the width: image and mask) and bits
//   icon group         the same 6 bytes, then 14 bytes per image: the
//                      first 12 of the file's entry and the image's id
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pe_resources.h"

// The largest .ico the packer takes: the images go into the stub, which
// must stay below 89999 bytes with all its resources, and is some 80,000
// bytes without an icon. Three to five sizes in PNG fit well.
constexpr size_t kIconFileCap = 6144;

struct IconImage {
    uint8_t entry[12];  // the file's directory entry less the offset
    Bytes data;
};

// The images of an .ico file: each square, 16 to 256 pixels (the sizes
// Windows shows), PNG or bitmap, the file at most kIconFileCap bytes. The
// problem, or "", follows the file's name.
std::string ReadIconFile(const Bytes& file, std::vector<IconImage>* images);
// The problem of an .ico file of `size` bytes, over kIconFileCap.
std::string IconSizeProblem(uint64_t size);

// Puts the images in place of icon group `group` (in any language) and of
// the icons only it listed; the new icons take the lowest free ids.
void PutIconGroup(std::vector<Resource>* resources, uint16_t group, uint16_t language,
                  const std::vector<IconImage>& images);
