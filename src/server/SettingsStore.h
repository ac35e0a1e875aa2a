// The settings store: the Settings record and the main frame's values, kept with
// QSettings("Quellant", <program name>) in $XDG_CONFIG_HOME/Quellant/<program name>.conf
// (or in a file named on the command line), every key at the top level.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "spool/Settings.h"

namespace lpd {

// What the main frame keeps in the store: bar visibility and the window placement.
// A placement value of -1 means "absent".
struct FrameSettings {
    int32_t status_bar = 1;
    int32_t knap_bar = 1;
    int32_t flags = -1, showCmd = -1, x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    // The placement is complete only when no value reads -1.
    bool HasPlacement() const {
        return flags != -1 && showCmd != -1 && x1 != -1 && y1 != -1 && x2 != -1 && y2 != -1;
    }
    bool SamePlacement(const FrameSettings& o) const {
        return flags == o.flags && showCmd == o.showCmd && x1 == o.x1 && y1 == o.y1 && x2 == o.x2 &&
               y2 == o.y2;
    }
};

// The lowest and highest listening port a setting may name; 0 lets the system choose a
// free one (tests run the server that way).
constexpr int32_t MIN_PORT_SETTING = 0;
constexpr int32_t MAX_PORT_SETTING = 65535;
// A host may be allowed every job slot, no more; the rate window is at most a day.
constexpr int32_t MAX_JOBS_PER_HOST_SETTING = 50;
constexpr int32_t MAX_TRANSFER_WINDOW_SETTING = 86400;

// Settings a running server cannot take over: its jobs and queues live in the spool
// directory. (A new output folder takes the next document, as the Server settings
// dialog's does.)
bool SettingTakesEffectAtStart(const char* key);

// A value that was not used as written, in one line for the operator.
struct SettingsNote {
    enum class Kind {
        Resolved, // a missing or relative spooldir, and the folder it stands for
        Replaced, // a value out of range or no number: the default is used
        Kept,     // a reload found a value that takes effect only at the next start
    };
    Kind kind;
    std::string text;
    std::string key = {}; // the setting the line is about (Replaced)
};

// A setting's value in `settings` as a line names it: a number, or a text in quotes.
// Empty for a key that is not a setting of the record.
std::string SettingText(const Settings& settings, const std::string& key);

class SettingsStore {
  public:
    explicit SettingsStore(QString applicationName = QStringLiteral("lpd"));
    // A store on an explicit INI file instead of the per-user default.
    static SettingsStore OnFile(const QString& fileName);

    // Reads every value with its default (paths default to the current directory),
    // makes a relative spooldir absolute against the current directory, puts the
    // default in place of a value out of its range, and creates the spool directory
    // (one level; failure ignored). Returns one line per value that was not used as
    // written: a missing or relative spooldir and the folder it stands for, a value
    // out of range and the default used instead. `spoolMade`, when given, tells whether
    // the spool directory was made now (it was not there before).
    std::vector<SettingsNote> LoadSettings(Settings& settings, FrameSettings& frame,
                                           bool* spoolMade = nullptr);
    // The same reading without creating anything.
    std::vector<SettingsNote> ReadSettings(Settings& settings, FrameSettings& frame);
    // Writes every setting (world always as 0). The placement is written only when
    // `placementNormal` is set: a minimised, maximised or hidden window keeps the
    // stored one.
    void SaveSettings(const Settings& settings, const FrameSettings& frame, bool placementNormal);
    // Writes only the settings whose value differs from `loaded` (the values as read):
    // what the program itself changed. Every other key keeps what the file holds now,
    // edits made while the program ran included. Nothing is written when nothing
    // changed.
    void SaveChangedSettings(const Settings& settings, const Settings& loaded);
    // The window's save: the settings and bar flags that differ from those read at start
    // (`loaded`, `loadedFrame`), and the six placement values when `writePlacement` is
    // set. On a first run (loaded.world 1) world is stored as 0 and every key the file
    // does not hold gets the value in use, so that the defaults of this first start (the
    // spool directory in the working folder...) stay. Every other key keeps what the file
    // holds now, edits made while the program ran included.
    void SaveWindowSettings(const Settings& settings, const Settings& loaded,
                            const FrameSettings& frame, const FrameSettings& loadedFrame,
                            bool writePlacement);
    // Reads the file again into `fresh` (as LoadSettings, without creating anything
    // and without the frame's values); then each setting whose new value differs from
    // `loaded` (the values of the last reading) is taken into `settings`, except those
    // that take effect only at start (SettingTakesEffectAtStart), which are named in the
    // returned lines instead; `loaded` becomes the new reading. A setting the program
    // changed since and that the file did not change keeps the program's value.
    // `changedKeys` receives the keys taken over. Returns the lines about values kept:
    // a value out of range or no number keeps the value in use (not the default); a
    // file that is missing or cannot be read keeps every value in use, and the line
    // says so; a setting that takes effect only at start.
    std::vector<SettingsNote> ReloadSettings(Settings& settings, Settings& loaded,
                                             std::vector<std::string>& changedKeys);

    // The file the store reads and writes.
    QString FileName() const;
    // Whether that file is there (an absent file gives every default).
    bool FileExists() const;

  private:
    QString application_;
    QString fileName_; // set: an explicit INI file
};

} // namespace lpd
