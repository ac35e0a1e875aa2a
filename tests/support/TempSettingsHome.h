// A test's own settings folder and working directory: XDG_CONFIG_HOME and QSettings
// point at a fresh folder (QSettings reads XDG_CONFIG_HOME once per process, so its path
// is set too) and the current directory is a fresh one, all restored afterwards.
#pragma once

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace lpd::test {

class TempSettingsHome {
  public:
    TempSettingsHome() {
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        oldCwd_ = QDir::currentPath();
        if (!IsValid()) return;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QDir::setCurrent(work.path());
    }
    ~TempSettingsHome() {
        QDir::setCurrent(oldCwd_);
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    }
    TempSettingsHome(const TempSettingsHome&) = delete;
    TempSettingsHome& operator=(const TempSettingsHome&) = delete;

    bool IsValid() const { return config.isValid() && work.isValid(); }

    QTemporaryDir config; // the settings folder
    QTemporaryDir work;   // the current directory meanwhile

  private:
    QByteArray oldConfig_;
    QString oldCwd_;
};

} // namespace lpd::test
