// Answers the modal windows that code under test opens (message boxes, nested dialogs):
// each one that appears is handed, in order, to the next step of a script; what each
// showed is kept. A window that appears when no step is left is recorded and closed, so
// a test never hangs on a box it did not expect.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ControlById.h"

namespace lpdtest {

class ModalDriver : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;

    ModalDriver() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    ~ModalDriver() override { timer_.stop(); }

    // Windows that are not to be answered (the dialog under test, shown modeless).
    void Ignore(QWidget* w) { ignored_.push_back(w); }
    void Then(Step step) { steps_.push_back(std::move(step)); }

    // Common steps.
    static Step PressOk() {
        return [](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                box->button(QMessageBox::Ok)->click();
            } else if (auto* d = qobject_cast<QDialog*>(w)) {
                d->accept();
            }
        };
    }
    static Step Press(QMessageBox::StandardButton b) {
        return [b](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(b)->click(); };
    }
    // Clicks the window's button of this dialog id.
    static Step Click(int id) {
        return [id](QWidget* w) {
            if (QPushButton* b = ById<QPushButton>(w, id)) b->click();
        };
    }
    static Step CloseBox() {
        return [](QWidget* w) { w->close(); };
    }

    // What appeared, in order: a message box's text, or "<class name>" for other windows.
    std::vector<std::string> seen;
    bool Done() const { return steps_.empty(); }

  private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == last_) return;
        for (QWidget* i : ignored_)
            if (i == w) return;
        last_ = w;
        if (auto* box = qobject_cast<QMessageBox*>(w))
            seen.push_back(box->text().toStdString());
        else
            seen.push_back(std::string("<") + w->metaObject()->className() + ">");
        if (steps_.empty()) {
            w->close();
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Answered from the event loop the window runs, not from inside this poll.
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, w, [target, step] {
            if (target) step(target);
        });
    }

    QTimer timer_;
    std::deque<Step> steps_;
    std::vector<QWidget*> ignored_;
    QPointer<QWidget> last_;
};

} // namespace lpdtest
