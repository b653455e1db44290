#include "core/string_tables.h"

#include "core/installer_state.h"
#include "support/ascii.h"
#include "support/bounded_text.h"

// Non-ASCII letters are in Windows-1252, which the installer reads its narrow
// texts in on every system.
namespace {

const StringTable kEnglish[] = {
    {STRING_ENCODING_NARROW, "US"},
    {STRING_TITLE, "Setup"},
    {STRING_OK, "&OK"},
    {STRING_CANCEL, "Cancel"},
    {STRING_LANGUAGE_COLUMN, "Language"},
    {STRING_DESTINATION_LABEL, "Destination folder"},
    {STRING_PROGRAM_GROUP, "Put entry to Start Menu"},
    {STRING_DESKTOP_ICON, "Create a Desktop icon"},
    {STRING_QUICK_LAUNCH_ICON, "Create a Quick Launch icon"},
    {STRING_LANGUAGE_US, "English"},
    {STRING_LANGUAGE_DE, "German"},
    {STRING_BROKEN_FILE, "Broken file, please download again."},
    {STRING_INSTALLED, " has been successfully installed."},
    {STRING_CLOSE_PRODUCT, "Please close %s and click OK again."},
    {STRING_CHECKING, "Checking the package..."},
    {STRING_WAITING_FOR_PRODUCT, "Waiting for %s to close..."},
    {STRING_PATH_TOO_LONG, "The destination folder's path is too long for the files of %s. Please choose a shorter one."},
    {STRING_FILE_IN_USE, "The file is in use by another program. Close that program, then click Retry."},
    {STRING_STOP_INSTALL, "Stop the installation? What has been installed so far will be removed."},
    {STRING_STOP_UPGRADE, "Stop the installation? What has been installed so far will be removed and the folder restored as it was."},
    {STRING_NOT_ENOUGH_SPACE, "There is not enough space on the drive: the files need %1, and %2 are free. Please make room or choose another folder."},
    {STRING_RECOVERED_BACK, "An interrupted installation was undone: the folder is as it was before."},
    {STRING_RECOVERED_FORWARD, "An interrupted installation was completed."},
    {STRING_NOTHING_CHANGED, "Nothing was changed: the installed version is as before."},
    {STRING_NOTHING_INSTALLED, "Nothing was installed."},
    {STRING_NOT_RESTORED, "The folder could not be restored completely: %s could not be put back. Close the program that uses it, then start the setup again."},
    {STRING_SYSTEM_FOLDER, "The files cannot be installed into %s itself. Please choose a folder of the product's own."},
    {STRING_CHECKING_SPACE, "Checking the space needed..."},
    {STRING_UNSAFE_FOLDER, "Setup cannot install safely: other users can change %s."},
    {STRING_JOURNAL_SET_ASIDE, "The record of an unfinished installation was not setup's own: it was set aside unused."},
    {STRING_ANOTHER_SETUP, "Another setup is running. Please wait until it has finished, then start this one again."},
    {STRING_RECOVERY_LEFT, "%s could not be changed: setup finishes the work at its next start."},
    {STRING_SELECT_ALL, "Select &all"},
    {STRING_DESELECT_ALL, "&Deselect all"},
    {STRING_INVERT_SELECTION, "&Invert selection"},
    {0, nullptr},
};

const StringTable kGerman[] = {
    {STRING_ENCODING_NARROW, "DE"},
    {STRING_TITLE, "Installation"},
    {STRING_OK, "&OK"},
    {STRING_CANCEL, "Abbruch"},
    {STRING_LANGUAGE_COLUMN, "Sprache"},
    {STRING_DESTINATION_LABEL, "Zielpfad:"},
    {STRING_PROGRAM_GROUP, "Programmgruppe erstellen"},
    {STRING_DESKTOP_ICON, "Desktop-Symbol anlegen"},
    {STRING_QUICK_LAUNCH_ICON, "Symbol in der Schnellstartleiste anlegen"},
    {STRING_LANGUAGE_US, "Englisch"},
    {STRING_LANGUAGE_DE, "Deutsch"},
    {STRING_BROKEN_FILE, "Die Datei ist besch\xE4" "digt, bitte nochmal herunterladen!"},
    {STRING_INSTALLED, " wurde erfolgreich installiert."},
    {STRING_CLOSE_PRODUCT, "Bitte schlie\xDF" "en Sie %s und klicken Sie erneut auf OK."},
    {STRING_CHECKING, "Das Paket wird gepr\xFC" "ft..."},
    {STRING_WAITING_FOR_PRODUCT, "Warten, bis %s beendet ist..."},
    {STRING_PATH_TOO_LONG, "Der Zielpfad ist f\xFC" "r die Dateien von %s zu lang. Bitte w\xE4" "hlen Sie einen k\xFC" "rzeren."},
    {STRING_FILE_IN_USE, "Die Datei wird von einem anderen Programm verwendet. Schlie\xDF" "en Sie das Programm und klicken Sie dann auf Wiederholen."},
    {STRING_STOP_INSTALL, "Installation abbrechen? Was bisher installiert wurde, wird wieder entfernt."},
    {STRING_STOP_UPGRADE, "Installation abbrechen? Was bisher installiert wurde, wird wieder entfernt und der Ordner in den vorherigen Zustand zur\xFC" "ckversetzt."},
    {STRING_NOT_ENOUGH_SPACE, "Auf dem Laufwerk ist nicht genug Platz: Die Dateien ben\xF6" "tigen %1, frei sind %2. Bitte schaffen Sie Platz oder w\xE4" "hlen Sie einen anderen Ordner."},
    {STRING_RECOVERED_BACK, "Eine unterbrochene Installation wurde r\xFC" "ckg\xE4" "ngig gemacht: Der Ordner ist wieder wie vorher."},
    {STRING_RECOVERED_FORWARD, "Eine unterbrochene Installation wurde abgeschlossen."},
    {STRING_NOTHING_CHANGED, "Es wurde nichts ver\xE4" "ndert: Die installierte Version ist wie vorher."},
    {STRING_NOTHING_INSTALLED, "Es wurde nichts installiert."},
    {STRING_NOT_RESTORED, "Der Ordner konnte nicht vollst\xE4" "ndig wiederhergestellt werden: %s konnte nicht zur\xFC" "ckgelegt werden. Schlie\xDF" "en Sie das Programm, das die Datei verwendet, und starten Sie das Setup erneut."},
    {STRING_SYSTEM_FOLDER, "Die Dateien k\xF6" "nnen nicht direkt in %s installiert werden. Bitte w\xE4" "hlen Sie einen eigenen Ordner f\xFC" "r das Produkt."},
    {STRING_CHECKING_SPACE, "Der ben\xF6" "tigte Platz wird gepr\xFC" "ft..."},
    {STRING_UNSAFE_FOLDER, "Setup kann nicht sicher installieren: Andere Benutzer k\xF6" "nnen %s \xE4" "ndern."},
    {STRING_JOURNAL_SET_ASIDE, "Das Protokoll einer unvollst\xE4" "ndigen Installation stammte nicht von Setup: Es wurde beiseitegelegt und nicht verwendet."},
    {STRING_ANOTHER_SETUP, "Ein anderes Setup l\xE4" "uft bereits. Bitte warten Sie, bis es beendet ist, und starten Sie dieses dann erneut."},
    {STRING_RECOVERY_LEFT, "%s konnte nicht ge\xE4" "ndert werden: Setup beendet die Arbeit beim n\xE4" "chsten Start."},
    {STRING_SELECT_ALL, "Alles &markieren"},
    {STRING_DESELECT_ALL, "Markierung &aufheben"},
    {STRING_INVERT_SELECTION, "Markierung &umkehren"},
    {0, nullptr},
};

const StringTable kItalian[] = {
    {STRING_ENCODING_NARROW, "IT"},
    {STRING_TITLE, "Installazione"},
    {STRING_OK, "&OK"},
    {STRING_CANCEL, "Annulla"},
    {STRING_LANGUAGE_COLUMN, "Lingua"},
    {STRING_DESTINATION_LABEL, "Destinazione"},
    {STRING_PROGRAM_GROUP, "Aggiungi collegamento nel menu Programmi"},
    {STRING_DESKTOP_ICON, "Aggiungi collegamento sul desktop"},
    {STRING_QUICK_LAUNCH_ICON, "Aggiungi collegamento sulla barra di Avvio veloce"},
    {STRING_LANGUAGE_US, "English"},
    {STRING_LANGUAGE_DE, "German"},
    {STRING_BROKEN_FILE, "File danneggiato, esegui di nuovo il download."},
    {STRING_INSTALLED, " \xE8 stato installato correttamente."},
    {STRING_CLOSE_PRODUCT, "Chiudere %s e fare clic di nuovo su OK."},
    {STRING_CHECKING, "Verifica del pacchetto in corso..."},
    {STRING_WAITING_FOR_PRODUCT, "In attesa della chiusura di %s..."},
    {STRING_PATH_TOO_LONG, "Il percorso di destinazione \xE8 troppo lungo per i file di %s. Sceglierne uno pi\xF9 breve."},
    {STRING_FILE_IN_USE, "Il file \xE8 utilizzato da un altro programma. Chiudere il programma, quindi fare clic su Riprova."},
    {STRING_STOP_INSTALL, "Interrompere l'installazione? Quanto installato finora verr\xE0 rimosso."},
    {STRING_STOP_UPGRADE, "Interrompere l'installazione? Quanto installato finora verr\xE0 rimosso e la cartella ripristinata com'era."},
    {STRING_NOT_ENOUGH_SPACE, "Spazio insufficiente sull'unit\xE0: i file richiedono %1, ma ne sono disponibili solo %2. Liberare spazio o scegliere un'altra cartella."},
    {STRING_RECOVERED_BACK, "Un'installazione interrotta \xE8 stata annullata: la cartella \xE8 tornata com'era."},
    {STRING_RECOVERED_FORWARD, "Un'installazione interrotta \xE8 stata completata."},
    {STRING_NOTHING_CHANGED, "Non \xE8 stato modificato nulla: la versione installata \xE8 come prima."},
    {STRING_NOTHING_INSTALLED, "Non \xE8 stato installato nulla."},
    {STRING_NOT_RESTORED, "Non \xE8 stato possibile ripristinare completamente la cartella: impossibile rimettere a posto %s. Chiudere il programma che lo utilizza, quindi avviare di nuovo l'installazione."},
    {STRING_SYSTEM_FOLDER, "I file non possono essere installati direttamente in %s. Scegliere una cartella propria per il prodotto."},
    {STRING_CHECKING_SPACE, "Verifica dello spazio necessario in corso..."},
    {STRING_UNSAFE_FOLDER, "Il setup non pu\xF2 installare in modo sicuro: altri utenti possono modificare %s."},
    {STRING_JOURNAL_SET_ASIDE, "Il registro di un'installazione incompleta non era del setup: \xE8 stato messo da parte e non \xE8 stato usato."},
    {STRING_ANOTHER_SETUP, "\xC8 in esecuzione un altro setup. Attendere che termini, quindi avviare di nuovo questo."},
    {STRING_RECOVERY_LEFT, "%s non si \xE8 potuto modificare: il setup finir\xE0 il lavoro al prossimo avvio."},
    {STRING_SELECT_ALL, "Seleziona tutto"},
    {STRING_DESELECT_ALL, "Deseleziona tutto"},
    {STRING_INVERT_SELECTION, "Inverti selezione"},
    {0, nullptr},
};

}  // namespace

const StringTable* const STRING_TABLES[] = {kEnglish, kGerman, kItalian, nullptr};

const int16_t DIALOG_TEXT_IDS[] = {STRING_TITLE, 99, 2, 1031, 1041, 1042, 1043, 0};

void LanguageCodeForLangId(uint16_t langId, char* code) {
    const char* chosen = "US";
    switch (langId) {
        case 0x0407: case 0x0807: case 0x0C07: case 0x1007: case 0x1407: chosen = "DE"; break;
        case 0x0410: case 0x0810: chosen = "IT"; break;
    }
    code[0] = chosen[0];
    code[1] = chosen[1];
    code[2] = 0;
}

void DetectSystemLanguage(char* code) { LanguageCodeForLangId(SystemDefaultLangId(), code); }

void SelectUiLanguage() {
    InstallerState* state = gInstallerState;
    state->strings = STRING_TABLES[0];
    if (state->uiLanguage[0] == 0) DetectSystemLanguage(state->uiLanguage);
    for (int i = 0; STRING_TABLES[i]; ++i) {
        if (EqualsIgnoringCase(static_cast<const char*>(STRING_TABLES[i]->text), state->uiLanguage)) {
            state->strings = STRING_TABLES[i];
            return;
        }
    }
}

void LookupString(const StringTable* table, int id, WideChar* out, int capacity) {
    if (capacity > 0) out[0] = 0;
    if (!table) return;
    if (capacity > 0) --capacity;  // one place kept for a final terminator
    const StringTable* entry = table + 1;
    while (entry->id != 0 && entry->id != id) ++entry;
    if (!entry->text || capacity < 1) return;
    if (table->id == STRING_ENCODING_WIDE)
        CopyBounded(static_cast<const WideChar*>(entry->text), out, capacity);
    else
        ToWide(static_cast<const char*>(entry->text), out, capacity);
    out[capacity] = 0;
    ExpandTabEscapes(out);
}

void LookupStringWith(const StringTable* table, int id, const WideChar* insert, WideChar* out, int capacity,
                      const WideChar* second) {
    WideChar pattern[512];
    LookupString(table, id, pattern, 512);
    if (capacity < 1) return;
    out[0] = 0;
    int length = 0;
    for (int i = 0; pattern[i] && length < capacity - 1; ++i) {
        WideChar next = pattern[i + 1];
        if (pattern[i] == '%' && (next == 's' || next == '1' || next == '2')) {
            const WideChar* text = next == '2' ? second : insert;
            for (const WideChar* c = text; c && *c && length < capacity - 1; ++c) out[length++] = *c;
            ++i;
            continue;
        }
        out[length++] = pattern[i];
    }
    out[length] = 0;
}
