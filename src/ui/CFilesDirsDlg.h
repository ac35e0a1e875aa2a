// "Select Files and Directories" (Settings "&Files and Directories..."): the spool
// directory, the viewer program for job files and the EBCDIC mapping file, with a list
// of ten countries that picks the country's mapping file in the same directory.
//
// OK stores the three values in the settings at once: the spool directory is created
// (one level) and handed to `spoolDirChanged` when it differs from the old one, and the
// mapping file is loaded into the server's EBCDIC table (a warning when it cannot be
// opened; the settings stay changed). Cancel changes nothing.
//
// Browse and the country list work on the values the dialog holds (those shown when it
// opened or after its last refresh) and then show all three values again, so text typed
// into a box and not yet confirmed with OK is replaced.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "print/EbcdicMap.h"

namespace Ui {
class CFilesDirsDlg;
}

namespace lpd {

class MessageSink;
struct Settings;

constexpr int HELP_FILES_DIRECTORIES = 98314; // 65536 + 32778
constexpr int SPOOL_DIR_MAX_CHARS = 80;
constexpr int VIEWER_MAX_CHARS = 80;

// The countries of the list, in order, and the extension of each one's mapping file.
struct MappingCountry {
    const char* text;
    const char* extension;
};
constexpr int MAPPING_COUNTRIES = 10;
extern const MappingCountry MAPPING_COUNTRY_LIST[MAPPING_COUNTRIES];

// The mapping-file name a country choice gives: `current` up to and including its last
// "/" (nothing when it has none), then "ebcdic52." and the country's extension.
QString CountryMappingFile(const QString& current, int position);

class CFilesDirsDlg : public QDialog {
    Q_OBJECT
  public:
    CFilesDirsDlg(Settings& settings, EbcdicTable& ebcdicToAscii, MessageSink& messages,
                  QWidget* parent = nullptr);
    ~CFilesDirsDlg() override;

    // Called after OK with the spool directory it replaced, when it changed.
    void SetSpoolDirChanged(std::function<void(const std::string& oldDir)> changed) {
        spoolDirChanged_ = std::move(changed);
    }

  public slots:
    void accept() override;

  protected:
    // The pickers; tests replace them. True with the chosen path.
    virtual bool ChooseDirectory(QString& path);
    virtual bool ChooseProgram(QString& path);

  private:
    void BrowseSpoolDir();
    void BrowseViewer();
    void CountryChosen(int position);
    void ShowValues();

    std::unique_ptr<Ui::CFilesDirsDlg> ui_;
    Settings& settings_;
    EbcdicTable& ebcdicToAscii_;
    MessageSink& messages_;
    std::function<void(const std::string&)> spoolDirChanged_;
    bool firstFill_ = true;
    // The dialog's values.
    QString spoolDir_;
    QString viewer_;
    QString mappingFile_;
};

// The Settings command 32778, run modally over `parent`.
void EditFilesAndDirectories(Settings& settings, EbcdicTable& ebcdicToAscii, MessageSink& messages,
                             std::function<void(const std::string& oldDir)> spoolDirChanged,
                             QWidget* parent);

} // namespace lpd
