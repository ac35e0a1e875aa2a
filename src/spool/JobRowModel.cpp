// The job list model: row records, cell texts and the one-shot column sort.
#include "spool/JobRowModel.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace lpd {

namespace {
// The limit is 16777215, so a size of 16777214 is still shown, as "16383KB".
constexpr int64_t SIZE_UNKNOWN = 0xFFFFFF; // from this size on the size column shows "  -  "
const char* const NO_VALUE = "  -  ";

// In the order of the Column enum, since headerData uses the column number as the index. A new
// column needs its heading at the same place here.
const char* const headings[] = {"Document",   "Queue", "Owner", "Progress",
                                "Started at", "Size",  "Copies"};
} // namespace

// Names come from the hosts as bytes: UTF-8 where they are valid UTF-8, otherwise read
// as Latin-1, so a byte is never shown as a replacement character.
QString JobRowModel::DisplayText(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error, rather than something
    // kept for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // The decoding happens when the result becomes a QString, so the error can be asked for only
    // after that. A lone byte 0xE9 fails as UTF-8 and is then shown as "é".
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// `queues` is kept as a plain pointer and not owned, so the table must outlive the model. With
// null, the Progress column shows the job's own state only.
JobRowModel::JobRowModel(const QueueTable* queues, QObject* parent)
    : QAbstractTableModel(parent), queues_(queues) {}

JobRowModel::~JobRowModel() = default;

// The rows have no children. Anything but 0 for a valid parent would tell a view that there are
// rows below a cell.
int JobRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int JobRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// 1024 gives "1024", while 1025 and 2047 both give "1KB".
std::string JobRowModel::FormatSize(int64_t value) {
    char buf[32];
    if (value > 1024)
        std::snprintf(buf, sizeof buf, "%lldKB", static_cast<long long>(value / 1024));
    else
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    return buf;
}

std::string JobRowModel::CellText(const JobRow& row, int column) const {
    switch (column) {
    case Document:
        return row.document;
    case Queue:
        return row.queue;
    case Owner:
        return row.owner;
    case Progress: {
        if (queues_) {
            int q = queues_->FindExact(row.queue); // the job's own queue, by its whole name
            // A paused queue hides the state of every job in it, whatever that is. A queue's
            // problem replaces only Idle, so a job in another state still shows it.
            if (q >= 0 && queues_->At(q).state == QueueState::Paused) return "Paused";
            // A waiting job of a queue that cannot print says why it waits.
            if (q >= 0 && row.state == JobState::Idle && !queues_->At(q).problem.empty())
                return "Held: " + queues_->At(q).problem;
        }
        return JobStateText(int32_t(row.state));
    }
    case StartedAt: {
        // The first 19 characters of the calendar-time text, day of the month in two
        // digits ("Mon Aug 02 14:05:09"); glibc's asctime pads it with a space instead.
        static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::time_t t = std::time_t(row.startTime);
        std::tm tm{};
        // The weekday and month index the two name tables, so they are checked first. A time that
        // cannot be converted leaves the cell empty.
        if (!localtime_r(&t, &tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
            tm.tm_mon > 11)
            return {};
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d", days[tm.tm_wday],
                      months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return std::string(buf).substr(0, 19);
    }
    case Size:
        // Tested first, so a job still arriving with such a size shows no amounts either.
        if (row.size >= SIZE_UNKNOWN) return NO_VALUE;
        // Shows what has arrived and the whole: size 4096 with 1024 bytes left gives "3KB - 4KB".
        // It stands before the test for 0, so an arriving job of size 0 still shows figures.
        if (row.state == JobState::ReceivingPrint)
            return FormatSize(row.size - row.bytesLeft) + " - " + FormatSize(row.size);
        if (row.size == 0) return NO_VALUE;
        return FormatSize(row.size);
    case Copies: {
        // Shows the copy in hand and the total. With 3 copies, copiesLeft 3 gives "1-3" and
        // copiesLeft 1 gives "3-3".
        if (row.size == 0 || row.copiesTotal < 1 || row.copiesTotal >= 100) return NO_VALUE;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d-%d", row.copiesTotal - row.copiesLeft + 1,
                      row.copiesTotal);
        return buf;
    }
    default:
        return {};
    }
}

QVariant JobRowModel::data(const QModelIndex& index, int role) const {
    // An index kept from before a removal may lie past the last row, so the row is checked before
    // it is used.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size())) return {};
    const JobRow& row = *rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(CellText(row, index.column()));
    case Qt::TextAlignmentRole:
        return index.column() == Progress ? int(Qt::AlignCenter)
                                          : int(Qt::AlignLeft | Qt::AlignVCenter);
    // The values behind the texts, as raw bytes and numbers. Progress gives progressKey, the same
    // value sort() compares, not the text in the cell.
    case UnderlyingDataRole:
        switch (index.column()) {
        case Document:
            return QByteArray::fromStdString(row.document);
        case Queue:
            return QByteArray::fromStdString(row.queue);
        case Owner:
            return QByteArray::fromStdString(row.owner);
        case Progress:
            return row.progressKey;
        case StartedAt:
            return qlonglong(row.startTime);
        case Size:
            return qlonglong(row.size);
        case Copies:
            return row.copiesTotal;
        }
        return {};
    case RowPointerRole:
        // Hands out the record itself, which callers may pass to IndexOf or UpdateRow. The pointer
        // is good only until its row is removed.
        return QVariant::fromValue(static_cast<void*>(const_cast<JobRow*>(&row)));
    default:
        return {};
    }
}

QVariant JobRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(headings[section]);
    if (role == Qt::TextAlignmentRole)
        return section == Progress ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// Reorders rows_ once and ignores the order asked for. Rows added or changed later are not put in
// order until the next call.
void JobRowModel::sort(int column, Qt::SortOrder) {
    if (column < 0 || column >= ColumnCount) return;
    // Compares the record's fields, not the cell texts: size 900 comes before 2048, although "2KB"
    // would come before "900" as text. Names compare by bytes, so "Zed" comes before "alice".
    auto less = [column](const std::unique_ptr<JobRow>& a, const std::unique_ptr<JobRow>& b) {
        switch (column) {
        case Document:
            return a->document < b->document;
        case Queue:
            return a->queue < b->queue;
        case Owner:
            return a->owner < b->owner;
        case Progress:
            return a->progressKey < b->progressKey;
        case StartedAt:
            return a->startTime < b->startTime;
        case Size:
            return a->size < b->size;
        case Copies:
            return a->copiesTotal < b->copiesTotal;
        }
        return false;
    };
    // Views must hear of the change before any row moves, and the persistent indexes must be
    // corrected before layoutChanged. Otherwise a selection would end up on another job.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QModelIndexList before = persistentIndexList();
    // The records are noted before the sort. Sorting moves only the owning pointers, so each
    // JobRow keeps its address and can be found again at its new position.
    std::vector<const JobRow*> pointers;
    for (const auto& idx : before)
        pointers.push_back(rows_[std::size_t(idx.row())].get());
    // Stable, so equal rows keep their order: sorting by owner and then by queue leaves the owners
    // in order within each queue.
    std::stable_sort(rows_.begin(), rows_.end(), less);
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
        after.push_back(index(IndexOf(pointers[std::size_t(i)]), before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

JobRow* JobRowModel::AddRow(int position, std::unique_ptr<JobRow> row) {
    // When the list is full, the row handed over is freed with the parameter, and the caller gets
    // null.
    if (!row || int(rows_.size()) >= MAX_ROWS) return nullptr;
    // JobTable passes the slot number as the position, which can be past the end: slot 7 with 3
    // rows goes to position 3.
    int at = std::clamp(position, 0, int(rows_.size()));
    beginInsertRows({}, at, at);
    // Taken before the move below, which leaves `row` empty.
    JobRow* p = row.get();
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
    return p;
}

// Compares addresses without looking into the record, so an unknown or null pointer just gives -1.
int JobRowModel::IndexOf(const JobRow* row) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].get() == row) return int(i);
    return -1;
}

JobRow* JobRowModel::RowAt(int index) const {
    if (index < 0 || index >= int(rows_.size())) return nullptr;
    return rows_[std::size_t(index)].get();
}

// Announces the whole row, since one change can affect several cells. The caller has already
// changed the record, and a row not in the list is ignored.
void JobRowModel::UpdateRow(const JobRow* row) {
    int i = IndexOf(row);
    if (i < 0) return;
    emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
}

// Erasing destroys the JobRow, so every pointer to it is invalid afterwards. JobTable clears its
// own right after this call.
void JobRowModel::RemoveRow(const JobRow* row) {
    int i = IndexOf(row);
    if (i < 0) return;
    beginRemoveRows({}, i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
}

void JobRowModel::RefreshAll() {
    // An empty list has no first or last cell to name in the signal.
    if (rows_.empty()) return;
    emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
}

} // namespace lpd
