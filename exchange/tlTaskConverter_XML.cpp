/*
 * Writes in-memory tables as XML exchange files and reads such files back, with one document shape
 * for both directions: TABLE elements under the root, RECORD in TABLE, FIELD in RECORD. On export,
 * ConvertTable has ConvertToXML build one table in memory and SaveToFile put it on disk, and
 * ExecuteExport then packs the files if the run asks for it. On import, ImportItem leads through
 * ConvertFromXML and ConvertFromText to a TXMLReader, which walks the tokens, asks its owner for
 * tables and values, and posts a row when a RECORD ends. WriteFieldValue and ReadFieldValue are
 * two halves of one text format, so a change in one needs its match in the other.
 */
#include "exchange/tlTaskConverter_XML.h"

#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "exchange/tlFileNames.h"
#include "exchange/tlXSVParser.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/dataset/DataSet.h"
#include "platform/memtable/MemTable.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Element names are compared with regard to case. Document() spells the root out as a literal, so
// a change here has to be made there as well.
const QString kRoot = u"CORVANE"_s;
const QString kTable = u"TABLE"_s;
const QString kRecord = u"RECORD"_s;
const QString kField = u"FIELD"_s;
const QString kSQL = u"SQL"_s;
const QString kName = u"NAME"_s;
// Stands for a null value when it is the whole text of a FIELD; an empty FIELD is an empty text,
// not a null.
const QString kNull = u"NULL"_s;

// The first character XML 1.0 cannot carry (control characters other than tab, line feed and
// carriage return, U+FFFE, U+FFFF, a lone surrogate); -1 when there is none.
qsizetype FirstCharXMLLacks(const QString &AText)
{
    const qsizetype size = AText.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = AText.at(i).unicode();
        if (u < 0x20) {
            if (u != 0x09 && u != 0x0A && u != 0x0D)
                return i;
        } else if (QChar::isHighSurrogate(u)) {
            // A valid pair is stepped over as one character, or its low half would be met alone on
            // the next turn and refused. A high half at the end of the text has no partner and
            // gives its own index.
            if (i + 1 >= size || !QChar::isLowSurrogate(AText.at(i + 1).unicode()))
                return i;
            ++i;
        } else if (QChar::isLowSurrogate(u) || u == 0xFFFE || u == 0xFFFF) {
            return i;
        }
    }
    return -1;
}

// A table or field name as an attribute: one the reader would refuse is not written.
void CheckName(const QString &AName)
{
    if (AName.isEmpty() || AName.size() > TXMLToDataSet::kMaxNameLength || FirstCharXMLLacks(AName) >= 0)
        throw EXMLError(u"O nome %1 não pode ser escrito num ficheiro XML."_s.arg(MessageExcerpt(AName)));
}

// Element text whose carriage returns survive the reading (a reader turns a raw CR LF into LF).
void WriteText(QXmlStreamWriter &AWriter, const QString &AText)
{
    // Text goes out in runs between carriage returns, each of which becomes a character reference.
    // For "a", CR, LF, "b" the calls write "a", then &#13;, then LF and "b" together.
    qsizetype from = 0;
    for (qsizetype cr = AText.indexOf(u'\r'); cr >= 0; cr = AText.indexOf(u'\r', from)) {
        if (cr > from)
            AWriter.writeCharacters(AText.mid(from, cr - from));
        AWriter.writeEntityReference(u"#13"_s);
        from = cr + 1;
    }
    if (from < AText.size())
        AWriter.writeCharacters(from == 0 ? AText : AText.mid(from));
}

// Writer and reader both ask here which types travel as Base64, so a type added to the list
// changes both directions at once. Files written before such a change would no longer read back
// the same.
bool IsBase64Type(TFieldType AType)
{
    return AType == ftBlob || AType == ftMemo || AType == ftGraphic || AType == ftFmtMemo;
}

// "-" and 1 to 18 digits: a value of a 64-bit integer.
bool PlainInteger(const QString &AText, qint64 &AValue)
{
    const bool negative = AText.startsWith(u'-');
    const qsizetype digits = AText.size() - (negative ? 1 : 0);
    // The largest value of 18 digits, 999999999999999999, is below the 64-bit limit of about
    // 9.22e18, so the sum below cannot overflow. A longer number gives False, and ReadFieldValue
    // then hands it on as text.
    if (digits < 1 || digits > 18)
        return false;
    qint64 value = 0;
    for (qsizetype i = negative ? 1 : 0; i < AText.size(); ++i) {
        const char16_t c = AText.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    // Set on success alone; a refused text leaves the caller's variable as it was.
    AValue = negative ? -value : value;
    return true;
}

// A decimal text with "," or "." as the separator, in the form "." takes.
QString PointDecimal(const QString &AText)
{
    QString text = AText.trimmed();
    // Both separators end up as points, so "12,5" becomes "12.5", while "1.234,5" becomes
    // "1.234.5", which does not parse as a number. Thousands separators are therefore refused, not
    // dropped.
    text.replace(u',', u'.');
    return text;
}

// AFound tells a missing attribute from one that is present but empty; both return an empty
// string.
QString AttributeNamed(const QXmlStreamAttributes &AAttributes, bool &AFound)
{
    for (const QXmlStreamAttribute &attribute : AAttributes)
        if (attribute.qualifiedName() == kName) {
            AFound = true;
            return attribute.value().toString();
        }
    AFound = false;
    return {};
}

// One value of a RECORD, stored when the RECORD ends.
struct TPendingValue
{
    TField *Field = nullptr;
    QVariant Value;
    // Where the FIELD began. By the time the value is stored the stream stands at the end of the
    // RECORD, and a message would otherwise name that line.
    qint64 Line = 0;
};

// An open TABLE or RECORD element.
struct TFrame
{
    // False for a RECORD, which takes DataSet and Table from the TABLE around it.
    bool IsTable = true;
    bool Nameless = false; // a TABLE without attributes, which holds nothing
    TDataSet *DataSet = nullptr;
    QString Table;
    std::vector<TPendingValue> Values; // of a RECORD
};

// One pass over a document, as a stream of tokens (no recursion, whatever the nesting).
class TXMLReader
{
public:
    // The owner is held by reference and supplies the tables, the value conversion and the event
    // per RECORD; it has to outlive the reader.
    explicit TXMLReader(TXMLToDataSet &AOwner) : fOwner(AOwner) {}

    // False (or an exception) leaves no row being appended.
    bool Run(QByteArrayView AText);

    int Posted() const { return fPosted; }
    const QString &Error() const { return fError; }
    const QStringList &Skipped() const { return fSkipped; }
    const QStringList &SQL() const { return fSQL; }

private:
    // Keeps the first reason given, so a later failure on the way out cannot hide the cause. It
    // returns False to let callers report and leave in one statement.
    bool Fail(qint64 ALine, const QString &AText)
    {
        if (fError.isEmpty())
            fError = u"Linha %1: %2"_s.arg(QString::number(ALine), AText);
        return false;
    }
    bool Fail(const QString &AText) { return Fail(fXml.lineNumber(), AText); }
    bool FailWellFormed() { return Fail(u"o documento não é XML bem formado: %1"_s.arg(fXml.errorString())); }
    bool FailEntity()
    {
        return Fail(u"o documento usa a entidade &%1;, que um ficheiro de troca não leva."_s.arg(
            MessageExcerpt(fXml.name().toString())));
    }
    bool StartElement();
    bool EndElement();
    bool StartTable();
    bool ReadField();
    // The text of the current element up to its end; False at a child element or a fault.
    bool ReadText(QString &AText);
    // Reads past the current element and everything in it.
    bool Skip();
    bool CommitRecord(TFrame &ARecord);
    void CancelRow();

    TXMLToDataSet &fOwner;
    QXmlStreamReader fXml;
    bool fRootSeen = false;
    // The open TABLE and RECORD elements, innermost last. It is empty directly under the root,
    // which has no frame; FIELD, SQL and skipped elements are read to their end on the spot and
    // get none either.
    std::vector<TFrame> fStack;
    // Counts the named TABLE frames in fStack. StartTable and EndElement leave nameless ones out,
    // so the two stay in step.
    int fTableDepth = 0;
    // The table with a row begun by Append and not yet posted, else null. One pointer is enough
    // because CommitRecord reads no token between Append and Post, so rows of nested tables cannot
    // overlap.
    TDataSet *fAppending = nullptr;
    int fPosted = 0;
    QString fError;
    QStringList fSkipped;
    QStringList fSQL;
};

// Drives the whole pass: each token goes to a handler, and the first False ends it. On failure or
// exception the guard takes back the row in progress, but rows posted earlier stay posted and
// counted.
bool TXMLReader::Run(QByteArrayView AText)
{
    bool ok = false;
    auto cancel = Finally([&] {
        if (!ok)
            CancelRow();
    });
    // The bytes are wrapped, not copied, so the caller's buffer has to stay alive and unchanged
    // until the pass is over.
    fXml.addData(QByteArray::fromRawData(AText.data(), AText.size()));
    // A prefix then stays part of the element name: "x:TABLE" is not TABLE and is treated as an
    // unknown element.
    fXml.setNamespaceProcessing(false);
    while (!fXml.atEnd()) {
        switch (fXml.readNext()) {
        case QXmlStreamReader::DTD:
            // Entities are what a DTD brings: expansions, outside files, names that read as
            // something else. No exchange file has one.
            return Fail(u"o documento tem uma declaração DOCTYPE, que um ficheiro de troca não leva."_s);
        case QXmlStreamReader::EntityReference: return FailEntity();
        case QXmlStreamReader::StartElement:
            if (!StartElement())
                return false;
            break;
        case QXmlStreamReader::EndElement:
            if (!EndElement())
                return false;
            break;
        default: break; // text between elements, comments, instructions, the declaration
        }
    }
    // A syntax error or a document cut short arrives as an Invalid token, which the default case
    // lets pass. It also ends the loop, so the error is told from a regular end here.
    if (fXml.hasError())
        return FailWellFormed();
    if (!fRootSeen)
        return Fail(u"o documento não tem o elemento %1."_s.arg(kRoot));
    ok = true;
    return true;
}

// Decides by name and by the innermost frame. TABLE may stand under the root, a TABLE or a RECORD;
// RECORD directly in a TABLE, FIELD directly in a RECORD, SQL directly under the root. Anything
// else, including these names in another place, is skipped with its content.
bool TXMLReader::StartElement()
{
    // This view is valid until the stream moves on, so the comparisons all come before ReadText or
    // Skip is called.
    const QStringView name = fXml.qualifiedName();
    if (!fRootSeen) {
        if (name != kRoot)
            return Fail(u"o elemento raiz é %1 e não %2."_s.arg(MessageExcerpt(name.toString()), kRoot));
        fRootSeen = true;
        return true;
    }
    TFrame *top = fStack.empty() ? nullptr : &fStack.back();
    if (top && top->Nameless)
        return Fail(u"um elemento %1 sem o atributo %2 tem conteúdo."_s.arg(kTable, kName));
    if (name == kTable)
        return StartTable();
    if (name == kRecord && top && top->IsTable) {
        // Called before the frame is pushed and with no row being appended, so an exception thrown
        // by the handler leaves no half-made row.
        if (fOwner.OnRecordEvent)
            fOwner.OnRecordEvent();
        TFrame record;
        record.IsTable = false;
        record.DataSet = top->DataSet;
        record.Table = top->Table;
        fStack.push_back(std::move(record));
        return true;
    }
    if (name == kField && top && !top->IsTable)
        return ReadField();
    // Statements are collected in document order and not run here; the owner receives them as a
    // list after the pass.
    if (name == kSQL && !top) {
        QString text;
        if (!ReadText(text))
            return false;
        fSQL << text;
        return true;
    }
    return Skip();
}

// The ends that arrive here belong to a TABLE, a RECORD or the root, since ReadText and Skip
// consume the end tags of what they read.
bool TXMLReader::EndElement()
{
    if (fStack.empty())
        return true; // the root
    TFrame frame = std::move(fStack.back());
    fStack.pop_back();
    if (frame.IsTable) {
        if (!frame.Nameless)
            --fTableDepth;
        return true;
    }
    // A TABLE inside this RECORD has ended by now, so its rows were posted before the row that
    // encloses them.
    return CommitRecord(frame);
}

// Pushes a frame for the TABLE after finding its dataset. A TABLE without attributes is accepted
// as an empty placeholder; one with attributes but no NAME is an error.
bool TXMLReader::StartTable()
{
    const QXmlStreamAttributes attributes = fXml.attributes();
    bool named = false;
    const QString name = AttributeNamed(attributes, named).toUpper();
    if (!named) {
        if (!attributes.isEmpty())
            return Fail(u"um elemento %1 não tem o atributo %2."_s.arg(kTable, kName));
        TFrame frame;
        frame.Nameless = true;
        fStack.push_back(std::move(frame));
        return true;
    }
    if (fTableDepth >= TXMLToDataSet::kMaxTableDepth)
        return Fail(u"a tabela %1 está dentro de mais de %2 tabelas."_s.arg(MessageExcerpt(name),
                                                                            QString::number(fTableDepth)));
    // No table has a longer name; nor does it go on into the messages of those who look it up.
    if (name.isEmpty() || name.size() > TXMLToDataSet::kMaxNameLength)
        return Fail(u"não há tabela para o nome %1."_s.arg(MessageExcerpt(name)));
    TDataSet *dataSet = nullptr;
    try {
        dataSet = fOwner.FindDataSet(name);
    } catch (const EFIBRefusedError &e) {
        // A lost connection is no fault of the file's: it leaves the read, the unit stays.
        return Fail(u"a tabela %1 não pode ser lida: %2"_s.arg(name, e.Message()));
    } catch (const EtlTaskError &e) {
        return Fail(e.Message());
    }
    if (!dataSet)
        return Fail(u"não há tabela para o nome %1."_s.arg(name));
    // The fields are looked up and rows appended later on the assumption that the dataset is open.
    if (!dataSet->Active())
        dataSet->Open();
    TFrame frame;
    frame.DataSet = dataSet;
    frame.Table = name;
    fStack.push_back(std::move(frame));
    ++fTableDepth;
    return true;
}

bool TXMLReader::ReadText(QString &AText)
{
    const QString element = fXml.qualifiedName().toString();
    for (;;) {
        switch (fXml.readNext()) {
        // Appended, not assigned, because one text can arrive in several pieces, for instance
        // around a comment. The caller therefore passes an empty string.
        case QXmlStreamReader::Characters: AText += fXml.text(); break;
        case QXmlStreamReader::EndElement: return true;
        case QXmlStreamReader::StartElement:
            return Fail(u"o elemento %1 tem o elemento %2 dentro, e só leva texto."_s.arg(
                element, MessageExcerpt(fXml.qualifiedName().toString())));
        case QXmlStreamReader::EntityReference: return FailEntity();
        case QXmlStreamReader::Invalid: return FailWellFormed();
        case QXmlStreamReader::EndDocument: return FailWellFormed();
        default: break; // comments, instructions
        }
    }
}

bool TXMLReader::Skip()
{
    // Starts at 1 for the element whose start tag was just read, and returns on its end tag. For a
    // skipped element with one child the depth runs 1, 2, 1, 0.
    for (int depth = 1; depth > 0;) {
        switch (fXml.readNext()) {
        case QXmlStreamReader::StartElement: ++depth; break;
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::EntityReference: return FailEntity();
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument: return FailWellFormed();
        default: break;
        }
    }
    return true;
}

// Converts one FIELD and keeps the value in the RECORD's frame; nothing touches the table yet. A
// bad value fails the whole file, while a column that is unknown or read-only is noted and passed
// over.
bool TXMLReader::ReadField()
{
    // Taken before ReadText, which moves the stream on; a text of several lines would otherwise
    // shift the line reported.
    const qint64 line = fXml.lineNumber();
    bool named = false;
    const QString name = AttributeNamed(fXml.attributes(), named);
    QString text;
    // The text is read even when the field turns out to be unknown, as the stream has to be past
    // this element before the next token is handled.
    if (!ReadText(text))
        return false;
    if (!named)
        return true; // a value of no field
    TFrame &record = fStack.back();
    if (name.size() > TXMLToDataSet::kMaxNameLength)
        return Fail(line, u"a tabela %1 não tem o campo %2."_s.arg(record.Table, MessageExcerpt(name)));
    TField *field = record.DataSet->FindField(name);
    // The name is listed once however many records carry it, without regard to case.
    if (!field || field->ReadOnly()) {
        // A column the sender has and this site lacks, or one the database computes.
        if (!fSkipped.contains(name, Qt::CaseInsensitive))
            fSkipped << name;
        return true;
    }
    QVariant value;
    try {
        value = fOwner.ReadFieldValue(*field, text);
    } catch (const EXMLError &e) {
        return Fail(line, u"o valor %1 do campo %2 da tabela %3: %4"_s.arg(MessageExcerpt(text), field->FieldName(),
                                                                           record.Table, e.Message()));
    }
    // A field that appears twice in a RECORD is kept twice and set in this order, so the later
    // value is written over the earlier one.
    record.Values.push_back({field, std::move(value), line});
    return true;
}

// Adds one row from the values gathered: Append, the values in document order, Post. Because the
// values were converted beforehand, a text that does not parse never begins a row.
bool TXMLReader::CommitRecord(TFrame &ARecord)
{
    // A RECORD with no field of its table adds no row.
    if (ARecord.Values.empty())
        return true;
    TDataSet &dataSet = *ARecord.DataSet;
    try {
        dataSet.Append();
    } catch (const EDatabaseError &e) {
        return Fail(u"não foi possível acrescentar um registo à tabela %1: %2"_s.arg(ARecord.Table, e.Message()));
    }
    // Set after Append has succeeded, so that a failed Append leaves nothing to cancel. From here
    // to Post, an exception not caught below is covered by the guard in Run.
    fAppending = &dataSet;
    for (const TPendingValue &pending : ARecord.Values) {
        try {
            pending.Field->SetValue(pending.Value);
        } catch (const EDatabaseError &e) {
            CancelRow();
            return Fail(pending.Line, u"o valor do campo %1 da tabela %2 não pode ser guardado: %3"_s.arg(
                                          pending.Field->FieldName(), ARecord.Table, e.Message()));
        }
    }
    try {
        dataSet.Post();
    } catch (const EDatabaseError &e) {
        CancelRow();
        return Fail(u"o registo da tabela %1 não pode ser guardado: %2"_s.arg(ARecord.Table, e.Message()));
    }
    fAppending = nullptr;
    ++fPosted;
    return true;
}

// May be called twice for one failure, by CommitRecord and then by the guard in Run: the pointer
// is cleared, so the second call does nothing. The state is checked because Cancel is meant for a
// row still being inserted or edited.
void TXMLReader::CancelRow()
{
    if (fAppending && (fAppending->State() == dsInsert || fAppending->State() == dsEdit))
        fAppending->Cancel();
    fAppending = nullptr;
}

} // namespace

// ---------------------------------------------------------------- TDataSetToXML

TDataSetToXML::TDataSetToXML() = default;

TDataSetToXML::~TDataSetToXML() = default;

void TDataSetToXML::Clear()
{
    fBody.clear();
}

// Wraps the gathered TABLE elements in the root. The body is UTF-8, as QXmlStreamWriter writes it
// into a byte array, which matches the declaration.
QByteArray TDataSetToXML::Document() const
{
    QByteArray document = R"(<?xml version="1.0" encoding="utf-8"?>)";
    if (fBody.isEmpty())
        return document + "<CORVANE/>";
    return document + "<CORVANE>" + fBody + "</CORVANE>";
}

// Adds one table to the body and returns its number of rows. A null or empty dataset gives 0 and
// adds nothing; with AClear False, tables gather in one document. The dataset is walked from its
// first row and left at its end.
int TDataSetToXML::ConvertToXML(TDataSet *ADataSet, const QString &ATableName, bool AClear)
{
    if (AClear)
        Clear();
    if (!ADataSet)
        return 0;
    if (!ADataSet->Active())
        ADataSet->Open();
    ADataSet->First();
    if (ADataSet->Eof())
        return 0;
    // Names are checked once, before the first row, since they repeat unchanged in each RECORD.
    CheckName(ATableName);
    const int fieldCount = ADataSet->FieldCount();
    for (int i = 0; i < fieldCount; ++i)
        CheckName(ADataSet->Fields()[i]->FieldName());

    // The table is built apart and joined to fBody when complete, so an exception halfway leaves
    // no broken element in the document.
    QByteArray element;
    QXmlStreamWriter writer(&element);
    writer.writeStartElement(kTable);
    writer.writeAttribute(kName, ATableName);
    int rows = 0;
    while (!ADataSet->Eof()) {
        writer.writeStartElement(kRecord);
        for (int i = 0; i < fieldCount; ++i) {
            TField &field = *ADataSet->Fields()[i];
            QString text;
            try {
                text = WriteFieldValue(field);
            } catch (const EXMLError &e) {
                throw EXMLError(u"Tabela %1, registo %2: %3"_s.arg(ATableName, QString::number(rows + 1), e.Message()));
            } catch (const EDatabaseError &e) {
                throw EXMLError(u"Tabela %1, registo %2, campo %3: %4"_s.arg(ATableName, QString::number(rows + 1),
                                                                             field.FieldName(), e.Message()));
            }
            // Checked before the FIELD is begun, so that the message can name the row, the field
            // and the character. The row number counts from 1.
            if (const qsizetype at = FirstCharXMLLacks(text); at >= 0)
                throw EXMLError(
                    u"Tabela %1, registo %2: o campo %3 tem o carácter %4, que um ficheiro XML não leva."_s.arg(
                        ATableName, QString::number(rows + 1), field.FieldName(), DescribeCharAt(text, at)));
            writer.writeStartElement(kField);
            writer.writeAttribute(kName, field.FieldName());
            WriteText(writer, text);
            writer.writeEndElement();
        }
        writer.writeEndElement();
        ++rows;
        ADataSet->Next();
    }
    writer.writeEndElement();
    if (writer.hasError())
        throw EXMLError(u"A tabela %1 não pôde ser escrita em XML."_s.arg(ATableName));
    fBody += element;
    return rows;
}

// Gives the text of one value in a form that does not depend on the locale: dates year first,
// times to the millisecond, numbers through the formatting functions shared with XSV.
// ReadFieldValue takes the same forms back.
QString TDataSetToXML::WriteFieldValue(TField &AField)
{
    if (AField.IsNull())
        return kNull;
    const TFieldType type = AField.DataType();
    switch (type) {
    case ftBoolean: return AField.AsBoolean() ? u"True"_s : u"False"_s;
    case ftDate: return AField.AsDate().toString(u"yyyy-MM-dd"_s);
    case ftTime: return AField.AsTime().toString(u"HH:mm:ss.zzz"_s);
    case ftDateTime:
    case ftTimeStamp: return AField.AsDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
    case ftBCD:
    case ftFMTBcd:
        // A decimal is formatted from its exact value. Where the field holds something other than
        // a TDecimal, it falls through to the floating-point form.
        if (const QVariant value = AField.Value(); IsDecimal(value))
            return QString::fromLatin1(TtlXSVParser::FormatDecimalValue(value.value<TDecimal>()));
        [[fallthrough]];
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftSingle: {
        const double value = AField.AsFloat();
        if (!std::isfinite(value))
            throw EXMLError(
                u"o campo %1 tem o número %2, que um ficheiro XML não leva."_s.arg(AField.FieldName()).arg(value));
        return QString::fromLatin1(TtlXSVParser::FormatFloatValue(value));
    }
    default: break;
    }
    if (IsBase64Type(type)) {
        const QString base64 = QString::fromLatin1(AField.AsBytes().toBase64());
        // The three bytes whose Base64 is the null mark keep their value with a blank, which
        // Base64 ignores.
        return base64 == kNull ? base64 + u'\n' : base64;
    }
    QString text = AField.AsString();
    // It would read back as no value at all.
    if (text == kNull)
        throw EXMLError(
            u"o campo %1 tem o texto NULL, que um ficheiro XML lê como um valor nulo."_s.arg(AField.FieldName()));
    return text;
}

// Writes the document with the extension .xml in place of the one given. False without a name or
// without any table in the body; a failed write throws.
bool TDataSetToXML::SaveToFile(const QString &AFileName) const
{
    if (AFileName.isEmpty() || fBody.isEmpty())
        return false;
    QString name = AFileName;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot counts as the start of an extension when it comes after the last separator:
    // "out/a.tmp" becomes "out/a.xml", but "v1.2/a" keeps its folder and becomes "v1.2/a.xml".
    if (dot > name.lastIndexOf(u'/') && dot > name.lastIndexOf(u'\\'))
        name.truncate(dot);
    name += u".xml"_s;
    const QByteArray document = Document();
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial file under the final name.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
        throw EStreamError(u"Não foi possível escrever o ficheiro %1: %2"_s.arg(name, file.errorString()));
    return QFile::exists(name);
}

// ---------------------------------------------------------------- TXMLToDataSet

bool TXMLToDataSet::ConvertFromXML(const QString &AFileName)
{
    // Cleared before the first check, so that an early return does not show the results of the
    // file read before.
    fLastError.clear();
    fImportedRecordCount = 0;
    fSkippedFields.clear();
    fSQLQueriesList.clear();
    if (AFileName.isEmpty() || !AFileName.endsWith(u".xml"_s, Qt::CaseInsensitive)) {
        fLastError = u"O ficheiro %1 não é um ficheiro XML."_s.arg(AFileName);
        return false;
    }
    fXMLFileName = AFileName;
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        fLastError = u"Não foi possível abrir o ficheiro %1: %2"_s.arg(AFileName, file.errorString());
        return false;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        fLastError = u"Não foi possível ler o ficheiro %1: %2"_s.arg(AFileName, file.errorString());
        return false;
    }
    // The bytes stay alive in this local for the whole pass, which the reader relies on, as it
    // does not copy them.
    return ConvertFromText(text);
}

bool TXMLToDataSet::ConvertFromText(QByteArrayView AText)
{
    fLastError.clear();
    fImportedRecordCount = 0;
    fSkippedFields.clear();
    fSQLQueriesList.clear();
    TXMLReader reader(*this);
    // Runs on an exception too, so the owner knows how many rows were posted before a stop. It is
    // declared after the reader, and so is destroyed while the reader still exists.
    auto results = Finally([&] {
        fImportedRecordCount = reader.Posted();
        fSkippedFields = reader.Skipped();
        fSQLQueriesList = reader.SQL();
    });
    bool ok = reader.Run(AText);
    fLastError = reader.Error();
    // A well-formed document that posted no row counts as a failure with its own message. The
    // skipped fields and the statements found are still handed over.
    if (ok && reader.Posted() == 0) {
        fLastError = u"O ficheiro não tem registos que as tabelas possam receber."_s;
        ok = false;
    }
    return ok;
}

TDataSet *TXMLToDataSet::FindDataSet(const QString &ATableName)
{
    const QString name = ATableName.toUpper();
    for (const auto &entry : std::as_const(fDataSetList))
        if (entry.first == name)
            return entry.second;
    return nullptr;
}

// Refuses a dataset already listed under another name as well as a name already taken. Names are
// stored in upper case, which the comparison in FindDataSet depends on.
bool TXMLToDataSet::AddDataSet(TDataSet *ADataSet, const QString &AName)
{
    for (const auto &entry : std::as_const(fDataSetList))
        if (entry.second == ADataSet || entry.first == AName.toUpper())
            return false;
    fDataSetList.append({AName.toUpper(), ADataSet});
    return true;
}

// Turns the text of a FIELD into a value for the field's type. The null mark gives an invalid
// QVariant for each type; a text that does not fit throws EXMLError, to which ReadField adds line,
// field and table.
QVariant TXMLToDataSet::ReadFieldValue(const TField &AField, const QString &AText)
{
    if (AText == kNull)
        return {};
    const TFieldType type = AField.DataType();
    switch (type) {
    case ftBoolean: return QVariant(TextToBool(AText));
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftSingle: {
        bool ok = false;
        const double value = PointDecimal(AText).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            throw EXMLError(u"não é um número."_s);
        return QVariant(value);
    }
    case ftBCD:
    case ftFMTBcd: {
        TDecimal value;
        switch (ParseDecimal(PointDecimal(AText), value)) {
        case TDecimalStatus::Ok: return DecimalVariant(value);
        case TDecimalStatus::NotANumber: throw EXMLError(u"não é um número."_s);
        // A number that would have to be rounded is refused like one out of range, so no digit is
        // lost unnoticed.
        case TDecimalStatus::OutOfRange:
        case TDecimalStatus::Inexact: break;
        }
        throw EXMLError(u"o número não cabe num campo decimal."_s);
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: {
        QDateTime value;
        if (!TtlXSVParser::ParseDateTime(AText.toUtf8(), value))
            throw EXMLError(u"não é uma data ou hora."_s);
        return QVariant(value);
    }
    default: break;
    }
    if (IsBase64Type(type)) {
        QByteArray base64 = AText.toLatin1();
        // Blanks and line breaks are taken out first because the strict decoding below would
        // refuse them, and because the length check has to count Base64 characters alone.
        base64.replace(' ', QByteArray())
            .replace('\t', QByteArray())
            .replace('\n', QByteArray())
            .replace('\r', QByteArray());
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        // The length check refuses a text that was cut or lacks its padding, such as the three
        // characters "QUI". An empty text passes and gives empty bytes, not a null.
        if (base64.size() % 4 != 0 || !decoded)
            throw EXMLError(u"o valor Base64 não se lê."_s);
        return QVariant(*decoded);
    }
    qint64 number = 0;
    if (IsIntegerFieldType(type) && PlainInteger(AText, number))
        return QVariant(number);
    // The field's own reading of a text (it refuses one that is not of its type).
    return QVariant(AText);
}

// ---------------------------------------------------------------- TtlDBXML

TtlDBXML::TtlDBXML(TtlRunTables *ARunTables) : fRunTables(ARunTables)
{
    // Asked once per RECORD. The exception is not caught by the reader or by ConvertFromText, so
    // it leaves the import at once, while the guards on its way still save the counts.
    OnRecordEvent = [] {
        if (RunStopRequested())
            throw EtlRunStopped(ImportReadStoppedText());
    };
}

TDataSet *TtlDBXML::FindDataSet(const QString &ATableName)
{
    // Without a run there is no table to give, and StartTable reports the name as unknown.
    if (!fRunTables)
        return nullptr;
    return fRunTables->ReceivedTable(ATableName);
}

QString TtlDBXML::WriteFieldValue(TField &AField)
{
    // At the receiving site the flag tells the trigger that the write comes from an import.
    if (AField.FieldName() == u"TL$FLAG"_s)
        return u"1"_s;
    return TXMLToDataSet::WriteFieldValue(AField);
}

// ---------------------------------------------------------------- TtlXMLConverter

TtlXMLConverter::TtlXMLConverter(TtlConverterRun ARun)
    : TtlTaskConverter(std::move(ARun)), fXML(std::make_unique<TtlDBXML>(Run().Tables))
{}

TtlXMLConverter::~TtlXMLConverter() = default;

std::optional<QStringList> TtlXMLConverter::ExecuteExport(const TtlMemDataSetList &ADataSetList)
{
    // Frees the last table's document on each way out, a failure or an exception included.
    auto clear = Finally([this] { fXML->Clear(); });
    WriteEventLog(u"A converter tabelas em XML."_s);
    // The base walks the list and reaches ConvertTable below for the tables it accepts; the list
    // that comes back holds the names passed to AddExportedFile.
    std::optional<QStringList> files = TtlTaskConverter::ExecuteExport(ADataSetList);
    if (!files) {
        WriteEventLog(u"As Tabelas não foram convertidas em XML!"_s);
        return std::nullopt;
    }
    if (Run().PackExports && !files->isEmpty()) {
        WriteEventLog(u"A comprimir ficheiros XML para 7z."_s);
        // As for XSV: no bare files in place of the archive the task asks for.
        if (!PackFiles(*files))
            return std::nullopt;
    }
    return files;
}

bool TtlXMLConverter::ConvertTable(const QString &ATableName, TDataSet *ADataSet)
{
    // Drawn before it is known whether the table has rows, so an empty table uses up a name
    // without a file.
    const QString name = Run().UniqueFileName() + u".xml"_s;
    try {
        // The body is cleared for each table, which gives one file per table. A table without rows
        // returns False and leaves no file.
        if (fXML->ConvertToXML(ADataSet, ATableName, true) < 1)
            return false;
    } catch (const EXMLError &) {
        // The export fails (a table left out would never be sent): the base says why.
        WriteEventLog(u"A Tabela "_s + ATableName + u" não foi convertida em XML."_s);
        throw;
    }
    if (!fXML->SaveToFile(TempFolder() + name))
        return false;
    // Added after the file is on disk, so the list that is packed or delivered names no file that
    // failed to save.
    AddExportedFile(name);
    return true;
}

bool TtlXMLConverter::ReadsKindOf(const QString &AItem) const
{
    return ExtractFileExt(AItem).toLower() == u".xml"_s;
}

// Reads one file of the folder being read into the run's tables. A file of another kind is refused
// before anything is logged or opened.
bool TtlXMLConverter::ImportItem(const QString &AItem)
{
    if (!ReadsKindOf(AItem))
        return false;
    WriteEventLog(u"A importar o ficheiro: %1."_s.arg(AItem));
    const bool result = fXML->ConvertFromXML(ReadFolder() + AItem);
    // Added before the result is looked at, since a file that failed may have posted rows before
    // its fault.
    fImportedRecordCount += fXML->ImportedRecordCount();
    if (!result) {
        WriteEventLog(u"Erro ao importar o ficheiro: %1."_s.arg(AItem));
        WriteErrorLog(u"%1: %2"_s.arg(AItem, fXML->LastError()));
    }
    return result;
}
