// What OK knows before anything is written: the bytes and the longest name
// an install of the user's choice writes, measured by the filter itself over
// the check's index of the entries; and Windows' limit for a path.
#include <gtest/gtest.h>

#include "passes/package_index.h"
#include "test_support.h"

namespace {

WideString W(const std::string& text) { return WideString(text.begin(), text.end()); }

void NoStatus(void*, const WideChar*) {}
const ExtractView kView = {NoStatus};

class Measure : public ::testing::Test {
protected:
    void SetUp() override {
        context = InstallContext();
        context.view = &kView;
        WideString folder = W("C:\\Tools\\Product");
        std::copy(folder.begin(), folder.end(), context.destinationFolder);
        WideString stem = W("Tool");
        std::copy(stem.begin(), stem.end(), context.languageFileBase);
        context.languages = languages;
        context.languageCount = 3;
        for (const auto& entry : entries) IndexEntry(&index, W(entry.first).c_str(), entry.second);
    }
    void TearDown() override { ReleasePackageIndex(&index); }

    void Platform(const char* folder) {
        WideString text = W(folder);
        std::fill(std::begin(context.platformFolder), std::end(context.platformFolder), 0);
        std::copy(text.begin(), text.end(), context.platformFolder);
    }

    const std::vector<std::pair<std::string, uint32_t>> entries = {
        {"FILE_ID.DIZ", 10},
        {"Tool_IT.LNG", 20},
        {std::string(40, 'r') + ".txt", 0},  // empty, and installed all the same
        {"32\\" + std::string(60, 't') + ".dll", 300},
        {"64\\" + std::string(50, 's') + ".dll", 5000},
        {"64\\Sub\\" + std::string(90, 'd') + ".dll", 70000},
    };
    LanguageChoice languages[3] = {{LANGUAGE_US, true}, {LANGUAGE_DE, true}, {LANGUAGE_IT, true}};
    PackageIndex index = {};
    InstallContext context;
};

TEST_F(Measure, TheFilterDecidesWhatCounts) {
    struct Case {
        const char* platform;
        bool italian;
        uint64_t bytes;
        uint32_t files;
        int longest;
    } cases[] = {
        {"64", true, 10 + 20 + 5000, 4, 54},  // the root and 64\, not 32\ nor 64\Sub
        {"32", true, 10 + 20 + 300, 4, 64},
        {"", true, 10 + 20 + 300 + 5000 + 70000, 6, 94},  // no platform folders: every file, flattened
        {"64", false, 10 + 5000, 3, 54},  // an unchecked language's file is not written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.italian ? "" : ", no Italian"));
        Platform(c.platform);
        languages[2].checked = c.italian;
        InstallMeasure measure = MeasureInstall(&index, &context);
        EXPECT_EQ(measure.bytes, c.bytes);
        EXPECT_EQ(measure.files, c.files);
        EXPECT_EQ(measure.longestWrittenName, c.longest);
    }
}

TEST_F(Measure, ASideFileCanBeTheLongestName) {
    PackageIndex few = {};
    for (int i = 0; i < 12345; ++i) IndexEntry(&few, W("a.txt").c_str(), 1);
    EXPECT_EQ(MeasureInstall(&few, &context).longestWrittenName, 32) << "~nvsetup63.dir\\~nvsetup12345.new";
    ReleasePackageIndex(&few);
    IndexEntry(&few, W("a.txt").c_str(), 1);
    EXPECT_EQ(MeasureInstall(&few, &context).longestWrittenName, 28) << "~nvsetup63.dir\\~nvsetup1.new";
    ReleasePackageIndex(&few);
}

// Windows refuses a path of 260 characters or more; Wine takes longer ones,
// so the refusal is shown here, where the check is made.
TEST(PathLimit, TheFolderASeparatorAndTheLongestNameStayBelow260) {
    struct Case {
        int folderLength;
        int longestName;
        bool fits;
    } cases[] = {{200, 58, true}, {200, 59, false}, {3, 255, true}, {1021, 12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.folderLength) + " + 1 + " + std::to_string(c.longestName));
        WideString folder = W("C:\\");
        if (c.folderLength > 3) folder += WideString(static_cast<size_t>(c.folderLength - 3), 'f');
        EXPECT_EQ(DestinationFits(folder.c_str(), c.longestName), c.fits);
    }
}

}  // namespace
