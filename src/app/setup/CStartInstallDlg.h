// "Start Installation" (dialog 1058): the destination directory and the Program Folder,
// each with its Browse, and the two check boxes for the menu and autostart entries.
//
// The page works on the fields it was given: Browse stores the chosen directory in its
// field and shows both directories again from the fields (text typed into the other box
// and not yet confirmed is replaced), the check boxes keeping the user's clicks.
// "Install" checks the 80-character limits and writes everything back.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class CStartInstallDlg;
}

namespace lpd {

class MessageSink;
struct StartInstallFields;

// The directory picker "Choose Directory": true with the chosen directory in `path`.
using DirectoryPicker = std::function<bool(QWidget* parent, const QString& start, QString& path)>;
DirectoryPicker ChooseDirectoryPicker();
// A chosen directory as the page keeps it: absolute, without a final "/.".
QString ChosenDirectory(const QString& chosen);

inline constexpr int SETUP_PATH_MAX_CHARS = 80;

class CStartInstallDlg : public QDialog {
    Q_OBJECT
  public:
    CStartInstallDlg(StartInstallFields& fields, MessageSink& messages, QWidget* parent = nullptr);
    ~CStartInstallDlg() override;
    void SetDirectoryPicker(DirectoryPicker picker) { picker_ = std::move(picker); }

  public slots:
    void accept() override;

  private:
    void ShowDirectories();
    void Browse(QString& field, bool dropDot);

    std::unique_ptr<Ui::CStartInstallDlg> ui_;
    StartInstallFields& fields_;
    MessageSink& messages_;
    QString destDir_;
    QString programFolder_;
    DirectoryPicker picker_;
};

} // namespace lpd
