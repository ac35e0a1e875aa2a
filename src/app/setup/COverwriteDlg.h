// "Warning!" (dialog 1062): an existing file that a copy would overwrite, with Yes,
// YES TO ALL and NO.
#pragma once

#include <QDialog>
#include <memory>

#include "app/setup/SetupFiles.h"

namespace Ui {
class COverwriteDlg;
}

namespace lpd {

class COverwriteDlg : public QDialog {
    Q_OBJECT
  public:
    explicit COverwriteDlg(const QString& existingFile, QWidget* parent = nullptr);
    ~COverwriteDlg() override;
    // Set by "YES TO ALL" (0 when shown).
    bool YesToAll() const { return yesToAll_; }
    // The answer after exec(): NO also when the page was closed.
    OverwriteAnswer Answer() const;

  private:
    std::unique_ptr<Ui::COverwriteDlg> ui_;
    bool yesToAll_ = false;
};

} // namespace lpd
