// The document: it holds no data; its title reads "Online" or "Offline".
#pragma once

#include <QObject>
#include <QString>

namespace lpd {

class CLpdDoc : public QObject {
    Q_OBJECT
  public:
    explicit CLpdDoc(QObject* parent = nullptr) : QObject(parent) {}

    // Sets the title from the LPD service's online flag.
    void UpdateTitle(bool online);
    // Asks every view to redraw.
    void RefreshViews() { emit refreshRequested(); }
    const QString& Title() const { return title_; }

  signals:
    void titleChanged(const QString& title);
    void refreshRequested();

  private:
    QString title_ = QStringLiteral("Offline");
};

} // namespace lpd
