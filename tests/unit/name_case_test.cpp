// Telling a handle's resolved path for a name in its folder: the check that
// keeps a link at a name from leading an operation to another file.
#include <gtest/gtest.h>

#include <string>

#include "platform/name_case.h"

namespace {

const std::u16string kFolder = u"\\\\?\\C:\\Shared\\Dest\\";

TEST(NameCase, AResolvedPathIsTheNameInItsFolderOnlyWhole) {
    struct Case {
        const char16_t* resolved;
        bool same;
    } cases[] = {
        {u"\\\\?\\C:\\Shared\\Dest\\App.exe", true},
        {u"\\\\?\\c:\\shared\\DEST\\app.EXE", true},   // letter case aside
        {u"\\\\?\\C:\\Shared\\Desk\\App.exe", false},  // another folder, as long
        {u"\\\\?\\D:\\Shared\\Dest\\App.exe", false},  // another volume, as long
        {u"\\\\?\\C:\\Shared\\Dest\\App.ex", false},
        {u"\\\\?\\C:\\Shared\\Dest\\App.exe.lnk", false},
        {u"\\\\?\\C:\\Shared\\Dest\\Sub\\App.exe", false},
        {u"\\\\?\\C:\\Shared\\Dest", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNameInResolvedFolder(c.resolved, kFolder.c_str(), static_cast<int>(kFolder.size()), u"App.exe"),
                  c.same)
            << std::string(c.resolved, c.resolved + std::char_traits<char16_t>::length(c.resolved));
    // A folder whose path the system would not tell is no match.
    EXPECT_FALSE(IsNameInResolvedFolder(u"App.exe", kFolder.c_str(), 0, u"App.exe"));
}

// A shorter path written over a buffer that held the right one: what lies
// past its end is not read as its rest.
TEST(NameCase, NothingPastTheResolvedPathsEndIsRead) {
    std::u16string buffer = kFolder + u"App.exe";
    const std::u16string shorter = u"\\\\?\\C:\\App.exe";
    buffer.replace(0, shorter.size() + 1, shorter + u'\0');
    ASSERT_EQ(buffer.substr(kFolder.size()), u"App.exe") << "the stale rest is where the folder's path ends";
    EXPECT_FALSE(IsNameInResolvedFolder(buffer.c_str(), kFolder.c_str(), static_cast<int>(kFolder.size()), u"App.exe"));
}

}  // namespace
