// "Uninstallation" (dialog 1060): the home directory to remove, with its Browse.
#pragma once

#include <QDialog>
#include <memory>

#include "app/setup/CStartInstallDlg.h"

namespace Ui {
class CUninstallDlg;
}

namespace lpd {

class MessageSink;

class CUninstallDlg : public QDialog {
    Q_OBJECT
  public:
    // `homeDir` is both input and output: it holds the proposal on entry and the confirmed
    // directory after acceptance.
    CUninstallDlg(QString& homeDir, MessageSink& messages, QWidget* parent = nullptr);
    ~CUninstallDlg() override;
    // Replaces the picker that the constructor installs; with an empty function Browse chooses
    // nothing and only refills the box.
    void SetDirectoryPicker(DirectoryPicker picker) { picker_ = std::move(picker); }

  public slots:
    void accept() override;

  private:
    std::unique_ptr<Ui::CUninstallDlg> ui_;
    // Refers to the caller's string, not to a copy, so it must outlive the page.
    QString& homeDir_;
    MessageSink& messages_;
    DirectoryPicker picker_;
};

} // namespace lpd
