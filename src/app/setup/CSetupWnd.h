// The setup window: "Setup", over the whole screen, blue at the top running to nearly
// black at the bottom in 64 steps, the title "Varnix W32 LPD" in a bold italic serif
// of 24 points. Its first paint starts the setup driver once; the pages are modal
// dialogs over it, and when the driver ends the window closes and setup ends.
#pragma once

#include <QWidget>
#include <functional>

namespace lpd {

class CSetupWnd : public QWidget {
    Q_OBJECT
  public:
    static constexpr int GRADIENT_STEPS = 64;
    static constexpr int TITLE_X = 10;
    static constexpr int TITLE_Y = 10;

    // `driver` runs once, after the first paint, with the window as the pages' parent.
    explicit CSetupWnd(std::function<void(CSetupWnd&)> driver, QWidget* parent = nullptr);
    bool SetupPending() const { return setupPending_; }

    // The colour of pixel row y of a client area `height` rows high.
    static QColor RowColour(int y, int height);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void RunDriver();

    std::function<void(CSetupWnd&)> driver_;
    bool setupPending_ = true;
};

// Setup mode: shows the setup window and installs (or, with `uninstallMode`,
// uninstalls) for the user running the program; the QApplication must exist.
int RunSetupMode(bool uninstallMode);

} // namespace lpd
