// "Welcome" (dialog 1056): the logo over the running flame of the About box, the
// greeting, Next and Cancel.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CWelcomeDlg;
}

namespace lpd {

class CFlameCtrl;
class FlameAnimation;

class CWelcomeDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CWelcomeDlg(QWidget* parent = nullptr);
    ~CWelcomeDlg() override;
    CFlameCtrl& Flame();
    const FlameAnimation& Animation() const { return *animation_; }

  protected:
    // The flame runs while the page is shown, as in the About box.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    std::unique_ptr<Ui::CWelcomeDlg> ui_;
    FlameAnimation* animation_;
};

} // namespace lpd
