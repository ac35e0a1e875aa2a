// "Printer Queue Control": the queues with their states, paused and started one by one
// or all at once. Each change is made at once (queue table and status file); closing
// with Close also runs the scheduler's start check and redraws the job list (the
// caller does that on Accepted), the close box does not.
//
// The list is sorted by its texts, the queue name followed by " \t- Online",
// " \t- Paused" or " \t- Error"; the suffixes are drawn in one column.
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>
#include <memory>
#include <string>

#include "spool/JobTypes.h"

class QListWidget;

namespace Ui {
class CQueueControlDlg;
}

namespace lpd {

class MessageSink;
struct Settings;

constexpr int HELP_QUEUE_CONTROL = 98317; // 65536 + "&Pause Printing..." (32781)

extern const char* const MSG_SELECT_QUEUE_TO_PAUSE; // "First select a queue to pause."
extern const char* const MSG_SELECT_QUEUE_TO_START; // "First select a queue to start."

// A list entry: the queue name and the suffix of its state.
QString QueueControlEntryText(const std::string& name, QueueState state);

class CQueueControlDlg : public QDialog {
    Q_OBJECT
  public:
    CQueueControlDlg(QueueTable& queues, Settings& settings, MessageSink& messages,
                     QWidget* parent = nullptr);
    ~CQueueControlDlg() override;

    QListWidget* List() const;

    void OnPauseQueue();
    void OnStartQueue();
    void OnPauseAll();
    void OnStartAll();
    void OnHelp();

  private:
    // Sets the queue of the entry at the list position to the state, writes its status
    // file and puts its new text in the list; false when the entry names no queue.
    bool SetEntryState(int position, QueueState state);
    void SetSelectedState(QueueState state, const char* noSelection);
    void SetAllStates(QueueState state);

    std::unique_ptr<Ui::CQueueControlDlg> ui_;
    QueueTable& queues_;
    Settings& settings_;
    MessageSink& messages_;
};

// Draws "name \t- State" with the state in a column after the longest name.
class QueueEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit QueueEntryDelegate(QListWidget* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    int NameColumnWidth(const QFontMetrics& metrics) const;
    QListWidget* list_;
};

} // namespace lpd
