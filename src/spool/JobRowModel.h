// The job list as a table model: it owns the JobRow records; the window's list view
// and the job table both reach a row through its record pointer, never by position.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <vector>

#include "spool/JobTypes.h"

namespace lpd {

class JobRowModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Document = 0, Queue, Owner, Progress, StartedAt, Size, Copies, ColumnCount };
    enum Role { UnderlyingDataRole = Qt::UserRole + 1, RowPointerRole };
    static constexpr int MAX_ROWS = 50;

    explicit JobRowModel(const QueueTable* queues = nullptr, QObject* parent = nullptr);
    ~JobRowModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // One ascending sort by a column (there is no descending order).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Inserts a row at the position (or at the end); null when the list is full.
    JobRow* AddRow(int position, std::unique_ptr<JobRow> row);
    void UpdateRow(const JobRow* row);
    void RemoveRow(const JobRow* row);
    void RefreshAll();
    int IndexOf(const JobRow* row) const;
    JobRow* RowAt(int index) const;

    // The cell text of a row, as the job list shows it.
    std::string CellText(const JobRow& row, int column) const;

    // A cell's bytes as shown: UTF-8 when valid, otherwise Latin-1.
    static QString DisplayText(const std::string& bytes);

    // Size formatting: above 1024 as "%dKB" (truncated), otherwise "%d".
    static std::string FormatSize(int64_t value);

  private:
    const QueueTable* queues_;
    std::vector<std::unique_ptr<JobRow>> rows_;
};

} // namespace lpd
