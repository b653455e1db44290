#include "install/recovery.h"

#include <shlobj.h>
#include <sddl.h>

#include "install/committed_install.h"
#include "install/destination.h"
#include "install/shortcuts.h"
#include "support/bounded_text.h"

namespace {

const wchar_t kJournalsKey[] = L"Software\\Norvalent\\Setup\\Journals";

void CodeName(const char* productCode, wchar_t* name) { ToWide(productCode, name, 4); }

// A key of the setup's own goes once it holds nothing: no value, no key.
void DeleteKeyIfEmpty(const wchar_t* path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD keys = 1, values = 1;
    bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                                  nullptr, nullptr) == ERROR_SUCCESS &&
                 keys == 0 && values == 0;
    RegCloseKey(key);
    if (empty) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
}

}  // namespace

void NoteJournal(const char* productCode, const wchar_t* folder) {
    wchar_t code[4];
    CodeName(productCode, code);
    if (!code[0]) return;
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kJournalsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, code, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                   static_cast<DWORD>(WideLength(folder) + 1) * sizeof(wchar_t));
    // On the disk before the journal it leads to is written.
    RegFlushKey(key);
    RegCloseKey(key);
}

void ForgetJournal(const char* productCode) {
    wchar_t code[4];
    CodeName(productCode, code);
    HKEY key;
    if (!code[0] || RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJournalsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, code);
    RegCloseKey(key);
    DeleteKeyIfEmpty(kJournalsKey);
    DeleteKeyIfEmpty(L"Software\\Norvalent\\Setup");
}

bool FindJournal(const char* productCode, wchar_t* folder, int capacity) {
    wchar_t code[4];
    CodeName(productCode, code);
    folder[0] = 0;
    HKEY key;
    if (!code[0] || RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJournalsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, bytes = static_cast<DWORD>(capacity - 1) * sizeof(wchar_t);
    LONG status = RegQueryValueExW(key, code, nullptr, &type, reinterpret_cast<BYTE*>(folder), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        folder[0] = 0;
        return false;
    }
    folder[bytes / sizeof(wchar_t)] = 0;
    return folder[0] != 0;
}

bool JournalFolder(wchar_t* path) {
    GetSpecialFolder(CSIDL_COMMON_APPDATA, path);
    if (!path[0] || AppendPathComponent(L"Norvalent Setup", path, PATH_CAPACITY) != APPEND_OK) return false;
    PSECURITY_DESCRIPTOR own = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                             SDDL_REVISION_1, &own, nullptr)) {
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, own, FALSE};
        CreateDirectoryW(path, &attributes);
        LocalFree(own);
    }
    // Made now or long ago, by this setup or by someone else: what counts
    // is what it is now, a folder and no link, that only they can change.
    DWORD attributes = 0;
    return IsTrustedName(path, true, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void RunRecoveryJob(void* argument) {
    RecoveryJob* job = static_cast<RecoveryJob*>(argument);
    // Every journal of the product for the folder, numbered too: an install
    // cut short beside an earlier one that waits on its leftovers.
    job->outcome =
        RecoverProductJournals(job->journals, job->folder, job->productCode, &job->facts, &job->left, job->journal);
    PassEvent* done = NewPassEvent(EVENT_RECOVERED);
    if (done) done->value = job->outcome;
    SendPassEvent(&job->sink, done, &job->stop);
}

void FinishRecovery(const RecoveryJob* job) {
    if (job->outcome == RECOVERY_ROLLED_FORWARD) {
        RecordCommittedInstall(job->folder, &job->facts);
        MakeCommittedShortcuts(job->folder, &job->facts);
        JournalFinished(job->journal, job->left.leftovers);
    }
    // Forgotten only once none is left: a journal that could not be read
    // now, or that waits on leftovers, is read by the next start.
    if (!ProductJournalLeft(job->journals, job->folder, job->productCode)) ForgetJournal(job->productCode);
}
