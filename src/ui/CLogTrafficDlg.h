// "Log data traffic" (Settings "L&og traffic..."): the traffic log's file name and
// whether it is written. OK closes the open log, stores both settings and opens the
// log again at once when it is enabled (emptied, as every opening does); a file that
// cannot be opened leaves no log open, without a message. Cancel changes nothing.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CLogTrafficDlg;
}

namespace lpd {

class MessageSink;
class TrafficLog;
struct Settings;

constexpr int HELP_LOG_TRAFFIC = 98313; // 65536 + 32777
// The longest log file name OK takes: any path the system can open (PATH_MAX less its
// terminating zero). The 40 characters of the original field would refuse the program's
// own default name (the working folder + "/logfile") under most home folders.
constexpr int LOG_NAME_MAX_CHARS = 4095;
constexpr int LOG_NAME_FIELD_CHARS = 44; // how many characters the field shows

class CLogTrafficDlg : public QDialog {
    Q_OBJECT
  public:
    CLogTrafficDlg(Settings& settings, TrafficLog& log, MessageSink& messages,
                   QWidget* parent = nullptr);
    ~CLogTrafficDlg() override;

  public slots:
    void accept() override;

  private:
    std::unique_ptr<Ui::CLogTrafficDlg> ui_;
    Settings& settings_;
    TrafficLog& log_;
    MessageSink& messages_;
};

// The Settings command 32777, run modally over `parent`.
void EditTrafficLog(Settings& settings, TrafficLog& log, MessageSink& messages, QWidget* parent);

} // namespace lpd
