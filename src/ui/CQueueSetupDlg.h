// "Printer Queue Configuration": creates, removes, defines and tries out print queues.
// A queue is a folder of the spool directory named as the queue; creating one writes
// its config file with the new-queue defaults and its status file (ready), asks for the
// print type and opens the printer definition. The queue table follows every change
// at once.
//
// What the print system is asked (the default printer of a new queue, the printer
// definition's list and measures, the test page) goes through the questions' thread, so
// the dialog stays usable while CUPS does not answer; a new queue's files are written
// when its default printer is known, and the test page's message shows when it has been
// sent.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "spool/JobTypes.h"
#include "spool/QueueAdmin.h"
#include "spool/QueueConfig.h"
#include "spool/Settings.h"

namespace Ui {
class CQueueSetupDlg;
}

namespace lpd {

class PageDeviceFactory;
class PrinterQuestions;
class PrintSpooler;

// What the queue dialogs work on: the server's tables, its current configuration (the
// one the scheduler prints from) and its printers.
struct QueueSetupServices {
    QueueTable& queues;
    Settings& settings;
    QueueConfig& config; // the current configuration
    PrintSpooler& spooler;
    PageDeviceFactory& devices;
    PrinterQuestions& questions;        // asks the spooler and devices off the UI thread
    std::function<void()> refreshViews; // the job list, after the queue table changed
};

constexpr int QUEUE_NAME_MAX_CHARS = 64; // the longest name the box accepts

class CQueueSetupDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CQueueSetupDlg(QueueSetupServices& services, QWidget* parent = nullptr);
    ~CQueueSetupDlg() override;

    // The buttons, as their clicks run them.
    void OnNewQueue();
    void OnRemoveQueue();
    void OnSetup();
    void OnTestPage();

    QString QueueName() const { return name_; }
    // A test page is being sent (its button is off meanwhile).
    bool SendingTestPage() const { return sendingTestPage_; }

  public slots:
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The printer definition of the queue `name`, its file written on OK.
    void SetupQueue(const std::string& name);
    // Reads the name from the box; false (with the platform's message) when too long.
    bool ReadName();
    // Writes the name back into the box.
    void WriteName();
    void FillList();
    void Warn(const char* text);
    void Inform(const char* text);
    std::string NameBytes() const;

    std::unique_ptr<Ui::CQueueSetupDlg> ui_;
    QueueSetupServices& services_;
    QString name_;
    bool sendingTestPage_ = false;
};

// Command 1071 "&Printer Queue Setup...": the dialog, modal; also the start-up step
// that asks for a first queue.
void ShowQueueSetup(QueueSetupServices& services, QWidget* parent = nullptr);

} // namespace lpd
