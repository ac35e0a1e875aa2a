// Questions to the print system, asked on a thread of their own. Asking CUPS blocks until
// cupsd answers: the printer definition dialog and the test page used to ask on the UI
// thread, so a cupsd that was stopped, restarting or swamped froze the whole window (and
// with it the LPD service). A question is a function run on the thread, one after the
// other; the function it returns (the answer) runs afterwards on the UI thread, provided
// the object that asked still exists.
//
//   questions.Ask(this, [&spooler] {
//       std::vector<std::string> names = spooler.EnumPrinters(false);  // question thread
//       return [this, names] { FillPrinterList(names); };             // UI thread
//   });
//
// The question must not touch the asker (it may be gone by the time the question runs);
// the answer may. The thread starts with the first question and belongs to this object:
// the destructor joins it, after the question under way has returned.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace lpd {

class PrinterQuestions : public QObject {
    Q_OBJECT
  public:
    using Answer = std::function<void()>;
    using Question = std::function<Answer()>;

    explicit PrinterQuestions(QObject* parent = nullptr);
    // Waits for the question under way to return, then ends the thread: where the print
    // system may not answer at all, call Stop first, which waits only a bounded time.
    ~PrinterQuestions() override;
    PrinterQuestions(const PrinterQuestions&) = delete;
    PrinterQuestions& operator=(const PrinterQuestions&) = delete;

    // Queues `question`; its answer runs on this object's thread unless `asker` has been
    // destroyed by then (a null asker: the answer always runs). UI thread only.
    void Ask(QObject* asker, Question question);
    // Questions asked whose answers have not run (or been dropped) yet. UI thread only.
    int Pending() const { return int(askers_.size()); }

    // No question is started from now on, and the thread ends: true when it has ended
    // (and been joined) within `bound`, false when it is still inside a question, whose
    // print system must then outlive it (the program ends the process instead).
    bool Stop(std::chrono::milliseconds bound);

  private:
    struct Asked {
        uint64_t id;
        Question question;
    };
    struct Answered {
        uint64_t id;
        Answer answer;
    };
    void Run();
    Q_INVOKABLE void Deliver();

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<Asked> asked_;       // under m_
    std::deque<Answered> answered_; // under m_
    bool stopping_ = false;         // under m_
    bool running_ = false;          // under m_: the thread is inside a question
    bool ended_ = false;            // under m_: the thread has left Run
    std::thread thread_;

    // UI thread only.
    uint64_t nextId_ = 1;
    std::map<uint64_t, QPointer<QObject>> askers_;
    std::map<uint64_t, bool> anyAsker_; // asked with a null asker
};

} // namespace lpd
