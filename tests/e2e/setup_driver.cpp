/*
 * Drives a setup program in another process from the test process. SetupRun starts it with
 * CreateProcessW, keeps only its process handle, and finds its windows by enumerating top-level
 * windows owned by its process id. WaitForDialogShown records the setup dialog, and later waits
 * for message boxes skip that window. The free functions reach controls through Ask, which gives
 * up on a hung window. List and tree view messages carry pointers, so they go through RemoteBlock,
 * which places the structure in the setup's own memory. Other helpers save screenshots as BMP
 * files and, under Wine, map paths and run Unix commands.
 */
#include "setup_driver.h"

#include <commctrl.h>

namespace {

// Passed to EnumWindows through its LPARAM. processId and skip are what FindDialogOf matches
// against, and found is the only field the callback writes.
struct Search {
    DWORD processId;
    HWND skip;
    HWND found;
};

// Returning TRUE lets the enumeration continue, and FALSE stops it at the first match. A match is
// a visible window owned by the process, other than skip, whose class is "#32770", the class
// Windows gives dialog and message boxes.
BOOL CALLBACK FindDialogOf(HWND window, LPARAM data) {
    Search* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || window == search->skip || !IsWindowVisible(window)) return TRUE;
    wchar_t name[32];
    GetClassNameW(window, name, 32);
    if (lstrcmpW(name, L"#32770") != 0) return TRUE;
    search->found = window;
    return FALSE;
}

// Polls in rounds: each round enumerates once, then waits up to 50 ms on the process handle. It
// returns null as soon as the process has ended, so a crashed setup does not cost the full wait.
// For 20000 ms it makes at most 400 rounds.
HWND WaitForWindow(DWORD processId, HWND skip, HANDLE process, DWORD milliseconds) {
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
        Search search = {processId, skip, nullptr};
        EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

// A control of another process reads and writes only that process's memory:
// a block is lent there, the message gets the address of one of its fields,
// and the block is copied back afterwards.
template <typename Block>
class RemoteBlock {
public:
    // Asks only for the memory rights that Send needs. When OpenProcess or VirtualAllocEx fails,
    // block_ stays null and ok() is false, so callers return before sending anything.
    explicit RemoteBlock(DWORD processId)
        : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId)) {
        if (process_)
            block_ = static_cast<Block*>(VirtualAllocEx(process_, nullptr, sizeof(Block), MEM_COMMIT, PAGE_READWRITE));
    }
    ~RemoteBlock() {
        if (block_) VirtualFreeEx(process_, block_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ok() const { return block_ != nullptr; }
    // The block's address in the other process, for pointers inside it.
    Block* there() const { return block_; }
    // Copies the whole local block into the other process. It then turns field's offset inside
    // local into the same offset inside the remote block, and copies the block back so local sees
    // what the control wrote. For a ListItemBlock the field is item at offset 0, and pszText
    // already points at the remote text array, so the text arrives in the same copy.
    LRESULT Send(HWND window, UINT message, WPARAM wParam, Block* local, const void* field) {
        WriteProcessMemory(process_, block_, local, sizeof(Block), nullptr);
        size_t offset = static_cast<const char*>(field) - reinterpret_cast<const char*>(local);
        LRESULT result = Ask(window, message, wParam, reinterpret_cast<LPARAM>(reinterpret_cast<char*>(block_) + offset));
        ReadProcessMemory(process_, block_, local, sizeof(Block), nullptr);
        return result;
    }

private:
    HANDLE process_;
    Block* block_ = nullptr;
};

// The item and its text buffer share one block, so one allocation and one copy-back carry both the
// request and the text that the control writes.
struct ListItemBlock {
    LVITEMW item;
    wchar_t text[256];
};

struct TreeItemBlock {
    TVITEMW item;
    wchar_t text[260];
};

}  // namespace

// The program is quoted so that a path with spaces stays the first argument, and arguments follow
// after one space when they are given. If CreateProcessW fails, process_ stays null: started() is
// false, the waits return null and WaitForExit returns -1. The thread handle is closed at once,
// because only the process handle is used.
SetupRun::SetupRun(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
}

// A setup that is still running is terminated with exit code 99. The destructor then waits up to 5
// s for it to end before it closes the handle.
SetupRun::~SetupRun() {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
}

HWND SetupRun::WaitForDialogShown(DWORD milliseconds) {
    if (!process_) return nullptr;
    dialog_ = WaitForWindow(processId_, nullptr, process_, milliseconds);
    return dialog_;
}

HWND SetupRun::WaitForDialog(DWORD milliseconds) {
    // The start time is taken before the dialog appears, so the wait for the dialog and the wait
    // for OK to be enabled share one budget.
    DWORD start = GetTickCount();
    if (!WaitForDialogShown(milliseconds)) return nullptr;
    // Ready once OK is enabled.
    while (!IsWindowEnabled(GetDlgItem(dialog_, 99))) {
        // The 20 ms wait on the process paces the loop and ends it early if the setup exits. The
        // unsigned subtraction stays correct when the tick count wraps.
        if (GetTickCount() - start > milliseconds || WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) return nullptr;
    }
    return dialog_;
}

HWND SetupRun::WaitForOtherDialog(DWORD milliseconds, bool messageBox) {
    if (!process_) return nullptr;
    // The setup dialog is the one to skip; without one (a scan that failed
    // early) any will do. A message box has its text in control 0xFFFF.
    for (DWORD waited = 0; waited < milliseconds; waited += 50) {
        HWND box = WaitForWindow(processId_, dialog_, process_, 50);
        if (box && box != dialog_ && (!messageBox || GetDlgItem(box, 0xFFFF))) return box;
        if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return nullptr;
        Sleep(50);
    }
    return nullptr;
}

// The handle stays open, so a later WaitForExit returns 9 and the destructor finds the process
// already ended.
void SetupRun::Kill() {
    if (!process_) return;
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, 10000);
}

long SetupRun::WaitForExit(DWORD milliseconds) {
    if (!process_ || WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
}

// SMTO_ABORTIFHUNG returns at once for a window that is not answering, and 10000 ms bounds the
// rest. A window that answers 0 looks the same as a call that gave up.
LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, &result)) return 0;
    return static_cast<LRESULT>(result);
}

// The system copies WM_GETTEXT text across processes, so a local buffer works here. The zeroed
// buffer gives an empty string when the call gives up, and longer text is cut at 1023 characters.
std::wstring WindowText(HWND window) {
    wchar_t text[1024] = {};
    Ask(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    return text;
}

std::wstring ControlText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

// A timed-out Ask gives 0, which reads as unchecked.
bool IsChecked(HWND dialog, int id) { return Ask(GetDlgItem(dialog, id), BM_GETCHECK) == BST_CHECKED; }

bool IsShown(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

// One remote block is reused for every item. Any state image other than index 1, including none,
// is reported as checked. A missing list or a failed block gives an empty vector.
std::vector<ListItem> ListItems(HWND dialog, int id, DWORD processId) {
    std::vector<ListItem> items;
    HWND list = GetDlgItem(dialog, id);
    RemoteBlock<ListItemBlock> remote(processId);
    if (!list || !remote.ok()) return items;
    int count = static_cast<int>(Ask(list, LVM_GETITEMCOUNT));
    for (int i = 0; i < count; ++i) {
        ListItemBlock local = {};
        local.item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
        local.item.iItem = i;
        local.item.stateMask = LVIS_STATEIMAGEMASK;
        local.item.pszText = remote.there()->text;
        local.item.cchTextMax = 256;
        remote.Send(list, LVM_GETITEMW, 0, &local, &local.item);
        items.push_back(ListItem{local.text, (local.item.state & LVIS_STATEIMAGEMASK) != INDEXTOSTATEIMAGEMASK(1),
                                 local.item.lParam});
    }
    return items;
}

std::wstring MessageBoxText(HWND box) { return ControlText(box, 0xFFFF); }

// Posted rather than sent, so the call returns at once. A modal box opened by the click would
// otherwise keep the sender waiting until someone closed that box. The lParam is the button's
// handle, as a real click supplies.
void Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Copies screen pixels inside the window's rectangle, so anything lying over the window is
// captured too. A positive height gives the bottom-up rows that a BMP file stores.
bool SaveScreenshot(HWND window, const std::wstring& path) {
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    // BMP rows are padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, stored as 304.
    DWORD rowBytes = ((width * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + rowBytes * height;
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    bool ok = out != INVALID_HANDLE_VALUE;
    DWORD written;
    if (ok) {
        ok = WriteFile(out, &file, sizeof file, &written, nullptr) &&
             WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
             WriteFile(out, bits, rowBytes * height, &written, nullptr);
        CloseHandle(out);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

// LVM_SETITEMSTATE reads only state and stateMask. The item index travels in wParam. State image 2
// means checked and 1 means unchecked.
void SetListItemChecked(HWND dialog, int id, DWORD processId, int index, bool checked) {
    HWND list = GetDlgItem(dialog, id);
    RemoteBlock<LVITEMW> remote(processId);
    if (!list || !remote.ok()) return;
    LVITEMW item = {};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    remote.Send(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), &item, &item);
}

// WM_SETTEXT is copied across processes by the system, so the local string pointer is enough.
void SetControlText(HWND dialog, int id, const std::wstring& text) {
    Ask(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SetChecked(HWND dialog, int id, bool checked) {
    Ask(GetDlgItem(dialog, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED);
}

// Looks up Wine's export in kernel32 at run time. Outside Wine it is missing and the result is
// empty. The returned name is freed on the process heap.
std::string UnixPath(const std::wstring& path) {
    typedef char* (*UnixName)(const wchar_t*);
    UnixName convert = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return std::string();
    char* name = convert(path.c_str());
    std::string result = name ? name : "";
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::string RunUnix(const std::string& commandLine) {
    wchar_t temporary[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    // GetTempFileNameW creates the file and DeleteFileW removes it at once, so only the name is
    // reserved. Its absence then means the command has not finished.
    GetTempFileNameW(temporary, L"out", 0, file);
    DeleteFileW(file);
    // Wine splits a Unix program's command line by the Windows rules, so the
    // shell's script is one quoted argument and the output file follows it.
    // The process handle of a Unix program tells nothing of its end, so the
    // output appears under its final name only when the command is done.
    std::string command = "/bin/sh -c \"{ " + commandLine + "; } </dev/null > \\\"$0.part\\\" 2>&1; mv \\\"$0.part\\\" \\\"$0\\\"\" \"" +
                          UnixPath(file) + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::string result;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return result;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    HANDLE in = INVALID_HANDLE_VALUE;
    // Waits up to 120 s, polling every 50 ms, for the output file to open. If it never appears,
    // the result is empty.
    for (int waited = 0; waited < 120000 && in == INVALID_HANDLE_VALUE; waited += 50) {
        in = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (in == INVALID_HANDLE_VALUE) Sleep(50);
    }
    char buffer[4096];
    DWORD got = 0;
    while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
        result.append(buffer, got);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    // The output file is removed once it has been read.
    DeleteFileW(file);
    return result;
}

std::wstring SelectedTreeItem(HWND tree, DWORD processId) {
    // TVGN_CARET gives the selected item's handle, which is meaningful only to the other process's
    // control and is passed back to it unchanged. With no selection the result is empty.
    HTREEITEM item = reinterpret_cast<HTREEITEM>(Ask(tree, TVM_GETNEXTITEM, TVGN_CARET));
    RemoteBlock<TreeItemBlock> remote(processId);
    if (!item || !remote.ok()) return L"";
    TreeItemBlock local = {};
    local.item.mask = TVIF_TEXT;
    local.item.hItem = item;
    local.item.pszText = remote.there()->text;
    local.item.cchTextMax = 260;
    remote.Send(tree, TVM_GETITEMW, 0, &local, &local.item);
    return local.text;
}
