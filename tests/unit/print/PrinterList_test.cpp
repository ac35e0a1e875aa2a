// The printer list's asking thread belongs to the list: the list never goes while its
// question is still with the spooler, so the spooler never gets a call after it has
// gone; and the shut-down's stop waits only a bounded time for a spooler that does
// not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "RecordingSpooler.h"
#include "print/PrinterList.h"

using namespace lpd;
using namespace lpd::test;
using namespace std::chrono_literals;

namespace {

// Where a spooler's answer waits until the test lets it go; it outlives the spooler.
class Gate {
  public:
    void Pass() {
        std::unique_lock lock(m_);
        ++asked_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void Passed() {
        std::lock_guard lock(m_);
        ++answered_;
    }
    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool WaitAsked(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 5s, [&] { return asked_ >= n; });
    }
    int Asked() {
        std::lock_guard lock(m_);
        return asked_;
    }
    int Answered() {
        std::lock_guard lock(m_);
        return answered_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int asked_ = 0;
    int answered_ = 0;
};

// A spooler whose answer waits at the gate, and which reads its own list afterwards.
class GatedSpooler : public RecordingSpooler {
  public:
    explicit GatedSpooler(Gate& gate) : gate_(gate) { printers = {"office"}; }
    std::vector<std::string> EnumPrinters(bool defaultFirst) override {
        gate_.Pass();
        std::vector<std::string> names = RecordingSpooler::EnumPrinters(defaultFirst);
        gate_.Passed();
        return names;
    }

  private:
    Gate& gate_;
};

TEST(PrinterList, GoesOnlyOnceItsQuestionHasLeftTheSpooler) {
    Gate gate;
    auto spooler = std::make_unique<GatedSpooler>(gate);
    std::thread opener;
    {
        PrinterList list(*spooler, 5000, 20);
        EXPECT_EQ(list.Get(true), nullptr) << "no answer within the wait";
        ASSERT_TRUE(gate.WaitAsked(1));
        // The spooler answers a moment after the list is told to go.
        opener = std::thread([&] {
            std::this_thread::sleep_for(200ms);
            gate.Open();
        });
    }
    EXPECT_EQ(gate.Answered(), 1) << "the list went while its thread was still in the spooler";
    opener.join();
    // From here on nothing may call the spooler; a thread left behind would reach it now.
    spooler.reset();
    std::this_thread::sleep_for(50ms);
}

TEST(PrinterList, StopWaitsABoundedTimeForASpoolerThatDoesNotAnswer) {
    Gate gate;
    GatedSpooler spooler(gate);
    PrinterList list(spooler, 5000, 20);
    EXPECT_EQ(list.Get(true), nullptr);
    ASSERT_TRUE(gate.WaitAsked(1));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(list.Stop(100ms)) << "the thread is still inside the spooler";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(gate.Answered(), 0);

    gate.Open();
    EXPECT_TRUE(list.Stop(5s)) << "the spooler answered: the thread ends and is joined";
    EXPECT_EQ(gate.Answered(), 1);
    // Stopped: nothing is asked any more, whatever the caller wants.
    list.Get(true);
    EXPECT_EQ(gate.Asked(), 1);
}

TEST(PrinterList, AnswersComeFromTheOneThreadAndStopEndsItAtOnceWhenIdle) {
    Gate gate;
    gate.Open();
    GatedSpooler spooler(gate);
    PrinterList list(spooler, 5000, 5000);
    const std::vector<std::string>* names = list.Get(true);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(*names, std::vector<std::string>{"office"});
    spooler.printers = {"office", "basement"}; // the thread is idle: no call is under way
    names = list.Get(true);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(*names, (std::vector<std::string>{"office", "basement"}));
    EXPECT_EQ(gate.Asked(), 2);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(list.Stop(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

} // namespace
