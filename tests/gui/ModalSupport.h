// Driving modal windows in tests: a box or dialog runs its own event loop, so the test
// acts on it from a timer that waits for QApplication::activeModalWidget() to be one.
//
//   lpdtest::BoxRecorder boxes;                 // answers every message box with its default
//   lpdtest::WhenModal<QFontDialog>([](QFontDialog* d) { d->reject(); });
//   QTest::mouseClick(browse, Qt::LeftButton);  // opens the font dialog, which the timer closes
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lpdtest {

// Runs `action` once on the first modal window of type T that shows up within the time
// limit; polls from the event loop, so it also runs inside nested modal loops.
template <typename T> void WhenModal(std::function<void(T*)> action, int limitMs = 5000) {
    auto* timer = new QTimer;
    auto left = std::make_shared<int>(limitMs / 5);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, left, action] {
        T* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(w);
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Records every message box that shows while it lives, and closes each with OK.
class BoxRecorder {
  public:
    struct Box {
        std::string text;
        QMessageBox::Icon icon;
    };
    BoxRecorder() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            boxes.push_back({box->text().toStdString(), box->icon()});
            box->accept();
        });
        timer_.start();
    }
    std::vector<Box> boxes;
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes)
            t.push_back(b.text);
        return t;
    }

  private:
    QTimer timer_;
};

} // namespace lpdtest
