// The file work of the installer and uninstaller: the lists of files, the checked copy,
// the desktop entries that stand for the Windows shortcuts and the uninstall
// registration, the icons, and the removal of the settings.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace lpd {

struct SetupPlaces;

// The program in the installation directory, the uninstaller, the desktop entries and
// the icon of the program in the user's icon theme.
inline constexpr const char* PROGRAM_FILE = "lpd";
inline constexpr const char* UNINSTALLER_FILE = "lpduninstall";
inline constexpr const char* SHORTCUT_FILE = "lpd.desktop";
inline constexpr const char* UNINSTALL_ENTRY_FILE = "lpduninstall.desktop";
inline constexpr const char* ICON_NAME = "vlpd";
inline constexpr const char* README_FILE = "README.TXT";
// The uninstall registration's name.
inline constexpr const char* DISPLAY_NAME = "Varnix W32 LPD";

// One entry of the install list: marker '_' asks before an existing file is
// overwritten, ' ' overwrites it without asking.
struct InstallEntry {
    char marker;
    const char* name;
};
inline constexpr int INSTALL_FILES = 12;
// README.TXT, the help document, the ten EBCDIC mapping files; all overwrite silently.
extern const InstallEntry INSTALL_FILE_LIST[INSTALL_FILES];

inline constexpr int UNINSTALL_FILES = 13;
// Deleted from the home directory in this order; a failure on one of the first
// UNINSTALL_SILENT names is not reported.
extern const char* const UNINSTALL_FILE_LIST[UNINSTALL_FILES];
inline constexpr int UNINSTALL_SILENT = 3;

enum class OverwriteAnswer { Yes, YesToAll, No };
// Asked with the destination path when a copy that asks finds the file there.
using OverwriteQuestion = std::function<OverwriteAnswer(const QString& destination)>;

// Copies `source` to `destination` with the given permission bits. The copy is
// written beside the destination under a hidden name and renamed over it only when
// every read, write and the final flush succeeded, so a failed copy (disk full, a
// read error) leaves no partial file and an existing file unchanged.
// With `ask` set and `yesToAll` false, an existing destination is first put to
// `question`: No keeps it (and counts as success), YesToAll sets `yesToAll`.
// Returns false when the source cannot be opened or read, or the copy cannot be
// written; errno then tells why.
bool CopyInstallFile(const QString& destination, const QString& source, bool ask, bool& yesToAll,
                     const OverwriteQuestion& question, unsigned mode = 0644);

// The message of a shortcut whose target cannot be set. (Its arguments are always
// empty and its description fixed, so those two cannot be refused.)
extern const char* const SET_PATH_FAILED_TEXT;

// One Exec argument of a desktop entry, quoted and escaped so that the launcher passes
// `argument` unchanged whatever characters it holds.
QString DesktopExecArgument(const QString& argument);
// A string value of a desktop entry with its backslashes and line breaks escaped.
QString DesktopStringValue(const QString& value);

// The shortcut: `linkFolder`/lpd.desktop starting `targetDir`/`programFile` in
// `targetDir`, described as "Shortcut to " + programFile. The folder is created when it
// is missing. A target that no desktop entry can carry (a line break or another control
// character in it) is refused with SET_PATH_FAILED_TEXT through `message`, and nothing
// is written. Returns whether the entry was written.
bool MakeShortcut(const QString& linkFolder, const QString& targetDir, const QString& programFile,
                  const std::function<void(const QString&)>& message);

// The uninstall registration: the desktop entry named DISPLAY_NAME whose Exec is
// `command`, in the Programs folder. Failures are silent; returns whether it was written.
bool WriteUninstallEntry(const SetupPlaces& places, const QString& command);

// The program's icon in the user's icon theme, as SVG and as a 48-pixel PNG made from it.
void InstallIcons(const SetupPlaces& places, const QByteArray& svg);

// Deletes the uninstall registration and then the server's settings file (and its
// folder when that is left empty). As with the registry it stands for, the
// registration is looked up first: when it is gone, the settings are left alone.
void RemoveRegistryEntries(const SetupPlaces& places);

// Writes `contents` to `path` through a hidden file renamed over it; false on any error.
bool WriteWholeFile(const QString& path, const QByteArray& contents, unsigned mode = 0644);

} // namespace lpd
