// The About box: logo, program name, version text and the animated flame.
#pragma once

#include <QDialog>

class QLineEdit;

namespace lpd {

class CFlameCtrl;
class FlameAnimation;

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // The read-only version field (control 1003).
    void SetVersionText(const QString& text);
    QString VersionText() const;
    CFlameCtrl& Flame() { return *flame_; }
    const FlameAnimation& Animation() const { return *animation_; }

  protected:
    // The flame starts when the box opens and stops when it closes.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QLineEdit* version_;
    CFlameCtrl* flame_;
    FlameAnimation* animation_;
};

// OnAppAbout: the About box with its version text, modal.
void ShowAboutBox(QWidget* parent);

} // namespace lpd
