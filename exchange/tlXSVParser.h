#pragma once

// The XSV exchange file: the rows of one table as 8-bit Windows-1252 text, one line a row.
//
//   \T<table>;<field count>LF
//   \F<name>;<size>;<type>|<name>;<size>;<type>...LF
//   <value>|<value>|...LF                      one line per row
//
// Values are escaped so that none holds a raw "|", ";", "\" or control byte; "\0" is NULL and
// "\" 0xA7 starts a Base64 value. The parser writes whatever fields a dataset has and, when
// reading, matches the file's fields by name against a dataset that already exists (or one
// FindDataSet gives for the table line). The file forms write and read a file in blocks of
// BlockSize() bytes, so that a run holds its rows and not their text as well; the buffer forms
// hold the whole text.
//
// Nothing is lost without a sound: a value the format cannot carry (a character outside the
// code page, a 0x00 in a text) stops the writing with EXSVError, and a read that cannot keep
// every row and value of the file returns False with the reason in LastError(): a value the
// format or the dataset refuses (EXSVError, the dataset's EDatabaseError; the program reads
// into in-memory tables, which reach no server). Anything else (the table of the table line
// cannot be had, a fault) propagates. A read that fails, or throws, leaves no row being
// appended: the rows posted before stay, the row it was reading is cancelled.

#include "exchange/tlExchangeFileError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TDataSet;
class TField;
struct TDecimal;

// A value the format cannot carry, or a file that cannot be read whole.
class EXSVError : public EtlExchangeFileError
{
public:
    using EtlExchangeFileError::EtlExchangeFileError;
};

// The kind of a value token as read.
enum TXSVValueType : int {
    xsvPlain = 0,  // no mark
    xsvNull = 1,   // the null mark was seen
    xsvBase64 = 2, // the Base64 mark was seen, and no null mark after it
};

// One entry of the field line as read.
struct TtlXSVFieldInfo
{
    QString Name;
    qint32 DataSize = 0;
    quint8 DataType = 0;     // field-type ordinal, informational
    TField *Field = nullptr; // the dataset's field of that name, nullptr when it has none
};

// Called for every value read; the handler may change Data. Accept false or Done true: the
// handler dealt with the value.
using TXSVOnImportField =
    std::function<void(TField &AField, QByteArray &AData, bool &AAccept, bool &ADone, TXSVValueType AValueType)>;
// Called for every value written; with Done the text left in Data is written as it stands.
using TXSVOnExportField = std::function<void(TField &AField, QByteArray &AData, bool &ADone)>;
// Called between two blocks of the file forms: before each block after the first is read, and
// before each full block is written (AWriting). A handler that throws ends the read or the
// write there, as a fault does: the file being written is not left, the rows read stay posted.
using TXSVOnBlock = std::function<void(bool AWriting)>;

class TtlXSVParser
{
public:
    // The marks of the format.
    static constexpr char kEscape = '\\';
    static constexpr char kBase64Mark = char(0xA7); // "\§"
    static constexpr char kHexMark = char(0xF8);    // "\ø" + two hexadecimal digits
    // The most fields a table line may announce: a Firebird table has fewer columns
    // (RDB$FIELD_POSITION is a SMALLINT), so a larger count is no file of ours or a peer's
    // and would only size a huge field table.
    static constexpr int kMaxFieldCount = 32767;
    // The largest value a read takes by default, in bytes as the file holds them (escaped, or
    // Base64): a larger one is refused with a clear error before it can exhaust the memory.
    static constexpr qsizetype kDefaultMaxValueSize = qsizetype(64) * 1024 * 1024;

    TtlXSVParser();
    virtual ~TtlXSVParser();
    TtlXSVParser(const TtlXSVParser &) = delete;
    TtlXSVParser &operator=(const TtlXSVParser &) = delete;

    // Empties the buffer.
    void Clear();
    // The text of the last export, or what an import parses.
    const QByteArray &Buffer() const { return fBuffer; }
    void SetBuffer(QByteArray AValue) { fBuffer = std::move(AValue); }

    // Writes the table into a fresh buffer and returns the rows written; 0 (and an empty
    // buffer) for no dataset or no rows. EXSVError for a value the format cannot carry.
    int ExportDataSet(TDataSet *ADataSet, const QString &ATableName);
    // The same into AFileName, a block at a time, and the buffer left empty: the text goes to a
    // temporary file beside it, which takes the name only once it is whole (no file for no
    // rows, nor after a failure). EStreamError when the file cannot be written.
    int ExportDataSet(TDataSet *ADataSet, const QString &ATableName, const QString &AFileName);
    // Saves a non-empty buffer; True when the file exists afterwards. EStreamError when the
    // file cannot be written.
    bool SaveToFile(const QString &AFileName);

    // Parses AFileName as it reads it, a block at a time (EStreamError when it cannot be read),
    // and leaves the buffer empty. ADataSet nullptr: the table line chooses it through FindDataSet;
    // ATableName empty: any table. True only when at least one row was posted and every row
    // and value of the file was kept; otherwise LastError() says why.
    bool ImportDataSet(TDataSet *ADataSet, const QString &ATableName, const QString &AFileName);
    // Parses what the buffer holds.
    bool ImportDataSet(TDataSet *ADataSet, const QString &ATableName);
    // The same two under their other names: one reader serves both.
    bool ImportDataSetB(TDataSet *ADataSet, const QString &ATableName, const QString &AFileName);
    bool ImportDataSetB(TDataSet *ADataSet, const QString &ATableName);
    // Parses AText without touching the buffer.
    bool ImportText(QByteArrayView AText, TDataSet *ADataSet, const QString &ATableName);

    // The largest value (and table or field name) a read takes, in bytes as the file holds
    // them; a value past it fails the read. At least 1.
    qsizetype MaxValueSize() const { return fMaxValueSize; }
    void SetMaxValueSize(qsizetype AValue) { fMaxValueSize = AValue < 1 ? 1 : AValue; }
    // The bytes the file forms write or read at once. At least 1; the tests take it small, so
    // that values, escapes and line ends fall across the blocks' edges.
    static constexpr qsizetype kDefaultBlockSize = qsizetype(1) << 20;
    qsizetype BlockSize() const { return fBlockSize; }
    void SetBlockSize(qsizetype AValue) { fBlockSize = AValue < 1 ? 1 : AValue; }

    // Why the last import failed, or kept less than the file held; empty after a clean one.
    // It quotes at most a short prefix of a value or name.
    const QString &LastError() const { return fLastError; }
    // Rows the last import posted.
    int ImportedRecordCount() const { return fImportedRecordCount; }
    // Fields of the last file the dataset lacks or computes itself (their values were
    // skipped).
    const QStringList &SkippedFields() const { return fSkippedFields; }
    // The dataset and table name of the last export.
    TDataSet *DataSet() const { return fDataSet; }
    const QString &TableName() const { return fTableName; }

    TXSVOnImportField OnImportFieldEvent;
    TXSVOnExportField OnExportFieldEvent;
    TXSVOnBlock OnBlockEvent;

    // The dataset for a table line when none was given; none in this class.
    virtual TDataSet *FindDataSet(const QString &ATableName);
    // Stores one value read. EXSVError (or the field's EDatabaseError) for a value that
    // cannot be kept.
    virtual void ImportField(TField &AField, const QByteArray &AData, TXSVValueType AValueType);
    // Gives the text of one value. EXSVError for a value the format cannot carry.
    virtual void ExportField(TField &AField, QByteArray &AData);

    // --- the forms of the format, shared with the tests and the fuzz target
    static QByteArray EscapeBytes(QByteArrayView AValue);
    // The general floating-point form: "." decimals, no trailing zeros, "E" exponent for very
    // large or small magnitudes, as many digits as the double needs to read back unchanged.
    static QByteArray FormatFloatValue(double AValue);
    // A NUMERIC or DECIMAL value in the same form, with every digit it holds: the text of the
    // nearest double when that double holds the value exactly.
    static QByteArray FormatDecimalValue(const TDecimal &AValue);
    // The lenient date-time reading: "yyyy-mm-dd", "HH:nn:ss.zzz", both, "T" between them,
    // parts left out. False for a date or time that does not exist. The result is a
    // wall-clock value (Qt::UTC carrier); a time alone lies on 1899-12-30.
    static bool ParseDateTime(QByteArrayView AText, QDateTime &AResult);

private:
    // Parses the blocks ANextBlock gives until it gives an empty one; ATotalSize (the bytes
    // expected in all) sizes the table's room for the rows.
    bool ImportBlocks(const std::function<QByteArrayView()> &ANextBlock, qsizetype ATotalSize, TDataSet *ADataSet,
                      const QString &ATableName);

    QByteArray fBuffer;
    TDataSet *fDataSet = nullptr;
    QString fTableName;
    QString fLastError;
    int fImportedRecordCount = 0;
    QStringList fSkippedFields;
    qsizetype fMaxValueSize = kDefaultMaxValueSize;
    qsizetype fBlockSize = kDefaultBlockSize;
};
