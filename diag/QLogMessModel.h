// The data side of one module tab: everything shown about one module, read from its
// LogDB files in the day folders that the folder scan keeps.
//
// Four reads, each synchronous on the GUI thread: the module's log files (id, name,
// description) over the loaded days; the all-messages map (type, time and log-file index
// of every message); per log file the map records of a period; and the rows of one log
// file in a period, with their texts, arguments and counter reports. Messages come in
// time order. Files are opened read-only and read through devlib/logdb/LogDBReader.h;
// every failure is shown in a box titled "Ошибка" and the read goes on with the next day.
//
// The model is also the message table's model: rows reach the view 128 at a time
// through fetchMore, and every cell is an HTML text (see MessageCells.h).
//
// While the all-messages map, the log-file maps or a log file's rows fill, pending events
// are processed every 32 ms, so the maps repaint and the window keeps answering; a load
// asked for meanwhile is ignored (isLoading()), and the table is handed no row until the
// rows are read.
#pragma once

#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDBReader.h"
#include "diag/rules/LogMesRows.h"
#include "diag/rules/MessageCells.h"
#include "diag/rules/ViewerContext.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace vesk::diag {

class QLogMessModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int FetchStep = 128;

    // Reads the files of `moduleName`, in the day folders of `context`.
    explicit QLogMessModel(const QString& moduleName, CViewerContext& context = viewerContext());
    ~QLogMessModel() override;

    // Log files of the loaded days, the oldest day naming a log file first; names sorted
    // by character codes.
    void loadLogFilesList();
    // Rescans the folder, loads the log-file list when it is empty and refills the
    // all-messages map, emitting updatedAllLogMesPropsList() while it fills.
    void loadAllMessagesMap();
    // DateTime of the earliest message of the oldest day whose file holds messages, and
    // of the latest of the newest such day; 0 when none can be read.
    std::int64_t firstMessageTime();
    std::int64_t lastMessageTime();
    // Seconds as local wall-clock time. With a name: that log file's rows of the period,
    // as one model reset. With an empty name: the map records of the period for every
    // known log file, emitting updatedLogMesPropsList(index) while they fill. Nothing
    // happens for from = to = 0, to < from, or a period after the newest day.
    void loadLogMessages(const QString& logFileName, std::int64_t fromSeconds,
                         std::int64_t toSeconds);
    // The map records of a log file's period; the loaded rows' records for a name the
    // model does not know.
    CLogMesRecordsView logFileMesMap(const QString& logFileName);
    // -1 without any counter; else the (zero-extended) id of the counter of that name, 0
    // when no counter has it.
    std::int64_t counterIdByName(const QString& name) const;

    const QString& moduleName() const { return _moduleName; }
    const QString& logFileName() const { return _logFileName; }
    const QString& logFileDescription() const { return _logFileDescription; }
    std::uint32_t logFileId() const { return _logFileId; }
    // Every message of the loaded days; `reserved2` holds the index of the message's log
    // file in logFileNames() (65535 when it has none).
    const CLogMesRecords& allMessagesMap() const { return _allMessagesMap; }
    const QStringList& logFileNames() const { return _logFileNames; }
    int logFilesCount() const { return _logFilesCount; }
    // The loaded rows of the current log file with their text and argument copies.
    const CLogMesRows& rows() const { return _rows; }
    const QStringList& counterNames() const { return _counterNames; }
    StatsFlags statsFlags() const { return _stats; }
    int fetchedCount() const { return _fetchedCount; }
    bool isLoading() const { return _loading; }

    // Hands out rows as fetchMore does, block by block, until the last row handed out is
    // not earlier than `seconds` (its time in whole seconds, truncated) or every row is
    // out; the view learns of them all in one insertion. Returns the last row handed out
    // before the last block (where a search for that time starts), 0 when none was handed
    // out. Nothing is handed out before the view took its first rows, nor while rows are read.
    std::size_t fetchMoreUntil(std::int64_t seconds);

    // Table model (the parent index names no rows of its own).
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void updatedAllLogMesPropsList();
    void updatedLogMesPropsList(int logFileIndex);

private:
    // The module's file of a day, opened for reading (a failure shown).
    logdb::CLogDBReader _openDay(const QString& dayFolder);
    int _logFileIndex(std::uint32_t logFileId);
    std::uint32_t _logFileIdOf(const QString& name) const;
    std::int64_t _edgeMessageTime(bool first);
    void _readLogFileMessages(logdb::CLogDBReader& file, std::uint32_t logFileId,
                              std::int64_t fromSeconds, std::int64_t toSeconds, bool fullRows);
    void _clearRows();

    CViewerContext& _context;
    QString _moduleName;
    QString _logFileName;
    QString _logFileDescription;
    std::uint32_t _logFileId = 0;
    CLogMesRecords _allMessagesMap;
    QStringList _logFileNames;
    std::map<std::uint32_t, QString> _logFileNameById;
    std::map<std::uint32_t, QString> _logFileDescriptionById;
    std::map<std::uint32_t, CLogMesRecords> _logFileMaps;
    QStringList _counterNames;
    std::map<std::uint64_t, QString> _counterNameById;
    CLogMesRows _rows;
    int _fetchedCount = 0;
    StatsFlags _stats;
    int _logFilesCount = 0;

    std::unordered_map<std::uint32_t, int> _indexById;  // log-file index by id, as met
    bool _loading = false;
    bool _fetching = false;
};

}  // namespace vesk::diag
