// The settings store: the Settings record and the main frame's values, kept with
// QSettings("Quellant", <program name>) in $XDG_CONFIG_HOME/Quellant/<program name>.conf,
// every key at the top level.
#pragma once

#include <QString>
#include <cstdint>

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
};

class SettingsStore {
public:
    explicit SettingsStore(QString applicationName = QStringLiteral("lpd"));

    // Reads every value with its default (paths default to the current directory) and
    // creates the spool directory (one level; failure ignored).
    void LoadSettings(Settings& settings, FrameSettings& frame);
    // Writes every setting (world always as 0). The placement is written only when
    // `placementNormal` is set: a minimised, maximised or hidden window keeps the
    // stored one.
    void SaveSettings(const Settings& settings, const FrameSettings& frame, bool placementNormal);

    // The file the store writes.
    QString FileName() const;

private:
    QString application_;
};

} // namespace lpd
