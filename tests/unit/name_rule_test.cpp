// The name rule shared by the packer, the installer's check and the extract
// filter, and the making of a safe name from a product's name.
#include <gtest/gtest.h>

#include "support/bounded_text.h"
#include "support/destination_path.h"
#include "support/name_rule.h"
#include "test_support.h"

namespace {

// Copies each char16_t unit into a WideChar.
WideString W(const std::u16string& text) { return WideString(text.begin(), text.end()); }

// The length is passed along with the name, so the empty name arrives as length 0.
NameProblem Check(const std::u16string& name) {
    WideString wide = W(name);
    return CheckName(wide.c_str(), static_cast<int>(wide.size()));
}

// Where a name breaks two rules, these cases fix which is reported. "..." and "NOTES~12." report
// the trailing dot, not NAME_DOTS or the short-name form. A device base is the text before the
// first dot with trailing spaces dropped ("NUL .txt", "nul.tar.gz"). Superscript digits count as
// device digits (COM¹, LPT³), and so does 0.
TEST(NameRule, RefusesWhatWindowsWouldNotMakeAPlainFileOf) {
    struct Case {
        std::u16string name;
        NameProblem problem;
    } cases[] = {
        {u"", NAME_EMPTY},
        {u".", NAME_DOTS},
        {u"..", NAME_DOTS},
        {u"a:b.txt", NAME_FORBIDDEN_CHARACTER},
        {u"q?.txt", NAME_FORBIDDEN_CHARACTER},
        {u"a<b", NAME_FORBIDDEN_CHARACTER},
        {u"a>b", NAME_FORBIDDEN_CHARACTER},
        {u"a\"b", NAME_FORBIDDEN_CHARACTER},
        {u"a|b", NAME_FORBIDDEN_CHARACTER},
        {u"a*b", NAME_FORBIDDEN_CHARACTER},
        {u"a\\b", NAME_FORBIDDEN_CHARACTER},
        {u"a/b", NAME_FORBIDDEN_CHARACTER},
        {u"tab\there", NAME_FORBIDDEN_CHARACTER},
        {u"x\x1F", NAME_FORBIDDEN_CHARACTER},
        {u"trail.", NAME_TRAILING_DOT_OR_SPACE},
        {u"sp ", NAME_TRAILING_DOT_OR_SPACE},
        {u"...", NAME_TRAILING_DOT_OR_SPACE},
        {u"CON", NAME_DEVICE},
        {u"con", NAME_DEVICE},
        {u"NUL.txt", NAME_DEVICE},
        {u"NUL .txt", NAME_DEVICE},
        {u"nul.tar.gz", NAME_DEVICE},
        {u"PRN", NAME_DEVICE},
        {u"AUX.log", NAME_DEVICE},
        {u"COM1", NAME_DEVICE},
        {u"com0.txt", NAME_DEVICE},
        {u"LPT9", NAME_DEVICE},
        {u"COM\u00B9", NAME_DEVICE},
        {u"LPT\u00B3.txt", NAME_DEVICE},
        {u"CONIN$", NAME_DEVICE},
        {u"conout$.x", NAME_DEVICE},
        {u"LONGNA~1.DLL", NAME_SHORT_NAME_ALIAS},
        {u"longna~1.dll", NAME_SHORT_NAME_ALIAS},
        {u"PROGRA~1", NAME_SHORT_NAME_ALIAS},
        {u"A~123456.TXT", NAME_SHORT_NAME_ALIAS},
        {u"A~1.C", NAME_SHORT_NAME_ALIAS},
        {u"~1", NAME_SHORT_NAME_ALIAS},
        {u"NOTES~12.", NAME_TRAILING_DOT_OR_SPACE},
        // the installer's own names beside the product's files
        {u"~nvsetup0.new", NAME_SETUP_OWN},
        {u"~NVSETUP12.old", NAME_SETUP_OWN},
        {u"~nvsetup.journal", NAME_SETUP_OWN},
        {u"~nvsetup7.tmp", NAME_SETUP_OWN},
        {u"~NvSetup", NAME_SETUP_OWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(W(c.name).c_str()));
        EXPECT_EQ(Check(c.name), c.problem);
    }
}

// These sit just outside each refused form. COM10 has two digits, COM´ has an accent rather than a
// digit, and CON_ and xCON are not whole device names. A '~' name passes when its base exceeds
// eight characters, its extension exceeds three, or no digits follow the '~'. The installer's
// prefix must begin the name and be spelled unbroken.
TEST(NameRule, PassesGoodNames) {
    for (const char16_t* name :
         {u"\u00E4.txt", u"a b.txt", u".hidden", u"NUL_x.txt", u"CONFIG.SYS", u"COM10", u"LPT", u"COMA", u"CON_",
          u"xCON", u"a.b.c", u"\u20AC", u"CONSOLE.txt", u"AUX1", u"COM\u00B4",
          // a '~' outside a short name's form
          u"~$Report.doc", u"Backup~", u"LONGNAM~1.DLL", u"LONGNA~1.HTML", u"A~1234567", u"NOTES~X.TXT",
          u"A~1.B.C", u"~.txt", u"Tool~1x.exe",
          // near the installer's own names
          u"~nvsetu.txt", u"nvsetup.exe", u"x~nvsetup0.new", u"~nv setup"}) {
        SCOPED_TRACE(Utf8(W(name).c_str()));
        EXPECT_EQ(Check(name), NAME_OK);
    }
}

// Forbidden characters become '_' and trailing dots and spaces are dropped. A name of only dots
// and spaces becomes "_". A device base gets '_' after it, before any extension, and a leading '~'
// becomes '_'.
TEST(NameRule, MakesASafeNameOfAProductName) {
    struct Case {
        std::u16string text;
        int capacity;
        std::u16string made;
    } cases[] = {
        {u"TCP/IP Monitor", 32, u"TCP_IP Monitor"},
        {u"a:b<c>d\"e|f?g*h\\i", 32, u"a_b_c_d_e_f_g_h_i"},
        {u"Tool 2.0. ", 32, u"Tool 2.0"},
        {u"..", 32, u"_"},
        {u".", 32, u"_"},
        {u" . ", 32, u"_"},
        {u"CON", 32, u"CON_"},
        {u"nul.tool", 32, u"nul_.tool"},
        {u"CON", 4, u"CO_"},
        {u"", 32, u""},
        {u"Norvalent Tool", 32, u"Norvalent Tool"},
        {u"NVTOOL~1", 32, u"NVTOOL_1"},
        {u"~nvsetup Tool", 32, u"_nvsetup Tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(W(c.text).c_str()));
        WideString buffer = W(c.text);
        // The buffer's size is the capacity including its terminator. "CON" with capacity 4 has no
        // room for "CON_" plus a terminator, so its last letter is replaced: "CO_".
        buffer.resize(static_cast<size_t>(c.capacity), 0);
        MakeSafeName(&buffer[0], c.capacity);
        EXPECT_EQ(Utf8(buffer.c_str()), Utf8(W(c.made).c_str()));
        // The empty result is skipped, since CheckName calls an empty name NAME_EMPTY.
        if (!c.made.empty()) {
            EXPECT_TRUE(IsSafeName(buffer.c_str(), WideLength(buffer.c_str())));
        }
    }
}

}  // namespace

namespace {

struct Destination {
    int32_t trim;
    int32_t clean;
    std::string path;  // after both, UTF-8
};

// Cleaning runs only when trimming returned 0, so `clean` holds the first failing step's code, or
// 0.
Destination Make(const std::u16string& typed) {
    WideString buffer = W(typed);
    buffer.resize(1024, 0);
    Destination result;
    result.trim = TrimDestination(&buffer[0]);
    result.clean = result.trim ? result.trim : CleanDestinationComponents(&buffer[0], 1024);
    result.path = Utf8(buffer.c_str());
    return result;
}

// A destination must be a drive-rooted or \\server\share path. Each component loses its trailing
// dots and spaces, '/' becomes '\', and a trailing separator goes unless it is the drive root.
// Prefixed (\\?\, \\.\), relative, drive-relative and root-relative paths are refused, as are
// paths with a bad or empty component. A typed short name is kept, although CheckName refuses that
// form as a file name.
TEST(DestinationPath, OnlyFullPathsWithGoodNamesAreInstalledInto) {
    struct Case {
        std::u16string typed;
        int32_t result;
        const char* path;  // when 0
    } cases[] = {
        {u"C:\\Tools", 0, "C:\\Tools"},
        {u"  C:\\Program Files\\Tool  ", 0, "C:\\Program Files\\Tool"},
        {u"C:\\Foo ", 0, "C:\\Foo"},
        {u"C:\\Foo.\\Bar. .", 0, "C:\\Foo\\Bar"},
        {u"c:/Tools/Sub/", 0, "c:\\Tools\\Sub"},
        {u"D:\\", 0, "D:\\"},
        {u"\\\\server\\share\\Tool", 0, "\\\\server\\share\\Tool"},
        {u"Tools", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"D:Tools", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"\\Tools", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"\\\\?\\C:\\Tools", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"\\\\.\\COM1", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"\\\\server", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"C:\\Tools\\CON", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"C:\\a:b", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"C:\\Tools\\q?", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"C:\\Tools\\\\x", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"C:\\Tools\\...\\x", ERROR_CODE_BAD_PATHNAME, nullptr},
        {u"C:\\PROGRA~1\\Tool", 0, "C:\\PROGRA~1\\Tool"},  // a folder's short name, typed by the user
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(W(c.typed).c_str()));
        Destination made = Make(c.typed);
        EXPECT_EQ(made.clean, c.result);
        if (c.result == 0) {
            EXPECT_EQ(made.path, c.path);
        }
    }
}

}  // namespace
