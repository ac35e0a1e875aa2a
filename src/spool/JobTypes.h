// Job rows, job states and the queue table shared by every layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lpd {

enum class JobState : int32_t {
    Idle = 0,
    ReceivingInfo = 1,
    ReceivingPrint = 2,
    Aborted = 3,
    Error = 4,
    Empty = 5,
    Printing = 6,
    Completed = 7,
};

// The text the job list shows for a state ("unknown" outside 0..7).
const char* JobStateText(int32_t state);

// One job's row record: what the job list shows, and the job's state.
struct JobRow {
    std::string document = "-";
    std::string queue;
    JobState state = JobState::Idle;
    std::string owner;
    int32_t progressKey = 0; // sort key of the Progress column; always 0
    int32_t copiesLeft = 0;
    int32_t copiesTotal = 0;
    int64_t startTime = 0; // seconds since 1970
    int64_t bytesLeft = 0; // data bytes still to come while the data file arrives
    int64_t size = 0;      // announced size while receiving, real size once stored
};

enum class QueueState : int32_t { Online = 0, Paused = 1, Error = 2 };

constexpr int MAX_QUEUES = 20;

// Up to 20 queues in scan order. An empty name ends the table.
class QueueTable {
  public:
    struct Entry {
        std::string name;
        QueueState state = QueueState::Online;
        std::string problem; // why the queue cannot print (its jobs wait); empty: it can
    };

    void Clear() { entries_ = {}; }
    // Appends a queue; false when the table is full.
    bool Add(std::string name, QueueState state);
    bool Remove(std::string_view name);
    int Count() const;
    Entry& At(int i) { return entries_[std::size_t(i)]; }
    const Entry& At(int i) const { return entries_[std::size_t(i)]; }
    // Whole-name lookup; -1 if none.
    int FindExact(std::string_view name) const;

  private:
    std::array<Entry, MAX_QUEUES> entries_{};
};

} // namespace lpd
