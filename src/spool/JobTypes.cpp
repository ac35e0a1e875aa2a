// Job state texts and the queue table.
#include "spool/JobTypes.h"

namespace lpd {

const char* JobStateText(int32_t state) {
    static const char* const texts[] = {"Idle",  "Receiving info.", "Receiving Print", "Aborted",
                                        "Error", "Empty",           "Printing",        "Completed"};
    if (state < 0 || state > 7) return "unknown";
    return texts[state];
}

bool QueueTable::Add(std::string name, QueueState state) {
    int n = Count();
    if (n >= MAX_QUEUES || name.empty()) return false;
    entries_[std::size_t(n)] = {std::move(name), state, {}};
    return true;
}

bool QueueTable::Remove(std::string_view name) {
    int i = FindExact(name);
    if (i < 0) return false;
    int n = Count();
    for (int k = i; k + 1 < n; ++k)
        entries_[std::size_t(k)] = std::move(entries_[std::size_t(k + 1)]);
    entries_[std::size_t(n - 1)] = {};
    return true;
}

int QueueTable::Count() const {
    int n = 0;
    while (n < MAX_QUEUES && !entries_[std::size_t(n)].name.empty())
        ++n;
    return n;
}

int QueueTable::FindExact(std::string_view name) const {
    for (int i = 0; i < MAX_QUEUES; ++i) {
        const auto& e = entries_[std::size_t(i)].name;
        if (e.empty()) break;
        if (e == name) return i;
    }
    return -1;
}

} // namespace lpd
