#pragma once

// The log lines the main window shows: date, time and text of each "yyyy-mm-dd|HH:mm:ss|text"
// line, the text kept whole for its tooltip, which is made only when a tooltip is shown.
//
// A task's lines are kept once, in its TtlLogLineList; the model shows the list of the selected
// task without a copy of its own. Lines added to the list reach the view when ShowPending is
// called, so that a run's lines reach it in batches and a view does its own work once a batch,
// not once a line. Every line stays; appending costs the same at the hundred-thousandth line as
// at the first.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// Display lines, every one kept whole and in order, in little memory. The lines go one after
// another into a block of 64 KiB, each as its length and its characters (one byte a character
// when all of the line's are Latin-1, two otherwise); a full block is compressed, and the lines
// of a long import are so much alike (one "A incorporar registo" line a row) that one costs a
// few bytes there. Reading a line of a compressed block unpacks the block into a small cache of
// recent blocks: the view asks for the lines in sight, which lie in one block or two.
//
// Not for use from two threads at once: reading a line fills the cache.
class TtlLogLineList
{
public:
    void Append(const QString &ALine);
    void Clear();
    qsizetype Size() const { return fSize; }
    bool IsEmpty() const { return fSize == 0; }
    QString At(qsizetype AIndex) const;
    QString Last() const { return At(Size() - 1); }
    QStringList ToStringList() const;
    // The bytes the lines take, the cache of unpacked blocks included.
    qsizetype MemoryUsage() const;

private:
    static constexpr qsizetype kBlockSize = 64 * 1024;
    static constexpr std::size_t kCachedBlocks = 4;

    // A block's lines unpacked: its bytes and where each of its lines begins.
    struct TLines
    {
        QByteArray Bytes;
        std::vector<quint32> Starts;
    };
    struct TPackedBlock
    {
        qsizetype First; // the index of its first line
        QByteArray Packed;
        bool Compressed;
    };
    struct TCached
    {
        qsizetype Block = -1;
        quint64 Used = 0;
        TLines Lines;
    };

    void Pack();
    const TLines &Unpacked(qsizetype ABlock) const;
    // A full block's lines as they were appended.
    static QByteArray Bytes(const TPackedBlock &ABlock);
    static void FindStarts(TLines &ALines);
    static QString LineAt(const TLines &ALines, qsizetype AIndex);

    std::vector<TPackedBlock> fPacked;
    TLines fOpen; // the block lines are appended to
    qsizetype fOpenFirst = 0;
    qsizetype fSize = 0;
    mutable std::array<TCached, kCachedBlocks> fCache;
    mutable quint64 fUseCount = 0;
};

class TtlLogLinesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TtlLogLinesModel(QObject *AParent = nullptr);

    // The lines shown from now on, all of them at once, in place of any before; nullptr: none.
    // The list stays its owner's; it must outlive the model's use of it (Clear before freeing).
    void SetLines(const TtlLogLineList *ALines);
    void Clear() { SetLines(nullptr); }
    // Tells the view of the lines the list gained since the last call; false when none.
    bool ShowPending();
    bool HasPending() const { return fLines && fLines->Size() > fShown; }
    // The list shown, nullptr when none.
    const TtlLogLineList *Lines() const { return fLines; }

    // The parts of a display line: date, time and text (the text keeps any "|" of its own).
    static QString Part(const QString &ALine, int AColumn);
    // A tooltip renders markup: the text goes in escaped, in a paragraph so that it wraps.
    static QString ToolTipOf(const QString &AText);

    int rowCount(const QModelIndex &AParent = {}) const override;
    int columnCount(const QModelIndex &AParent = {}) const override;
    QVariant data(const QModelIndex &AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

private:
    const TtlLogLineList *fLines = nullptr;
    qsizetype fShown = 0; // the lines the view knows of
};
