/*
 * Reads and writes the installer's mark resource. ReadProgramMark reads a program's resources and
 * passes them to ReadStubMark, which splits the RCDATA 1 data into NUL-ended UTF-16LE strings and
 * checks the first against kStubMarkText. StubMarkData writes the same layout from a StubMark, so
 * its output reads back through ReadStubMark.
 */
#include "stub_mark.h"

const char16_t kStubMarkText[] = u"NvSetupStub 1";

std::string ReadStubMark(const std::vector<Resource>& resources, StubMark* mark) {
    const Resource* found = FindResourceEntry(resources, kDataResource, kStubMarkId);
    if (!found) return "it carries no installer mark (the resource RCDATA 1 that setup.exe has)";
    std::vector<std::u16string> texts(1);
    const Bytes& data = found->data;
    // The loop stops once a fourth string is begun, so bytes after the third NUL are ignored, as
    // is an odd last byte.
    for (size_t i = 0; i + 1 < data.size() && texts.size() <= 3; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0)
            texts.emplace_back();
        else
            texts.back().push_back(unit);
    }
    // Three ended strings leave a fourth, empty one begun.
    bool whole = texts.size() == 4 && texts[3].empty();
    std::u16string known(kStubMarkText);
    // A first string that matches the mark in its first 12 units but differs after them, such as
    // "NvSetupStub 2", is taken as another layout version.
    if (texts[0].compare(0, 12, known, 0, 12) == 0 && texts[0] != known && whole)
        return "its mark is of another version of the installer; pack it with the mksetup of that version";
    if (texts[0] != known || !whole) return "its resource RCDATA 1 is not the installer's mark";
    mark->publisher = texts[1];
    mark->url = texts[2];
    return std::string();
}

Bytes StubMarkData(const StubMark& mark) {
    Bytes data;
    for (const std::u16string& text : {std::u16string(kStubMarkText), mark.publisher, mark.url}) {
        for (char16_t unit : text) {
            data.push_back(static_cast<uint8_t>(unit));
            data.push_back(static_cast<uint8_t>(unit >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

std::string ReadProgramMark(const ReadAt& readAt, uint64_t fileSize, StubMark* mark) {
    std::vector<Resource> resources;
    std::string problem = ReadResources(readAt, fileSize, &resources);
    if (!problem.empty()) return "the program " + problem;
    return ReadStubMark(resources, mark);
}
