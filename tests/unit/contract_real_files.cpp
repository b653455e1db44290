// The contract's scratch on the system's own files.
#include <filesystem>

#include "platform_contract.h"
#include "test_support.h"

namespace {

// ContractPath holds UTF-16 units. Off Windows, backslashes are turned into slashes before the
// fs::path is made.
fs::path Path(const ContractPath& path) {
    std::u16string text(path.begin(), path.end());
#ifndef _WIN32
    for (char16_t& c : text)
        if (c == u'\\') c = u'/';  // as the POSIX backend takes paths
#endif
    return fs::path(text);
}

// Backs the contract's scratch operations with a real temporary folder, and maps every path
// through Path.
class RealScratch : public ContractScratch {
public:
    ContractPath Folder() override { return Wide(dir_.path()); }
    void MakeFolder(const ContractPath& path) override { fs::create_directory(Path(path)); }
    void SetReadOnly(const ContractPath& path) override {
        // Removes only the write bits of owner, group and others, and leaves the other permissions
        // as they were.
        fs::permissions(Path(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    uint64_t LastWrite(const ContractPath& path) override { return LastWriteTicks(Path(path)); }
    bool MakeFileLink(const ContractPath& link, const ContractPath& target, bool hard) override {
        std::error_code ec;
        if (hard)
            fs::create_hard_link(Path(target), Path(link), ec);
        else
            fs::create_symlink(Path(target), Path(link), ec);
        // symlink_status looks at the link itself without following it, so a symbolic link to a
        // missing target still counts as made.
        return !ec && fs::exists(fs::symlink_status(Path(link)));
    }
    bool MakeFolderLink(const ContractPath& link, const ContractPath& target) override {
        std::error_code ec;
        fs::create_directory_symlink(Path(target), Path(link), ec);
        return !ec;
    }
    // Chosen at compile time: true only in Windows builds.
    bool WindowsNaming() const override {
#ifdef _WIN32
        return true;
#else
        return false;
#endif
    }

private:
    TempDir dir_;
};

}  // namespace

// Each call returns a new scratch with its own temporary folder.
std::unique_ptr<ContractScratch> MakeContractScratch() { return std::make_unique<RealScratch>(); }
