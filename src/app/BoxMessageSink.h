// Operator messages as message boxes over the main window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "os/MessageSink.h"

namespace lpd {

class BoxMessageSink final : public MessageSink {
  public:
    void SetParent(QWidget* parent) { parent_ = parent; }
    MessageAnswer Show(int id, const std::string& text, MessageButtons buttons,
                       MessageIcon icon) override;

  private:
    QPointer<QWidget> parent_;
};

} // namespace lpd
