/*
 * Checks a .ico file and turns it into icon resources: ReadIconFile walks the file's directory,
 * sizes each image through ImageSize and keeps its entry and bytes, and PutIconGroup then drops
 * the icons only the replaced group listed, gives the new images the lowest free ids and writes a
 * group directory naming them. ReadIconFile stops at the first problem and returns it as a phrase
 * to follow the file's name.
 */
#include "icon_file.h"

#include <string.h>

#include <algorithm>
#include <set>

namespace {

uint16_t Get16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t Get32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24); }
uint32_t Big32(const uint8_t* b) { return uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The width and height an image says it has, or a problem.
std::string ImageSize(const uint8_t* image, uint32_t size, uint32_t* width, uint32_t* height) {
    // A PNG must reach its IHDR chunk: the 8-byte signature, a 4-byte length, the chunk type at
    // 12, then big-endian width and height at 16 and 20, hence 24 bytes.
    if (size >= 24 && memcmp(image, kPngSignature, 8) == 0 && memcmp(image + 12, "IHDR", 4) == 0) {
        *width = Big32(image + 16);
        *height = Big32(image + 20);
        return std::string();
    }
    uint32_t header = size >= 16 ? Get32(image) : 0;
    // A bitmap starts with its header's size, 40 or more and within the image, and its plane count
    // at offset 12 must be 1.
    if (header >= 40 && header <= size && Get16(image + 12) == 1) {
        int32_t w = static_cast<int32_t>(Get32(image + 4)), h = static_cast<int32_t>(Get32(image + 8));
        // The height counts the image and its mask together: a 32-pixel icon says 32 by 64, and an
        // odd height cannot be split.
        if (w <= 0 || h <= 0 || h % 2 != 0) return "has a bitmap image whose size is not an icon's";
        *width = static_cast<uint32_t>(w);
        *height = static_cast<uint32_t>(h) / 2;  // the image, then its mask
        return std::string();
    }
    return "has an image that is neither PNG nor a bitmap";
}

}  // namespace

std::string IconSizeProblem(uint64_t size) {
    return "is " + std::to_string(size) + " bytes; an icon may have at most " + std::to_string(kIconFileCap) +
           ", as the setup file's program must stay below 89999 bytes with it: leave out sizes, or store the "
           "images as PNG";
}

std::string ReadIconFile(const Bytes& file, std::vector<IconImage>* images) {
    // On a problem, images keeps those read before it.
    images->clear();
    if (file.size() > kIconFileCap) return IconSizeProblem(file.size());
    if (file.size() < 6 || Get16(&file[0]) != 0 || Get16(&file[2]) != 1 || Get16(&file[4]) == 0)
        return "is not an icon file (.ico)";
    uint32_t count = Get16(&file[4]);
    // Computed in 64 bits so no count can wrap; 3 images need 6 + 48 = 54 bytes of header and
    // directory.
    if (6 + 16 * uint64_t{count} > file.size()) return "is not a whole icon file: its list of images is cut short";
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &file[6 + 16 * i];
        uint32_t bytes = Get32(entry + 8), offset = Get32(entry + 12);
        // Written as bytes > size - offset so that offset + bytes cannot overflow; once offset <=
        // size holds, the subtraction is exact.
        if (bytes == 0 || offset > file.size() || bytes > file.size() - offset)
            return "is not a whole icon file: an image lies outside it";
        uint32_t width = 0, height = 0;
        std::string problem = ImageSize(&file[offset], bytes, &width, &height);
        if (!problem.empty()) return problem;
        // A listed 0 stands for 256, so a directory's 0 by 0 matches a 256-pixel image.
        uint32_t listedWidth = entry[0] ? entry[0] : 256, listedHeight = entry[1] ? entry[1] : 256;
        std::string shown = std::to_string(width) + "x" + std::to_string(height);
        if (width != height || width < 16 || width > 256)
            return "has an image of " + shown + " pixels; Windows shows square icons of 16 to 256 pixels";
        if (width != listedWidth || height != listedHeight)
            return "lists an image of " + std::to_string(listedWidth) + "x" + std::to_string(listedHeight) +
                   " pixels that is " + shown;
        IconImage image;
        // The first 12 bytes leave out the offset; the group's entry puts a 2-byte resource id in
        // its place.
        memcpy(image.entry, entry, 12);
        image.data.assign(file.begin() + offset, file.begin() + offset + bytes);
        images->push_back(std::move(image));
    }
    return std::string();
}

void PutIconGroup(std::vector<Resource>* resources, uint16_t group, uint16_t language,
                  const std::vector<IconImage>& images) {
    // The icons each group lists; those only the old group listed go with it.
    std::set<uint16_t> listedElsewhere, listedByOld;
    for (const Resource& r : *resources) {
        // Only numbered group resources count, and one shorter than its 6-byte header is passed
        // over; a short one is read only as far as it holds whole 14-byte entries, each naming its
        // icon id at byte 12.
        if (!r.type.text.empty() || r.type.number != kIconGroupResource || r.data.size() < 6) continue;
        bool old = r.name.text.empty() && r.name.number == group;
        uint32_t count = Get16(&r.data[4]);
        for (uint32_t i = 0; i < count && 6 + 14 * (i + 1) <= r.data.size(); ++i)
            (old ? listedByOld : listedElsewhere).insert(Get16(&r.data[6 + 14 * i + 12]));
    }
    // An icon goes with the old group only when no other group lists it, so shared images survive.
    resources->erase(std::remove_if(resources->begin(), resources->end(),
                                    [&](const Resource& r) {
                                        bool icon = r.type.text.empty() && r.type.number == kIconResource &&
                                                    r.name.text.empty() && listedByOld.count(r.name.number) &&
                                                    !listedElsewhere.count(r.name.number);
                                        return icon;
                                    }),
                     resources->end());
    std::set<uint16_t> taken;
    for (const Resource& r : *resources)
        if (r.type.text.empty() && r.type.number == kIconResource && r.name.text.empty()) taken.insert(r.name.number);
    // The directory keeps the file's header shape: 0, type 1 and the image count low byte first,
    // then 14 bytes per image.
    Bytes directory = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), static_cast<uint8_t>(images.size() >> 8)};
    uint16_t id = 1;
    for (const IconImage& image : images) {
        while (taken.count(id)) ++id;
        taken.insert(id);
        directory.insert(directory.end(), image.entry, image.entry + 12);
        directory.push_back(static_cast<uint8_t>(id));
        directory.push_back(static_cast<uint8_t>(id >> 8));
        Resource icon;
        icon.type.number = kIconResource;
        icon.name.number = id;
        icon.language = language;
        icon.data = image.data;
        resources->push_back(std::move(icon));
    }
    PutResource(resources, kIconGroupResource, group, language, directory);
}
