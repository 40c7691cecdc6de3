// What a receiver does with rows it cannot rely on, through the real program run as cron runs
// it: child rows that are not their master's refuse the whole exchange before anything is
// deleted, a row that arrives without its change stands against one that has it, and every
// change of the receiver's own that a received row replaces is said, whichever task sends it.
// The exchanges are LOJA1's own archives, unpacked, edited as another program or build would
// write them, and packed again with the task's password.

#include "shell/tlApplication.h"

#include "tests/engine/EngineTestSupport.h"
#include "tests/exchange/ExchangeTestSupport.h"
#include "tests/shell/DemoSitesSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

using tltest::LinesWith;
using tltest::Said;
using tltest::TDemoSites;

const QString kLoja = u"LOJA1"_s;
const QString kSede = u"SEDE"_s;
const QString kCustomers = u"t=Clientes"_s;
const QString kCustomersFolder = u"clientes/"_s;

// The runs in order, each to succeed; what each said.
QList<TDemoSites::TResult> RunAll(const TDemoSites &ADemo, const QList<std::pair<QString, QStringList>> &ARuns)
{
    QList<TDemoSites::TResult> said;
    for (const auto &[site, arguments] : ARuns) {
        said << ADemo.Run(site, arguments);
        EXPECT_EQ(said.back().ExitCode, tlecOk)
            << site.toStdString() << " " << arguments.join(u' ').toStdString() << ": " << Said(said.back());
    }
    return said;
}

// An archive's XSV members unpacked, edited field by field as their text stands, and packed
// again as the sender packs them (the task's password, the header encrypted, the same names).
class TUnpacked
{
public:
    explicit TUnpacked(const QString &AArchive)
    {
        const auto unpacked = tltest::Run7zz(
            {u"e"_s, u"-o"_s + fDir.path(), u"-p"_s + TDemoSites::ZipPassword(), u"-aoa"_s, u"-y"_s, AArchive});
        EXPECT_EQ(unpacked.ExitCode, 0) << unpacked.Errors.toStdString();
    }

    // The member that holds ATable (its table line), empty when none does.
    QString Member(const QString &ATable) const
    {
        for (const QString &file : TDemoSites::Files(fDir.path())) {
            QFile f(fDir.filePath(file));
            if (f.open(QIODevice::ReadOnly) && f.readLine().startsWith("\\T" + ATable.toLatin1() + ';'))
                return fDir.filePath(file);
        }
        return {};
    }

    // Each row's value of AColumn in ATable replaced by AEdit of it (the field's escaped text).
    void EditColumn(const QString &ATable, const QByteArray &AColumn,
                    const std::function<QByteArray(const QByteArray &)> &AEdit)
    {
        Rewrite(ATable, AColumn, [&](QList<QByteArray> &AFields, qsizetype AAt) { AFields[AAt] = AEdit(AFields[AAt]); });
    }
    // AColumn taken out of ATable, as a file written without it.
    void DropColumn(const QString &ATable, const QByteArray &AColumn)
    {
        Rewrite(ATable, AColumn, [](QList<QByteArray> &AFields, qsizetype AAt) { AFields.removeAt(AAt); }, true);
    }
    void Remove(const QString &ATable) { EXPECT_TRUE(QFile::remove(Member(ATable))) << ATable.toStdString(); }

    // The members packed into AArchive.
    void PackInto(const QString &AArchive) const
    {
        QStringList arguments{u"a"_s, u"-t7z"_s, u"-p"_s + TDemoSites::ZipPassword(), u"-mhe=on"_s, u"-y"_s, AArchive};
        for (const QString &file : TDemoSites::Files(fDir.path()))
            arguments << fDir.filePath(file);
        const auto packed = tltest::Run7zz(arguments);
        EXPECT_EQ(packed.ExitCode, 0) << packed.Errors.toStdString();
    }

private:
    void Rewrite(const QString &ATable, const QByteArray &AColumn,
                 const std::function<void(QList<QByteArray> &, qsizetype)> &AEdit, bool AFieldToo = false)
    {
        QFile file(Member(ATable));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << ATable.toStdString();
        QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        ASSERT_GE(lines.size(), 2);
        QList<QByteArray> fields = lines[1].mid(2).split('|');
        qsizetype at = -1;
        for (qsizetype i = 0; i < fields.size(); ++i)
            if (fields[i].split(';').value(0) == AColumn)
                at = i;
        ASSERT_GE(at, 0) << AColumn.toStdString() << " in " << lines[1].toStdString();
        if (AFieldToo) {
            fields.removeAt(at);
            lines[1] = "\\F" + fields.join('|');
            lines[0] = "\\T" + ATable.toLatin1() + ';' + QByteArray::number(fields.size());
        }
        for (qsizetype l = 2; l < lines.size(); ++l) {
            if (lines[l].isEmpty())
                continue;
            QList<QByteArray> values = lines[l].split('|');
            AEdit(values, at);
            lines[l] = values.join('|');
        }
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join('\n'));
    }

    QTemporaryDir fDir;
};

// LOJA1's next export of its customers, taken out of SEDE's inbox: the path of the copy kept in
// AWork, and its name.
std::pair<QString, QString> TakeExport(const TDemoSites &ADemo, const QTemporaryDir &AWork)
{
    RunAll(ADemo, {{kLoja, {kCustomers, u"r=E"_s}}});
    const QString inbox = ADemo.Inbox(kCustomersFolder, kSede);
    const QStringList sent = TDemoSites::Files(inbox);
    EXPECT_EQ(sent.size(), 1);
    if (sent.size() != 1)
        return {};
    const QString kept = AWork.filePath(sent[0]);
    EXPECT_TRUE(QFile::rename(inbox + sent[0], kept));
    return {kept, sent[0]};
}

// AOriginal's name with another number after its stamp, as another export of LOJA1's has it.
QString Renumbered(const QString &AOriginal, int ANumber)
{
    return AOriginal.section(u'-', 0, 0) + u"-%1-"_s.arg(ANumber) + AOriginal.section(u'-', 2);
}

const QString kName = u"SELECT NOME FROM CLIENTES WHERE PK = 'L1-0001'"_s;
const QString kAddresses = u"SELECT LIST(LINHA || ':' || MORADA, ' ') FROM (SELECT LINHA, MORADA FROM "
                           "CLIENTES_MORADAS WHERE PARENT_PK = 'L1-0001' ORDER BY LINHA)"_s;

// LOJA1's customer L1-0001 changed, with new addresses, and sent; on its way its addresses name
// another customer, or none, or L1-0001 in another case or with a blank more, or its customer's
// file is taken out of the archive. Each: nothing at SEDE is written or deleted, the archive is
// set aside, the run fails with one line naming the table and the first such row. LOJA1's own
// archive is then written whole.
TEST(DemoJudgement, ChildRowsNotTheirMastersRefuseTheExchangeAndTouchNothing)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    RunAll(demo, {{kLoja, {kCustomers, u"r=E"_s}}, {kSede, {kCustomers, u"r=I"_s}}});
    const QString name = demo.Value(kSede, kName).toString(), addresses = demo.Value(kSede, kAddresses).toString();
    ASSERT_EQ(addresses.count(u':'), 2) << addresses.toStdString();

    demo.ExecuteErp(kLoja, u"UPDATE CLIENTES SET NOME = 'Maria Sousa Lima' WHERE PK = 'L1-0001'"_s);
    demo.ExecuteErp(kLoja, u"UPDATE CLIENTES_MORADAS SET MORADA = MORADA || ' (nova)' WHERE PARENT_PK = 'L1-0001'"_s);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const auto [kept, original] = TakeExport(demo, work);
    ASSERT_FALSE(kept.isEmpty());

    const QString inbox = demo.Inbox(kCustomersFolder, kSede);
    const QString stray = u"A tabela [CLIENTES_MORADAS] chegou com registos que não pertencem a nenhum registo "
                          "recebido da tabela [CLIENTES] (o primeiro: "_s;
    const QString alone = u"A tabela [CLIENTES_MORADAS] chegou sem a tabela [CLIENTES], a que os seus registos "
                          "pertencem: nenhum dos seus 2 registos foi importado (o primeiro: "_s;
    struct TCase
    {
        const char *Name;
        std::function<void(TUnpacked &)> Edit;
        QString Line;
    };
    const auto link = [](const QByteArray &AValue) {
        return [AValue](TUnpacked &AArchive) {
            AArchive.EditColumn(u"CLIENTES_MORADAS"_s, "PARENT_PK", [&](const QByteArray &) { return AValue; });
        };
    };
    const TCase cases[] = {
        {"another customer", link("L1-0999"), stray},
        {"an empty text", link(""), stray},
        {"another case", link("l1-0001"), stray},
        {"a trailing blank", link("L1-0001 "), stray},
        {"its customer's file taken out", [](TUnpacked &AArchive) { AArchive.Remove(u"CLIENTES"_s); }, alone},
    };
    int n = 10;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TUnpacked archive(kept);
        c.Edit(archive);
        const QString renamed = Renumbered(original, ++n);
        archive.PackInto(inbox + renamed);
        const auto run = demo.Run(kSede, {kCustomers, u"r=I"_s});
        EXPECT_EQ(run.ExitCode, tlecRunFailed) << Said(run);
        EXPECT_EQ(LinesWith(run.Out, c.Line).size(), 1) << run.Out.toStdString();
        EXPECT_EQ(LinesWith(run.Out, u"[CLIENTES_MORADAS] chegou"_s).size(), 1) << run.Out.toStdString();
        EXPECT_TRUE(TDemoSites::Files(demo.Refused(kCustomersFolder, kSede)).contains(renamed)) << run.Out.toStdString();
        EXPECT_EQ(TDemoSites::Files(inbox).join(u' ').toStdString(), "");
        EXPECT_EQ(demo.Value(kSede, kName).toString(), name);
        EXPECT_EQ(demo.Value(kSede, kAddresses).toString(), addresses);
    }

    ASSERT_TRUE(QFile::rename(kept, inbox + original));
    RunAll(demo, {{kSede, {kCustomers, u"r=I"_s}}});
    EXPECT_EQ(demo.Value(kSede, kName).toString().toStdString(), "Maria Sousa Lima");
    EXPECT_EQ(demo.Value(kSede, kAddresses).toString(), demo.Value(kLoja, kAddresses).toString());
    EXPECT_TRUE(demo.Value(kSede, kAddresses).toString().contains(u"(nova)"_s));
}

// LOJA1's change of L1-0001 arrives without its change's stamp (a file of an earlier exporter,
// of another program, of a task that leaves TL$STAMP out). Over SEDE's stamped row it stands,
// with one line, and the run succeeds; over a row SEDE holds without a stamp it is written.
TEST(DemoJudgement, ARowWithoutItsChangeStandsAgainstOneWithIt)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    RunAll(demo, {{kLoja, {kCustomers, u"r=E"_s}}, {kSede, {kCustomers, u"r=I"_s}}});
    const QString name = demo.Value(kSede, kName).toString();

    demo.ExecuteErp(kLoja, u"UPDATE CLIENTES SET NOME = 'Maria Antiga' WHERE PK = 'L1-0001'"_s);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const auto [kept, original] = TakeExport(demo, work);
    ASSERT_FALSE(kept.isEmpty());
    const QString inbox = demo.Inbox(kCustomersFolder, kSede);
    const QString unstamped = work.filePath(u"sem-data.7z"_s);
    {
        TUnpacked archive(kept);
        archive.DropColumn(u"CLIENTES"_s, "TL$STAMP");
        archive.PackInto(unstamped);
    }

    struct TCase
    {
        const char *Name;
        QString Before; // SEDE's statement on its row before the run
        QString Ends;   // the name SEDE ends with
        int StoodLines;
    };
    const TCase cases[] = {
        {"over a stamped row", QString(), name, 1},
        {"over a row without a stamp", u"UPDATE CLIENTES SET TL$STAMP = NULL WHERE PK = 'L1-0001'"_s,
         u"Maria Antiga"_s, 0},
    };
    int n = 10;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Before.isEmpty()) {
            demo.ExecuteErp(kSede, u"ALTER TRIGGER CLIENTES_TL$T INACTIVE"_s);
            demo.ExecuteErp(kSede, c.Before);
            demo.ExecuteErp(kSede, u"ALTER TRIGGER CLIENTES_TL$T ACTIVE"_s);
        }
        ASSERT_TRUE(QFile::copy(unstamped, inbox + Renumbered(original, ++n)));
        const auto run = RunAll(demo, {{kSede, {kCustomers, u"r=I"_s}}}).value(0);
        const QStringList stood =
            LinesWith(run.Out, u"Da tabela [CLIENTES], [1] registos recebidos não foram escritos: chegaram sem a data "
                               "da sua alteração (TL$STAMP), e esta base de dados tem uma alteração datada de cada "
                               "um, que fica (o primeiro: "_s);
        EXPECT_EQ(stood.size(), c.StoodLines) << run.Out.toStdString();
        EXPECT_EQ(demo.Value(kSede, kName).toString().toStdString(), c.Ends.toStdString());
        EXPECT_EQ(TDemoSites::Files(demo.Refused(kCustomersFolder, kSede)).join(u' ').toStdString(), "");
        demo.Execute(kSede, u"trovelink_logs.fdb"_s, u"DELETE FROM APPLIED_UNITS"_s, {});
    }
}

// Each site with an export-only task and an import-only task, in step. SEDE changes a rate and
// LOJA1 the same rate later, and sends first: SEDE's import-only task writes LOJA1's later value
// over SEDE's change not yet sent, and says so, as one task both ways does; once SEDE's change
// has gone out, a later one of LOJA1's is written without a word.
TEST(DemoJudgement, AReplacedChangeNotYetSentIsSaidWhicheverTaskSendsIt)
{
    tltest::TServerCredentials credentials;
    TDemoSites demo;
    const auto made = demo.Setup();
    ASSERT_EQ(made.ExitCode, 0) << Said(made);
    const QString folder = u"separadas/"_s;
    for (const auto &[site, other] : {std::pair{kLoja, kSede}, std::pair{kSede, kLoja}}) {
        ASSERT_TRUE(demo.MakeTask(site, {u"Envio"_s, {u"TAB_CAMBIOS"_s}, folder, tlttExport, {other}}));
        ASSERT_TRUE(demo.MakeTask(site, {u"Receção"_s, {u"TAB_CAMBIOS"_s}, folder, tlttImport, {}}));
        // The task both ways they replace switched off: it would send every change still.
        demo.Execute(site, u"trovelink_tasks.fdb"_s, u"UPDATE TASKS SET IS_ACTIVE = FALSE WHERE NAME = ?"_s,
                     {u"Câmbios"_s});
    }
    const QStringList send{u"t=Envio"_s}, receive{u"t=Receção"_s};
    RunAll(demo, {{kLoja, send}, {kSede, receive}, {kSede, send}, {kLoja, receive}});
    ASSERT_EQ(demo.Rate(kSede, u"USD"_s).toStdString(), "1.0842");

    demo.SetRate(kSede, u"USD"_s, u"1.5001"_s);
    demo.WaitPast(demo.RateStamp(kSede, u"USD"_s));
    demo.SetRate(kLoja, u"USD"_s, u"1.5002"_s);
    const auto said = RunAll(demo, {{kLoja, send}, {kSede, receive}});
    EXPECT_EQ(demo.Rate(kSede, u"USD"_s).toStdString(), "1.5002");
    const QStringList met = LinesWith(said[1].Out, u"O registo [TAB_CAMBIOS]: (ID=2) foi alterado nesta base de dados ("_s);
    ASSERT_EQ(met.size(), 1) << said[1].Out.toStdString();
    EXPECT_TRUE(met[0].trimmed().endsWith(u"desde a última troca: fica o valor recebido."_s)) << met[0].toStdString();

    demo.SetRate(kSede, u"USD"_s, u"1.5003"_s);
    RunAll(demo, {{kSede, send}, {kLoja, receive}});
    demo.WaitPast(demo.RateStamp(kSede, u"USD"_s));
    demo.SetRate(kLoja, u"USD"_s, u"1.5004"_s);
    const auto quiet = RunAll(demo, {{kLoja, send}, {kSede, receive}});
    EXPECT_EQ(demo.Rate(kSede, u"USD"_s).toStdString(), "1.5004");
    EXPECT_EQ(LinesWith(quiet[1].Out, u"foi alterado nesta base de dados"_s).join(u'\n').toStdString(), "");
}

} // namespace
