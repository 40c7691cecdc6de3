// The XSV converter of a run: the in-memory tables written into XSV files in the task's
// temporary folder and packed with the real 7zz, and the files an import receives unpacked and
// read back into in-memory tables, over task executers on stand-in ERP databases reached
// through the test server. Nothing that fails to travel whole is reported as converted.

#include "exchange/tlTaskConverter_XSV.h"

#include "engine/tlTaskExecuter.h"
#include "exchange/tlTaskPacker.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDataSet.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestSupport.h"
#include "tests/engine/ExchangeTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tltest::Dump;
using tltest::TSite;

namespace {

// Event and error lines go into separate lists in arrival order, so a test can check both the
// wording of a line and which of the two calls delivered it.
class TRecordingLog : public ItlLogSink
{
public:
    void WriteEventLog(const QString &AText) override { Events << AText; }
    void WriteErrorLog(const QString &AText) override { Errors << AText; }
    QStringList Events, Errors;
};

// Matching by prefix is needed because many lines end in a generated file name, which differs from
// run to run.
int CountStarting(const QStringList &ALines, const QString &APrefix)
{
    return static_cast<int>(
        std::count_if(ALines.begin(), ALines.end(), [&](const QString &l) { return l.startsWith(APrefix); }));
}

const QStringList kTables{u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s, u"TAB_HISTORICO"_s};

// Site A exports and site B imports over one shared exchange, each with its own database, log and
// executer. Nothing carries files between them: a test copies or packs into B's temporary folder
// itself.
class XSVConverter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fA = std::make_unique<TSite>(fInstall, fErp, u"site_a.fdb"_s, u"LJ 1"_s, tlttExport, fExchange, kTables);
        fB = std::make_unique<TSite>(fInstall, fErp, u"site_b.fdb"_s, u"LJ2"_s, tlttImport, fExchange, kTables);
        for (TSite *site : {fA.get(), fB.get()}) {
            // The two logs stay apart, so a refusal at site B cannot be mistaken for a line of
            // site A. Clearing the password makes encryption a choice of the single test; with a
            // password set, the import refuses an unencrypted archive.
            site->Task().RunServices().Log = site == fA.get() ? &fLogA : &fLogB;
            site->Task().SetZipPassword(QString());
        }
        fExecA = std::make_unique<TtlTaskExecuter>(fA->Task());
        fExecB = std::make_unique<TtlTaskExecuter>(fB->Task());
        // As the import loop does before the first unit it reads.
        fExecB->RunTables().ReadTaskColumns();
    }

    // An in-memory table of site A shaped like its local table, with the rows given (column
    // name -> value).
    TkbmMemTable &Fill(const QString &ATable, const QList<QVariantMap> &ARows)
    {
        // The null second argument means that no source data set supplies the columns. The result
        // is dereferenced unchecked, so ATable has to be a table the executer can provide.
        TkbmMemTable &table = *fExecA->RunTables().FindOrAddMemDataSet(ATable, nullptr);
        // A second call for the same table adds rows to the open table instead of opening it
        // again.
        if (!table.Active())
            table.Open();
        for (const QVariantMap &row : ARows) {
            table.Append();
            // Columns are set in name order, as QVariantMap sorts its keys. A column the row
            // leaves out is not touched after Append.
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                table.FieldByName(it.key())->SetValue(it.value());
            table.Post();
        }
        return table;
    }

    void FillThreeTables()
    {
        // Filled in the order of kTables, each with at least one row, so that an export writes a
        // file for all three.
        Fill(u"TAB_CAMBIOS"_s, {{{u"ID"_s, 1}, {u"CODIGO"_s, u"EUR"_s}}, {{u"ID"_s, 2}, {u"CODIGO"_s, u"USD"_s}}});
        Fill(u"TAB_CAMBIOS_LINHAS"_s, {{{u"ID"_s, 1}, {u"PARENT_PK"_s, u"EUR"_s}, {u"TEXTO"_s, u"linha"_s}}});
        Fill(u"TAB_HISTORICO"_s, {{{u"TEXTO"_s, u"histórico"_s}}});
    }

    // File names are appended straight to this path, so the tests rely on it ending in a
    // separator.
    QString TempA() const { return fA->Task().TempFolder(); }
    QString TempB() const { return fB->Task().TempFolder(); }

    static QStringList ArchiveMembers(const QString &AArchive, const QString &APassword)
    {
        bool ok = false;
        // QMap keeps its keys sorted, so the names come back in name order whatever order the
        // archive stores them in.
        const QMap<QString, QByteArray> members = tltest::ReadWithPy7zr(AArchive, APassword, &ok);
        // An EXPECT, since a fatal googletest assertion cannot be used in a function that returns
        // a value. After a failed read the caller still gets the names that were returned.
        EXPECT_TRUE(ok) << AArchive.toStdString();
        return members.keys();
    }

    // Writes an XSV file by hand into site B's temporary folder.
    void WriteB(const QString &AName, const QByteArray &AText) const
    {
        // A fatal assertion here leaves this helper but not the test that called it: the failure
        // is recorded and the test body runs on.
        ASSERT_TRUE(tltest::WriteFileBytes(TempB() + AName, AText));
    }
    // Packs files of a folder with the 7zz command line into site B's temporary folder.
    void PackB(const QString &AArchive, const QStringList &APaths, const QString &APassword = QString()) const
    {
        QStringList args{u"a"_s, u"-t7z"_s, u"-bd"_s, u"-y"_s};
        // With -mhe=on the archive's headers are encrypted too, so not even the member names can
        // be listed without the password. Without a password the archive is plain, which the
        // refusal of p.7z depends on.
        if (!APassword.isEmpty())
            args << u"-p"_s + APassword << u"-mhe=on"_s;
        // 7zz takes the first name after the switches as the archive and the rest as input, so the
        // order of these two lines matters. Members are stored under their bare file names,
        // without the folders of APaths.
        args << TempB() + AArchive;
        args << APaths;
        const tltest::TProgramRun run = tltest::Run7zz(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    }

    tltest::TProgramInstall fInstall;
    tltest::TErpDatabase fErp;
    tltest::TExchange fExchange;
    std::unique_ptr<TSite> fA, fB;
    TRecordingLog fLogA, fLogB;
    // Declared last and therefore destroyed first, while the logs, sites and databases the
    // executers work on still exist.
    std::unique_ptr<TtlTaskExecuter> fExecA, fExecB;
};

} // namespace

TEST_F(XSVConverter, ExportWritesOneFilePerTableAndPacksThemIntoOneArchive)
{
    fA->Task().SetZipActive(true);
    fA->Task().SetZipPassword(u"segredo partilhado"_s);
    FillThreeTables();
    TtlXSVConverter converter(TtlConverterRun::Of(*fExecA));
    converter.SetZipProgram(tltest::SevenZipProgram());
    // The result is empty when the export fails; otherwise it lists the files to send, by name
    // without folder.
    const std::optional<QStringList> files = converter.ExecuteExport(
        TtlTaskConverter::MemDataSetList(fExecA->RunTables()));
    ASSERT_TRUE(files) << Dump(fLogA.Errors);

    EXPECT_EQ(fLogA.Events.value(0), u"A converter tabelas em XSV."_s);
    EXPECT_EQ(CountStarting(fLogA.Events, u"Gerado o ficheiro XSV: "_s), 3) << Dump(fLogA.Events);
    EXPECT_TRUE(fLogA.Events.contains(u"A comprimir ficheiros XSV para 7z."_s));
    // With packing on, the archive alone is listed, although the XSV files are still in the folder
    // beside it.
    ASSERT_EQ(files->size(), 1);
    const QString archive = files->constFirst();
    EXPECT_TRUE(fLogA.Events.contains(u"Gerado o ficheiro 7z: "_s + archive)) << Dump(fLogA.Events);
    // Named by the executer: time stamp, counter, site and task with blanks as "_".
    EXPECT_TRUE(QRegularExpression(u"^\\d{8}_\\d{9}-3-LJ_1-Envio_LJ_1\\.7z$"_s).match(archive).hasMatch())
        << archive.toStdString();
    EXPECT_TRUE(converter.XSV().Buffer().isEmpty());

    // The archive holds the three files, in table order, read by an independent reader; the
    // packed files stay in the folder.
    QStringList xsvFiles;
    // The XSV names are not in the result, so they are cut out of the log lines. The prefix
    // "Gerado o ficheiro XSV: " is 23 characters long, hence mid(23).
    for (const QString &line : std::as_const(fLogA.Events))
        if (line.startsWith(u"Gerado o ficheiro XSV: "_s))
            xsvFiles << line.mid(23);
    // The member names arrive sorted and the logged ones in order of writing. They agree because
    // the names begin with a time stamp followed by a rising counter.
    EXPECT_EQ(ArchiveMembers(TempA() + archive, u"segredo partilhado"_s), xsvFiles);
    for (const QString &name : std::as_const(xsvFiles))
        EXPECT_TRUE(QFile::exists(TempA() + name)) << name.toStdString();
    // The semicolon belongs to the check: without it a file of TAB_CAMBIOS_LINHAS would match as
    // well.
    const QByteArray first = tltest::ReadFileBytes(TempA() + xsvFiles.value(0));
    EXPECT_TRUE(first.startsWith("\\TTAB_CAMBIOS;")) << first.left(40).toStdString();
}

TEST_F(XSVConverter, ExportWithoutPackingListsTheFilesInTableOrderAndSkipsEmptyTables)
{
    fA->Task().SetZipActive(false);
    Fill(u"TAB_CAMBIOS"_s, {{{u"ID"_s, 1}, {u"CODIGO"_s, u"EUR"_s}}});
    Fill(u"TAB_CAMBIOS_LINHAS"_s, {}); // no rows: no file, but a name used up
    Fill(u"TAB_HISTORICO"_s, {{{u"TEXTO"_s, u"x"_s}}});
    TtlXSVConverter converter(TtlConverterRun::Of(*fExecA));
    const std::optional<QStringList> files = converter.ExecuteExport(
        TtlTaskConverter::MemDataSetList(fExecA->RunTables()));
    ASSERT_TRUE(files);
    const QStringList items = *files;
    ASSERT_EQ(items.size(), 2) << Dump(items);
    // The empty table in the middle takes number 1, so the two files written carry 0 and 2. A gap
    // in the numbers is therefore no sign of a lost file.
    EXPECT_TRUE(items[0].contains(u"-0-LJ_1-"_s)) << items[0].toStdString();
    EXPECT_TRUE(items[1].contains(u"-2-LJ_1-"_s)) << items[1].toStdString();
    EXPECT_TRUE(tltest::ReadFileBytes(TempA() + items[1]).startsWith("\\TTAB_HISTORICO;"));
    EXPECT_EQ(CountStarting(fLogA.Events, u"A comprimir"_s), 0);
    // Counting the folder as well as the result shows that the empty table did not leave a file
    // behind unlisted.
    EXPECT_EQ(tltest::FolderEntries(TempA()).size(), 2) << Dump(tltest::FolderEntries(TempA()));
}

TEST_F(XSVConverter, AnExportWhosePackingFailsFails)
{
    // 7zz that refuses to pack (the fault injected by a stand-in program): the bare files
    // would travel without the archive's password and the receiver takes archives only.
    fA->Task().SetZipActive(true);
    fA->Task().SetZipPassword(u"x"_s);
    tltest::TTempFolder bin;
    const QString fake = bin.filePath(u"7zz"_s);
    ASSERT_TRUE(tltest::WriteFileBytes(fake, "#!/bin/sh\necho 'disco cheio' >&2\nexit 2\n"));
    // The script has to be executable. If it could not be started, the test would not reach the
    // case meant here, a program that runs and ends with exit code 2.
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FillThreeTables();
    TtlXSVConverter converter(TtlConverterRun::Of(*fExecA));
    converter.SetZipProgram(fake);
    // The XSV files themselves can be written; the failed packing alone makes the whole result
    // empty, so no bare file is offered for sending.
    EXPECT_FALSE(converter.ExecuteExport(TtlTaskConverter::MemDataSetList(fExecA->RunTables())));
    EXPECT_EQ(CountStarting(fLogA.Events, u"Gerado o ficheiro 7z"_s), 0);
    EXPECT_FALSE(fLogA.Errors.isEmpty());

    // No 7zz at all: the abort leaves the export to the executer.
    TtlXSVConverter missing(TtlConverterRun::Of(*fExecA));
    missing.SetZipProgram(bin.filePath(u"nenhum"_s));
    // A program that runs and fails gives an empty result, whereas one that cannot be started
    // raises EAbort out of ExecuteExport. Callers have to handle both.
    EXPECT_THROW(missing.ExecuteExport(TtlTaskConverter::MemDataSetList(fExecA->RunTables())), EAbort);
}

TEST_F(XSVConverter, AValueTheFileCannotCarryFailsTheExport)
{
    fA->Task().SetZipActive(false);
    // Text is stored in the file as one byte per character, and Ω (U+03A9) has no byte there.
    // TAB_HISTORICO below is valid, so its missing file shows that the export stops at the first
    // failure.
    Fill(u"TAB_CAMBIOS"_s, {{{u"ID"_s, 1}, {u"CODIGO"_s, u"EUR"_s}, {u"NOME"_s, u"Ωmega"_s}}});
    Fill(u"TAB_HISTORICO"_s, {{{u"TEXTO"_s, u"x"_s}}});
    TtlXSVConverter converter(TtlConverterRun::Of(*fExecA));
    EXPECT_FALSE(converter.ExecuteExport(TtlTaskConverter::MemDataSetList(fExecA->RunTables())));
    EXPECT_TRUE(fLogA.Events.contains(u"As Tabelas não foram convertidas em XSV!"_s)) << Dump(fLogA.Events);
    ASSERT_EQ(fLogA.Errors.size(), 1);
    // The message gives the column and the code point, which is enough to find the value in the
    // source table.
    EXPECT_TRUE(fLogA.Errors[0].contains(u"NOME"_s) && fLogA.Errors[0].contains(u"U+03A9"_s)) << Dump(fLogA.Errors);
    // The tables after it are not converted.
    EXPECT_EQ(CountStarting(fLogA.Events, u"Gerado o ficheiro XSV: "_s), 0);
}

TEST_F(XSVConverter, RowsTravelFromOneSiteToTheOtherThroughAnEncryptedArchive)
{
    tltest::TTimeZoneGuard lisbon;
    for (TSite *site : {fA.get(), fB.get()}) {
        site->Task().SetZipActive(true);
        // A blank, a semicolon and a non-ASCII letter: the password has to reach 7zz unchanged
        // both when packing and when unpacking.
        site->Task().SetZipPassword(u"pa ss;wörd"_s);
    }
    QByteArray image;
    // One byte of each value from 0 to 255, so the blob also contains zero bytes, line ends and
    // the file's own separators.
    for (int i = 0; i < 256; ++i)
        image.append(char(i));
    // €, Š, œ and Ÿ exist in Windows-1252 but not in Latin-1, so a mix-up of the two would show.
    // The bar, semicolon and backslash are characters the file format itself uses and have to come
    // back as data.
    const QString nome = u"€ Š œ Ÿ ção | ; \\ «»"_s;
    const QString notas = u"linha 1\r\nlinha 2\ttab"_s;
    // Lisbon clocks jump from 01:00 to 02:00 that night. A step that treated the value as local
    // time would move it off 01:30, and the comparison at site B would fail. The 250 checks that
    // milliseconds are kept.
    const QDateTime gap = WallClock(QDate(2024, 3, 31), QTime(1, 30, 0, 250)); // no such Lisbon time
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; through a double
    // it would become ...992.
    Fill(u"TAB_CAMBIOS"_s, {{{u"ID"_s, 9007199254740993LL},
                             {u"CODIGO"_s, u"EUR"_s},
                             {u"NOME"_s, nome},
                             {u"TAXA"_s, 1.234567},
                             {u"TOTAL"_s, 123456.7891},
                             {u"QUANDO"_s, gap},
                             {u"DIA"_s, QDate(2024, 2, 29)},
                             {u"NOTAS"_s, notas},
                             {u"IMAGEM"_s, image},
                             {u"TL$FLAG"_s, 0}}});
    Fill(u"TAB_CAMBIOS_LINHAS"_s, {{{u"ID"_s, 1}, {u"PARENT_PK"_s, u"EUR"_s}, {u"TEXTO"_s, u"um"_s}},
                                   {{u"ID"_s, 2}, {u"PARENT_PK"_s, u"EUR"_s}, {u"TEXTO"_s, u"dois"_s}}});
    TtlXSVConverter exporter(TtlConverterRun::Of(*fExecA));
    exporter.SetZipProgram(tltest::SevenZipProgram());
    const std::optional<QStringList> files = exporter.ExecuteExport(
        TtlTaskConverter::MemDataSetList(fExecA->RunTables()));
    ASSERT_TRUE(files) << Dump(fLogA.Errors);
    const QString archive = files->value(0);
    ASSERT_TRUE(QFile::copy(TempA() + archive, TempB() + archive));

    TtlXSVConverter importer(TtlConverterRun::Of(*fExecB));
    importer.SetZipProgram(tltest::SevenZipProgram());
    ASSERT_EQ(importer.ImportUnit({archive}), TtlUnitRead::Read) << Dump(fLogB.Events) << Dump(fLogB.Errors);
    EXPECT_EQ(CountStarting(fLogB.Events, u"A importar o ficheiro: "_s), 2);
    // One row of TAB_CAMBIOS and two of TAB_CAMBIOS_LINHAS, added up over both files of the
    // archive.
    EXPECT_EQ(importer.ImportedRecordCount(), 3);
    // The plain files read went with the archive's own folder.
    EXPECT_EQ(tltest::FolderEntries(TempB()), QStringList{archive});

    TkbmMemTable *cambios = fExecB->RunTables().FindMemDataSet(u"TAB_CAMBIOS"_s);
    ASSERT_NE(cambios, nullptr);
    EXPECT_EQ(cambios->objectName(), u"kbm_TAB_CAMBIOS"_s);
    cambios->First();
    // Site A filled this column with 0, so the 1 comes from the conversion and not from the row.
    EXPECT_EQ(cambios->FieldByName(u"TL$FLAG"_s)->AsInteger(), 1) << "the change flag travels as 1";

    // ... and the generic table executer writes them into site B's database.
    ASSERT_TRUE(fExecB->ImportFromMemData().Succeeded()) << Dump(fLogB.Errors);
    EXPECT_EQ(fB->Value(u"SELECT LIST(TEXTO) FROM (SELECT TEXTO FROM TAB_CAMBIOS_LINHAS ORDER BY ID)"_s).toString(),
              u"um,dois"_s);
    // The key is matched on the server, so an ID rounded to ...992 on the way would find no row.
    EXPECT_EQ(fB->Value(u"SELECT CODIGO FROM TAB_CAMBIOS WHERE ID = 9007199254740993"_s).toString(), u"EUR"_s);
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS"_s).toString(), nome);
    EXPECT_EQ(fB->Value(u"SELECT NOTAS FROM TAB_CAMBIOS"_s).toString(), notas);
    EXPECT_EQ(fB->Value(u"SELECT IMAGEM FROM TAB_CAMBIOS"_s).toByteArray(), image);
    EXPECT_EQ(fB->Value(u"SELECT QUANDO FROM TAB_CAMBIOS"_s).toDateTime(), gap);
    EXPECT_EQ(fB->Value(u"SELECT DIA FROM TAB_CAMBIOS"_s).toDate(), QDate(2024, 2, 29));
    // The cast makes the server write out the digits, so the comparison does not pass through a
    // double on the client.
    EXPECT_EQ(fB->Value(u"SELECT CAST(TAXA AS VARCHAR(20)) FROM TAB_CAMBIOS"_s).toString(), u"1.234567"_s);
    EXPECT_EQ(fB->Value(u"SELECT CAST(TOTAL AS VARCHAR(20)) FROM TAB_CAMBIOS"_s).toString(), u"123456.7891"_s);
}

TEST_F(XSVConverter, DecimalsTravelWithEveryDigitFromOneDatabaseToTheOther)
{
    // Values of site A's own columns at both ends of their range and with more digits than a
    // double keeps, read by the layer from A's database, written, read and written into B's.
    fA->Task().SetZipActive(false);
    // The decimals are given as text and cast by the server, so no digit is lost before the test
    // begins.
    const QString insert = u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, TOTAL, VALOR, TAXA) VALUES (%1, '%2', "
                           "CAST('%3' AS NUMERIC(18,4)), CAST('%4' AS NUMERIC(15,2)), CAST('%5' AS NUMERIC(15,6)))"_s;
    // 92233720368547758.07 is the largest 64-bit integer, 9223372036854775807, at two decimals.
    // The second row holds the smallest one at four decimals in TOTAL and at two in VALOR, and
    // -0.000001 is the smallest step of six decimals.
    fA->Db().Execute(
        insert.arg(1).arg(u"A"_s, u"99999999999999.9999"_s, u"92233720368547758.07"_s, u"999999999.999999"_s));
    fA->Db().Execute(insert.arg(2).arg(u"B"_s, u"-922337203685477.5808"_s, u"-92233720368547758.08"_s, u"-0.000001"_s));
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(&fA->Db());
    TpFIBDataSet source;
    source.SetDatabase(&fA->Db());
    source.SetTransaction(&tr);
    // With this option Open starts the transaction itself, which is why there is no explicit start
    // before it.
    source.SetOptions(poStartTransaction);
    source.SetSelectSQL(u"SELECT ID, CODIGO, TOTAL, VALOR, TAXA FROM TAB_CAMBIOS ORDER BY ID"_s);
    source.Open();
    // Here the open query is passed as the source, unlike in Fill, which passes null.
    TkbmMemTable &table = *fExecA->RunTables().FindOrAddMemDataSet(u"TAB_CAMBIOS"_s, &source);
    if (!table.Active())
        table.Open();
    for (source.First(); !source.Eof(); source.Next()) {
        table.Append();
        // Columns are matched by name, not by position, and one that the in-memory table lacks is
        // skipped.
        for (int i = 0; i < source.FieldCount(); ++i)
            if (TField *field = table.FindField(source.Fields()[i]->FieldName()))
                field->SetValue(source.Fields()[i]->Value());
        table.Post();
    }
    source.Close();
    tr.Commit();
    TtlXSVConverter exporter(TtlConverterRun::Of(*fExecA));
    const std::optional<QStringList> files = exporter.ExecuteExport(
        TtlTaskConverter::MemDataSetList(fExecA->RunTables()));
    ASSERT_TRUE(files) << Dump(fLogA.Errors);
    const QString file = files->value(0);
    const QByteArray text = tltest::ReadFileBytes(TempA() + file);
    // The bars on both sides prove that the field holds exactly these digits, with nothing rounded
    // or appended.
    EXPECT_TRUE(text.contains("|99999999999999.9999|")) << text.toStdString();
    ASSERT_TRUE(QFile::copy(TempA() + file, TempB() + file));

    TtlXSVConverter importer(TtlConverterRun::Of(*fExecB));
    ASSERT_EQ(importer.ImportUnit({file}), TtlUnitRead::Read) << Dump(fLogB.Events) << Dump(fLogB.Errors);
    ASSERT_TRUE(fExecB->ImportFromMemData().Succeeded()) << Dump(fLogB.Events) << Dump(fLogB.Errors);
    const QString sql = u"SELECT LIST(CAST(TOTAL AS VARCHAR(30)) || ' ' || CAST(VALOR AS VARCHAR(30)) || ' ' || "
                        "CAST(TAXA AS VARCHAR(30)), ';') FROM (SELECT * FROM TAB_CAMBIOS ORDER BY ID)"_s;
    EXPECT_EQ(fB->Value(sql).toString(), fA->Value(sql).toString());
    // Comparing the two sites alone would also pass if both had lost the same digits; the literal
    // text rules that out.
    EXPECT_EQ(fB->Value(sql).toString(), u"99999999999999.9999 92233720368547758.07 999999999.999999;"
                                         "-922337203685477.5808 -92233720368547758.08 -0.000001"_s);
}

// One unit at a time: an archive, or bare files; refused as a whole when any file of it does not
// read, with the file named in the log.
TEST_F(XSVConverter, AUnitIsReadWholeOrRefused)
{
    fB->Task().SetZipActive(true);
    fB->Task().SetZipPassword(u"certa"_s);
    tltest::TTempFolder other;
    // Files are written outside site B's folder, so B sees them only inside an archive. The full
    // path is returned so that the call can stand directly in a PackB list.
    const auto otherFile = [&other](const QString &AName, const QByteArray &AText) {
        EXPECT_TRUE(tltest::WriteFileBytes(other.filePath(AName), AText));
        return other.filePath(AName);
    };
    // The \T line names the table, the \F line lists the columns separated by bars, and each
    // further line is one row. \xe1 is "á" as a single byte.
    const QByteArray historico = "\\TTAB_HISTORICO;2\n\\FQUANDO;16;36|TEXTO;61;1\n2024-03-05 14:07:09.045|ol\xe1\n";
    const QByteArray linhas = "\\TTAB_CAMBIOS_LINHAS;3\n\\FID;4;3|PARENT_PK;11;1|TEXTO;41;1\n1|EUR|x\n";
    // The first row is valid; the second has 99999999999 where a 32-bit integer ends at
    // 2147483647. The fault thus appears after reading has begun.
    const QByteArray pastRange = "\\TTAB_CAMBIOS_LINHAS;3\n\\FID;4;3|PARENT_PK;11;1|TEXTO;41;1\n2|EUR|y\n"
                                 "99999999999|EUR|z\n";
    PackB(u"a.7z"_s, {otherFile(u"a1.xsv"_s, historico), otherFile(u"a0.xsv"_s, linhas)}, u"certa"_s);
    PackB(u"b.7z"_s, {otherFile(u"b.xsv"_s, historico)}, u"errada"_s);
    PackB(u"c.7z"_s, {otherFile(u"c1.xsv"_s, historico), otherFile(u"c2.xsv"_s, pastRange)}, u"certa"_s);
    PackB(u"g.7z"_s, {otherFile(u"g.xsv"_s, historico), otherFile(u"g.txt"_s, "notas")}, u"certa"_s);
    PackB(u"p.7z"_s, {otherFile(u"p.xsv"_s, historico)});
    WriteB(u"not.7z"_s, "not an archive");
    WriteB(u"d.xsv"_s, historico);
    WriteB(u"e.xsv"_s, "\\TTAB_X' OR '1'='1;1\n\\FX;4;3\n1\n");
    WriteB(u"f.xml"_s, "<x/>");
    WriteB(u"h.xsv"_s, "\\TTAB_HISTORICO;2\n\\FQUANDO;16;36|TEXTO;61;1\n2024-13-05|x\n");

    struct TCase
    {
        const char *Title;
        QStringList Items;
        TtlUnitRead Result;
        // Shows how far reading got before a refusal. c.7z leaves 1 row because its first member
        // was read before the second failed; g.7z gives -1 because the foreign member stops the
        // unit before anything is read; the impossible date gives 0, a table created without a
        // row.
        int HistoricoRows; // -1: no table
        QString Line;      // in the error log
    };
    const TCase cases[] = {
        {"archive", {u"a.7z"_s}, TtlUnitRead::Read, 1, {}},
        {"another_password", {u"b.7z"_s}, TtlUnitRead::Refused, -1, u"b.7z"_s},
        {"a_value_past_its_range",
         {u"c.7z"_s},
         TtlUnitRead::Refused,
         1,
         u"O ficheiro c2.xsv do arquivo c.7z não foi importado."_s},
        {"a_member_of_another_format",
         {u"g.7z"_s},
         TtlUnitRead::Refused,
         -1,
         u"O ficheiro g.txt do arquivo g.7z não foi importado."_s},
        {"unencrypted_for_a_password_task", {u"p.7z"_s}, TtlUnitRead::Refused, -1, u"sem cifra (p.xsv)"_s},
        {"not_an_archive", {u"not.7z"_s}, TtlUnitRead::Refused, -1, u"not.7z"_s},
        {"bare_files", {u"d.xsv"_s}, TtlUnitRead::Read, 1, {}},
        {"a_table_not_of_the_task",
         {u"d.xsv"_s, u"e.xsv"_s},
         TtlUnitRead::Refused,
         1,
         u"Erro ao importar o ficheiro: %1."_s.arg(TempB() + u"e.xsv"_s)},
        {"another_format", {u"f.xml"_s}, TtlUnitRead::Refused, -1, u"O ficheiro f.xml não foi importado."_s},
        {"an_impossible_date", {u"h.xsv"_s}, TtlUnitRead::Refused, 0, u"2024-13-05"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title);
        fLogB.Events.clear();
        fLogB.Errors.clear();
        // The tables belong to the executer and outlive the importer, so without this the rows of
        // one case would be counted in the next.
        fExecB->RunTables().FreeMemDataSets();
        TtlXSVConverter importer(TtlConverterRun::Of(*fExecB));
        importer.SetZipProgram(tltest::SevenZipProgram());
        EXPECT_EQ(importer.ImportUnit(c.Items), c.Result) << Dump(fLogB.Events) << Dump(fLogB.Errors);
        TkbmMemTable *table = fExecB->RunTables().FindMemDataSet(u"TAB_HISTORICO"_s);
        EXPECT_EQ(table ? table->RecordCount() : -1, c.HistoricoRows);
        // An empty Line is a check too: a unit that was read must leave the error log empty.
        if (!c.Line.isEmpty())
            EXPECT_TRUE(fLogB.Errors.join(u"\n"_s).contains(c.Line)) << Dump(fLogB.Errors);
        else
            EXPECT_TRUE(fLogB.Errors.isEmpty()) << Dump(fLogB.Errors);
        // Nothing extracted stays behind.
        EXPECT_TRUE(tltest::FolderEntries(TempB()).filter(u".unit-"_s).isEmpty())
            << Dump(tltest::FolderEntries(TempB()));
    }
    EXPECT_EQ(fExecB->RunTables().FindMemDataSet(u"TAB_X' OR '1'='1"_s), nullptr);
    // A default run has no executer behind it. The import then answers Refused and the export
    // gives an empty result.
    TtlXSVConverter none(TtlConverterRun{});
    EXPECT_EQ(none.ImportUnit({u"d.xsv"_s}), TtlUnitRead::Refused);
    EXPECT_FALSE(none.ExecuteExport({}));
}

// Two archives that hold a file of one name: each is read from its own folder.
TEST_F(XSVConverter, MembersOfOneNameInTwoArchivesAreReadEachFromItsOwnArchive)
{
    // Two folders are needed to hold two files called same.xsv; once packed, the archives differ
    // just in the TEXTO value.
    tltest::TTempFolder one, two;
    ASSERT_TRUE(tltest::WriteFileBytes(one.filePath(u"same.xsv"_s),
                                       "\\TTAB_HISTORICO;2\n\\FQUANDO;16;36|TEXTO;61;1\n2024-03-05 14:07:09.045|um\n"));
    ASSERT_TRUE(tltest::WriteFileBytes(
        two.filePath(u"same.xsv"_s), "\\TTAB_HISTORICO;2\n\\FQUANDO;16;36|TEXTO;61;1\n2024-03-05 14:07:09.045|dois\n"));
    PackB(u"1.7z"_s, {one.filePath(u"same.xsv"_s)});
    PackB(u"2.7z"_s, {two.filePath(u"same.xsv"_s)});
    QStringList texts;
    for (const QString &archive : {u"1.7z"_s, u"2.7z"_s}) {
        // Leaves the second table with the second archive's row alone, which the record count of 1
        // below relies on.
        fExecB->RunTables().FreeMemDataSets();
        TtlXSVConverter importer(TtlConverterRun::Of(*fExecB));
        importer.SetZipProgram(tltest::SevenZipProgram());
        ASSERT_EQ(importer.ImportUnit({archive}), TtlUnitRead::Read) << Dump(fLogB.Errors);
        TkbmMemTable *table = fExecB->RunTables().FindMemDataSet(u"TAB_HISTORICO"_s);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->RecordCount(), 1);
        table->First();
        texts << table->FieldByName(u"TEXTO"_s)->AsString();
    }
    EXPECT_EQ(texts, (QStringList{u"um"_s, u"dois"_s}));
}

TEST(TaskConverterWalk, VisitsEveryAcceptedRowAndFieldThroughTheHooks)
{
    // Overrides the hooks of the base walk without any file format: a row or field is passed on to
    // ConvertField only if its Before hook leaves AAccept true.
    class TCounting : public TtlTaskConverter
    {
    public:
        TCounting() : TtlTaskConverter(TtlConverterRun{}) {}
        void BeforeConvertRecord(const QString &, TDataSet *ADataSet, bool &AAccept) override
        {
            AAccept = ADataSet->Fields()[0]->AsInteger() != 2;
        }
        void BeforeConvertField(const QString &, TField &AField, bool &AAccept) override
        {
            AAccept = AField.FieldName() != u"B"_s;
        }
        void ConvertField(const QString &, TField &AField) override { Seen << AField.AsString(); }
        QStringList Seen;
    } converter;
    TkbmMemTable table;
    table.FieldDefs().Add(u"A"_s, ftInteger);
    table.FieldDefs().Add(u"B"_s, ftString, 5);
    table.Open();
    for (int i = 1; i <= 3; ++i) {
        table.Append();
        table.Fields()[0]->SetAsInteger(i);
        table.Fields()[1]->SetAsString(u"x"_s);
        table.Post();
    }
    EXPECT_TRUE(converter.ExportTable(u"T"_s, &table));
    // Of the rows 1, 2 and 3 the second is rejected, and column B is rejected in the others, which
    // leaves the values 1 and 3 of column A.
    EXPECT_EQ(converter.Seen, (QStringList{u"1"_s, u"3"_s}));
    EXPECT_EQ(converter.ExportedRecordCount(), 2);
    // A null table counts as converted, since there is nothing in it that could fail.
    EXPECT_TRUE(converter.ConvertTable(u"T"_s, nullptr));
    // The base class reads no file format of its own, so an import through it reports failure.
    EXPECT_FALSE(converter.ImportItem(u"a.xsv"_s));
}

// A table's conversion fails the table for what the table did (a value the file cannot carry, a
// read the server refused); a lost connection or the server's machine is no fault of the table:
// it reaches the run.
TEST(TaskConverterWalk, ATableFailsForItsOwnFaultsAndTheConnectionsReachTheRun)
{
    // ConvertField raises whatever Throw holds at that moment. Throw has to be set before each
    // conversion, as calling an empty std::function raises an exception of its own.
    class TThrowing : public TtlTaskConverter
    {
    public:
        TThrowing() : TtlTaskConverter(TtlConverterRun{}) {}
        void ConvertField(const QString &, TField &) override { Throw(); }
        std::function<void()> Throw;
    } converter;
    TkbmMemTable table;
    table.FieldDefs().Add(u"A"_s, ftInteger);
    table.Open();
    // One row is enough, but it is needed: without it ConvertField would not be called and nothing
    // would be raised.
    table.Append();
    table.Fields()[0]->SetAsInteger(1);
    table.Post();
    const auto details = [](TKindIBError AKind) {
        EFIBError::TDetails d;
        d.Kind = AKind;
        d.IBMessage = u"falha"_s;
        return d;
    };
    converter.Throw = [] { throw EValueError(u"não cabe"_s); };
    EXPECT_FALSE(converter.ConvertTable(u"T"_s, &table));
    converter.Throw = [&] { throw EFIBRefusedError(details(keOther)); };
    EXPECT_FALSE(converter.ConvertTable(u"T"_s, &table));
    converter.Throw = [&] { throw EFIBLostConnect(details(keLostConnect)); };
    EXPECT_THROW(converter.ConvertTable(u"T"_s, &table), EFIBLostConnect);
    // The kind is keOther, as in the refused read above, yet this one passes through. The
    // exception's class decides whether the table or the run fails, not its Kind.
    converter.Throw = [&] { throw EFIBSystemError(details(keOther)); };
    EXPECT_THROW(converter.ConvertTable(u"T"_s, &table), EFIBSystemError);
}
