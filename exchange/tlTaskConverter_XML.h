#pragma once

// The XML exchange file: the rows of one or more tables as an XML 1.0 document, UTF-8.
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <CORVANE><TABLE NAME="T"><RECORD><FIELD NAME="ID">1</FIELD>...</RECORD>...</TABLE></CORVANE>
//
// The text "NULL" is the null mark of every type; decimals are written with "." and read with
// "," or "."; dates "yyyy-mm-dd", times "HH:nn:ss.zzz"; blobs and memos as Base64. A TABLE may
// stand inside a RECORD or a TABLE; its rows go to its own table. Each file the converter writes
// holds one TABLE. Exports always use XSV: the writer serves the tests and round trips.
//
// The reader takes a file whole or not at all, as the unit loop needs it: any fault (a DTD or
// an entity reference, a root other than CORVANE, a value that is not of its field's type, a
// table that cannot be had, nesting past kMaxTableDepth) fails the read with the line and the
// element in LastError(), and leaves no row being appended (the rows posted before it stay, as
// the XSV reader leaves them; the unit is then not written). The document is read as a stream,
// without recursion.

#include "exchange/tlExchangeFileError.h"
#include "exchange/tlTaskConverter.h"
#include "platform/core/tlErrors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class TDataSet;
class TField;
class TtlRunTables;

// A value the document cannot carry, on writing.
class EXMLError : public EtlExchangeFileError
{
public:
    using EtlExchangeFileError::EtlExchangeFileError;
};

// Writes datasets into a document of TABLE elements.
class TDataSetToXML
{
public:
    TDataSetToXML();
    virtual ~TDataSetToXML();
    TDataSetToXML(const TDataSetToXML &) = delete;
    TDataSetToXML &operator=(const TDataSetToXML &) = delete;

    // Empties the document (an empty root remains) and the SQL texts read.
    void Clear();
    // Adds one TABLE element for the dataset's rows under ATableName (after emptying the
    // document when AClear); nothing for a dataset without rows. The rows written; EXMLError
    // for a value the document cannot carry (the document then keeps what it held before).
    int ConvertToXML(TDataSet *ADataSet, const QString &ATableName, bool AClear);
    // The whole document.
    QByteArray Document() const;
    // True when the document holds a TABLE element.
    bool HasTables() const { return !fBody.isEmpty(); }
    // Saves the document under AFileName with its extension replaced by ".xml"; False for an
    // empty name or a document without TABLE. EStreamError when the file cannot be written.
    bool SaveToFile(const QString &AFileName) const;

    // The text of one value; a null value gives "NULL". EXMLError (or the field's
    // EDatabaseError) for a value the document cannot carry.
    virtual QString WriteFieldValue(TField &AField);

protected:
    QByteArray fBody; // the TABLE elements, in order
};

// Reads a document into datasets; writes as its base.
class TXMLToDataSet : public TDataSetToXML
{
public:
    // The deepest a TABLE may stand (the root's children are at depth 1).
    static constexpr int kMaxTableDepth = 8;
    // The longest table or field name (a Firebird identifier has at most 63 characters).
    static constexpr int kMaxNameLength = 63;

    // Reads the file (its name ending with ".xml", any case); see ConvertFromText.
    bool ConvertFromXML(const QString &AFileName);
    // Reads a document: every TABLE into the dataset FindDataSet gives for its NAME. True only
    // when the document was read whole and at least one row was posted; otherwise LastError()
    // says why, with the line.
    bool ConvertFromText(QByteArrayView AText);

    // The dataset of a table; by default the ones added with AddDataSet (names upper-cased).
    virtual TDataSet *FindDataSet(const QString &ATableName);
    // False when a dataset of that name is listed already.
    bool AddDataSet(TDataSet *ADataSet, const QString &AName);

    // The value of one FIELD text for AField: an invalid QVariant for "NULL". EXMLError for a
    // text that is not of the field's type.
    virtual QVariant ReadFieldValue(const TField &AField, const QString &AText);

    // Called before each RECORD of a table is read: a handler that throws ends the read there,
    // as a fault does (the rows posted before stay, none is left being appended).
    std::function<void()> OnRecordEvent;

    const QString &XMLFileName() const { return fXMLFileName; }
    const QString &LastError() const { return fLastError; }
    // Rows the last read posted.
    int ImportedRecordCount() const { return fImportedRecordCount; }
    // FIELD names of the last read that their tables lack (their values were skipped).
    const QStringList &SkippedFields() const { return fSkippedFields; }
    // The SQL elements of the last read, as they stand (nothing executes them).
    const QStringList &SQLQueriesList() const { return fSQLQueriesList; }

private:
    QList<QPair<QString, TDataSet *>> fDataSetList;
    QString fXMLFileName;
    QString fLastError;
    int fImportedRecordCount = 0;
    QStringList fSkippedFields;
    QStringList fSQLQueriesList;
};

// The XML reader and writer bound to a run's in-memory tables (tlRunTables.h). TL$FLAG travels
// as 1, as in the XSV files. The program's end (RunStopRequested) stops a read between two
// records with EtlRunStopped.
class TtlDBXML : public TXMLToDataSet
{
public:
    explicit TtlDBXML(TtlRunTables *ARunTables);

    // The run's in-memory table "kbm_" + name, made on first use and shaped like the local ERP
    // table as the run read its columns; nullptr without run tables. A name that is none of the
    // task's tables is refused (EtlForeignTableError); no statement runs.
    TDataSet *FindDataSet(const QString &ATableName) override;
    QString WriteFieldValue(TField &AField) override;

    TtlRunTables *RunTables() const { return fRunTables; }

private:
    TtlRunTables *fRunTables;
};

class TtlXMLConverter : public TtlTaskConverter
{
public:
    explicit TtlXMLConverter(TtlConverterRun ARun);
    ~TtlXMLConverter() override;

    // Writes the tables' XML files and, when the run packs, packs them into one archive: the
    // files (or the archive) made. None when a table could not be converted or the files not
    // packed.
    std::optional<QStringList> ExecuteExport(const TtlMemDataSetList &ADataSetList) override;
    // One XML file named by the run's next file name; False (and no file) for a table without
    // rows.
    bool ConvertTable(const QString &ATableName, TDataSet *ADataSet) override;
    // Reads one .xml file of ReadFolder into the in-memory tables its TABLE elements name;
    // False for another extension, and for a file that was not read whole (logged).
    bool ImportItem(const QString &AItem) override;
    bool ReadsKindOf(const QString &AItem) const override;

    TtlDBXML &XML() const { return *fXML; }

private:
    std::unique_ptr<TtlDBXML> fXML;
};
