// What can never be stored as it is goes aside into the inbox's refused folder with its line,
// and the units around it import (ExchangeRoadSupport.h): an archive that does not unpack or
// read, one under another password or forged without it, rows or a table the receiver refuses,
// a bomb; and an exchange is applied once, never older over newer, whatever its name.

#include "tests/exchange/ExchangeRoadSupport.h"

#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/core/tlConvert.h"
#include "platform/firebird/pFIBDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

TEST_P(ExchangeRoadPlaces, AnArchiveThatCannotBeReadGoesAsideWhileTheGoodOnesImport)
{
    MakeSites(Place());
    const QStringList good = ExportRow(1, u"USD"_s);
    ASSERT_EQ(good.size(), 1);
    // Not an archive at all, from another program, sorted before the good one.
    const QString bad = u"00000000_000000000-0-LJ9-Outra loja.7z"_s;
    ASSERT_TRUE(WriteFile(InboxFile(bad), "PK\x03\x04 not a 7z archive"));

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(fB->Events().contains(u"Foram descarregados 2 ficheiros do servidor."_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Falha ao descompactar o ficheiro: "_s + bad + u'.')) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"Eliminado o ficheiro: "_s + good[0] + u'.')) << Dump(fB->Events());
    EXPECT_FALSE(fB->Events().contains(u"Eliminado o ficheiro: "_s + bad + u'.')) << Dump(fB->Events());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, bad))) << Dump(fB->Errors());
    // It never blocks the inbox again; a person looks at it there. The run did not succeed.
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{bad});
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    EXPECT_FALSE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());

    ExportRow(2, u"EUR"_s);
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
    EXPECT_EQ(Ids(*fB), u"1,2"_s);
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{bad});
}

// A refused file of a name the refused folder holds already (the same unreadable archive come
// again, another of its name) is kept beside it under a name of its own, the line saying where:
// nothing set aside before is replaced, and the inbox goes on, run after run.
TEST_P(ExchangeRoadPlaces, ARefusedFileWhoseNameIsSetAsideAlreadyGoesBesideIt)
{
    MakeSites(Place());
    const QString bad = u"00000000_000000000-0-LJ9-Outra loja.7z"_s;
    const QStringList aside{bad, u"00000000_000000000-0-LJ9-Outra loja (2).7z"_s,
                            u"00000000_000000000-0-LJ9-Outra loja (3).7z"_s};
    const QByteArray contents[] = {"PK\x03\x04 primeiro", "PK\x03\x04 segundo", "PK\x03\x04 terceiro"};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ExportRow(run + 1, u"C%1"_s.arg(run + 1));
        ASSERT_TRUE(WriteFile(InboxFile(bad), contents[run]));

        fB->Run(tlttImport);
        EXPECT_EQ(Ids(*fB), QStringList({u"1"_s, u"2"_s, u"3"_s}).mid(0, run + 1).join(u','));
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
        QStringList refused = Refused(u"LJ2"_s);
        refused.sort();
        QStringList expected = aside.mid(0, run + 1);
        expected.sort();
        EXPECT_EQ(refused, expected);
    }
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(ReadFile(fPlace.Inbox(u"LJ2"_s) + u"/recusados/"_s + aside[run]), contents[run]);
    EXPECT_EQ(fB->Errors().count(SetAsideLine(u"LJ2"_s, bad)), 1) << Dump(fB->Errors());
    for (const QString &as : aside.mid(1))
        EXPECT_EQ(fB->Errors().count(
                      u"O ficheiro %1 não pode ser importado tal como está: foi posto de parte na pasta %2 com o nome %3 "
                      "(a pasta já tem um ficheiro %1)."_s.arg(bad, fPlace.Root + u"LJ2/recusados"_s, as)),
                  1)
            << Dump(fB->Errors());
    EXPECT_TRUE(Starting(fB->Errors(), u"O ficheiro %1 não pode ser importado tal como está e não"_s.arg(bad)).isEmpty())
        << Dump(fB->Errors());
}

TEST_F(ExchangeRoad, AnArchiveUnderAnotherPasswordGoesAsideUntilAPersonBringsItBack)
{
    MakeSites(SharedFolder(), u"senha de A"_s);
    fB->Task().SetZipPassword(u"senha de B"_s);
    const QStringList waiting = ExportRow(1, u"USD"_s);
    ASSERT_EQ(waiting.size(), 1);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, waiting[0]))) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), waiting);

    fB->Task().SetZipPassword(u"senha de A"_s);
    ASSERT_TRUE(QFile::rename(fPlace.Inbox(u"LJ2"_s) + u"/recusados/"_s + waiting[0], InboxFile(waiting[0])));
    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1"_s);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
}

TEST_F(ExchangeRoad, AUnitWhoseRowsTheServerRefusesGoesAsideAndIsNotReadAgain)
{
    MakeSites(SharedFolder());
    const QStringList waiting = ExportRow(1, u"USD"_s);
    ASSERT_EQ(waiting.size(), 1);
    // B holds another row under the same unique code: the arriving row cannot be written.
    Insert(*fB, 5, u"USD"_s);
    fB->Task().SaveToDB(false);
    ASSERT_TRUE(fB->Task().LoadFromDB(false));
    fB->Task().SetExecuteID(u"{00000000-0000-0000-0000-000000000001}"_s);

    TtlFTPExecuter executer(fB->Task());
    EXPECT_FALSE(executer.ExecuteImport());
    EXPECT_EQ(executer.SourceFileList().Count(), 1);
    EXPECT_EQ(Refused(u"LJ2"_s), waiting);
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, waiting[0]))) << Dump(fB->Errors());
    // Another import of the same executer finds nothing to write again; nothing was deleted.
    fB->Db().Execute(u"DELETE FROM TAB_CAMBIOS WHERE ID = 5"_s);
    EXPECT_TRUE(executer.ExecuteImport());
    EXPECT_EQ(executer.SourceFileList().Count(), 0);
    EXPECT_EQ(Ids(*fB), QString());
    EXPECT_TRUE(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).isEmpty()) << Dump(fB->Events());
    EXPECT_EQ(Refused(u"LJ2"_s), waiting);
}

// A text longer than the receiver's column, through a real exchange file (A's column holds
// more): the row keeps the value it had, the unit goes aside and the run fails, whatever the
// length, with the server's truncation error or the program's line naming table, key and column.
TEST_F(ExchangeRoad, ATextLongerThanItsColumnIsRefusedAndTheRowKeepsItsValue)
{
    struct TCase
    {
        int Length;
        QString Why; // the line of the refusal among B's ERRORS
    };
    const QList<TCase> cases{
        {61, u"arithmetic exception, numeric overflow, or string truncation"_s},
        {65472, u"Parameter NOME: a text of 65472 bytes is longer than a text column holds (at most 32765)"_s},
        {1000000, u"Parameter NOME: a text of 1000000 bytes is longer than a text column holds (at most 32765)"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Length);
        fA.reset();
        fB.reset();
        QDir(fShared.path()).removeRecursively();
        QDir().mkpath(fShared.path());
        MakeSites(SharedFolder());
        fA->Db().Execute(u"ALTER TABLE TAB_CAMBIOS DROP NOME"_s);
        fA->Db().Execute(u"ALTER TABLE TAB_CAMBIOS ADD NOME BLOB SUB_TYPE TEXT"_s);
        Insert(*fB, 1, u"USD"_s, u"antes"_s);
        fA->Tick(); // A's row is the later change
        Insert(*fA, 1, u"USD"_s, QString(c.Length, u'x'));
        fB->MarkSent();
        fA->Run(tlttExport);
        ASSERT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fA->Errors());
        const QStringList waiting = Inbox(u"LJ2"_s);
        ASSERT_EQ(waiting.size(), 1);

        fB->Run(tlttImport);
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_EQ(fB->Value(u"SELECT COALESCE(NOME, 'NULL') FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"antes"_s);
        EXPECT_EQ(Refused(u"LJ2"_s), waiting);
        const QStringList errors = fB->Errors();
        EXPECT_TRUE(errors.join(u'\n').contains(c.Why)) << Dump(errors);
        if (c.Length > 32765) {
            EXPECT_TRUE(errors.contains(u"Valor recusado antes de chegar à base de dados: [TAB_CAMBIOS]: (ID=1)."_s))
                << Dump(errors);
        }
        EXPECT_TRUE(errors.contains(SetAsideLine(u"LJ2"_s, waiting[0]))) << Dump(errors);
    }
}

// A unit a reader refuses is written not at all and goes aside with its line; the units before
// and after it import and leave the inbox.
TEST_F(ExchangeRoad, AFileThatDoesNotReadGoesAsideWithNoneOfItsRowsWritten)
{
    MakeSites(SharedFolder());
    // The exchange file of rows 10 and 11, as the sender writes it.
    fA->Task().SetZipActive(false);
    Insert(*fA, 10, u"DEZ"_s, u"dez"_s);
    Insert(*fA, 11, u"ONZE"_s, u"onze"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 1);
    const QString bare = InboxFile(Inbox(u"LJ2"_s)[0]);
    const QByteArray xsv = ReadFile(bare);
    ASSERT_TRUE(xsv.contains("onze"));
    ASSERT_TRUE(QFile::remove(bare));
    fA->Task().SetZipActive(true);
    fA->Db().Execute(u"DELETE FROM TAB_CAMBIOS"_s);

    ExportRow(1, u"USD"_s);
    const QString first = Inbox(u"LJ2"_s).value(0);
    // Sorted after the first archive and before the last.
    const QString stem = first.chopped(3);
    struct TBad
    {
        QString Name;
        QByteArray Content;
    };
    QByteArray nul = xsv;
    nul.replace("onze", QByteArray("on\0ze", 5));
    QByteArray malformed = xsv;
    malformed.replace("onze", "onze|a mais");
    const TBad bad[] = {{stem + u"_a.7z"_s, nul}, {stem + u"_b.7z"_s, malformed}};
    QTemporaryDir source;
    for (const TBad &b : bad) {
        const QString file = source.filePath(b.Name + u".xsv"_s);
        ASSERT_TRUE(WriteFile(file, b.Content));
        ASSERT_NO_FATAL_FAILURE(PackIntoInbox(b.Name, {file}));
    }
    const QStringList waiting = ExportRow(3, u"GBP"_s);
    ASSERT_EQ(waiting.size(), 4) << Dump(waiting);
    ASSERT_EQ(waiting[1], bad[0].Name);
    ASSERT_EQ(waiting[2], bad[1].Name);

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"1,3"_s);
    EXPECT_EQ(Refused(u"LJ2"_s), (QStringList{bad[0].Name, bad[1].Name}));
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    for (const TBad &b : bad)
        EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, b.Name))) << Dump(fB->Errors());
    EXPECT_EQ(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).size(), 2) << Dump(fB->Events());
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
}

// A table the receiver cannot take (no primary key there) sets its unit aside; the later units
// import, and no later run writes the refused one over what the site changed since.
TEST_F(ExchangeRoad, AUnitWithATableTheReceiverCannotTakeGoesAsideAndTheLaterOnesImport)
{
    MakeSites(SharedFolder(), {}, {u"TAB_CAMBIOS"_s, u"TAB_CAMBIOS_LINHAS"_s});
    fB->Db().Execute(u"ALTER TABLE TAB_CAMBIOS_LINHAS DROP CONSTRAINT PK_TAB_CAMBIOS_LINHAS"_s);
    Insert(*fA, 1, u"USD"_s, u"velho"_s);
    Insert(*fA, 2, u"EUR"_s, u"velho"_s);
    fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS_LINHAS (ID, PARENT_PK, TEXTO) VALUES (1, 'USD', 'x')"_s);
    fA->Run(tlttExport);
    const QString first = Inbox(u"LJ2"_s).value(0);
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'novo' WHERE ID = 2"_s);
    fA->Run(tlttExport);
    ASSERT_EQ(Inbox(u"LJ2"_s).size(), 2);

    fB->Run(tlttImport);
    EXPECT_TRUE(Starting(fB->Errors(), u"A tabela [TAB_CAMBIOS_LINHAS] não tem chave primária"_s).size() == 1)
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, first))) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{first});
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 2"_s).toString(), u"novo"_s);

    // B edits its rows; later runs bring nothing old back over them.
    fB->Db().Execute(u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (1, 'USD', 'local')"_s);
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'local' WHERE ID = 2"_s);
    for (int run = 0; run < 2; ++run) {
        fB->Run(tlttImport);
        EXPECT_TRUE(fB->Events().contains(u"Tarefa concluída com sucesso."_s)) << Dump(fB->Events());
    }
    EXPECT_EQ(fB->Value(u"SELECT LIST(NOME) FROM TAB_CAMBIOS"_s).toString(), u"local,local"_s);
}

// With packing and a password, only archives made with the password are read: whoever can
// write the inbox cannot write rows without it. Nothing readable without the password stays
// in the temporary folders either.
TEST_P(ExchangeRoadPlaces, APasswordTaskReadsOnlyArchivesEncryptedWithItsPassword)
{
    MakeSites(Place(), u"s3nha partilhada"_s);
    // A bare file and an unencrypted archive, as a sender without the password makes them.
    fA->Task().SetZipActive(false);
    ExportRow(1, u"USD"_s);
    fA->Task().SetZipActive(true);
    fA->Task().SetZipPassword(QString());
    ExportRow(2, u"EUR"_s);
    QStringList offered = Inbox(u"LJ2"_s);
    ASSERT_EQ(offered.size(), 2) << Dump(offered);
    // And the site's own encrypted archive.
    fA->Task().SetZipPassword(u"s3nha partilhada"_s);
    ExportRow(3, u"GBP"_s);
    EXPECT_TRUE(FilesOf(fA->Task().TempFolder(), u"*.xsv"_s).isEmpty()) << Dump(FilesOf(fA->Task().TempFolder()));
    // What a run stopped half-way left of an archive it read goes too.
    ASSERT_TRUE(QDir().mkpath(fB->Task().TempFolder() + u".unit-AbC123"_s));
    ASSERT_TRUE(WriteFile(fB->Task().TempFolder() + u".unit-AbC123/lido.xsv"_s, "\\TTAB_CAMBIOS;1\n"));

    fB->Run(tlttImport);
    EXPECT_EQ(Ids(*fB), u"3"_s);
    offered.sort();
    EXPECT_EQ(Refused(u"LJ2"_s), offered);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    const QString bare = offered.filter(u".xsv"_s).value(0);
    const QString plain = offered.filter(u".7z"_s).value(0);
    // The bare file: why, then where it went (as an unencrypted archive's lines go).
    EXPECT_TRUE(InOrder(fB->Errors(), {u"O ficheiro %1 não vem num arquivo cifrado com a senha da tarefa."_s.arg(bare),
                                       SetAsideLine(u"LJ2"_s, bare)}))
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, plain))) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(u"O arquivo %1 não vem cifrado com a senha da tarefa: o seu cabeçalho (os nomes "
                                      "e o número dos membros) não vem cifrado."_s.arg(plain)))
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Events().contains(u"A tarefa não foi importada!"_s)) << Dump(fB->Events());
    EXPECT_TRUE(FilesOf(fB->Task().TempFolder(), u"*.xsv"_s).isEmpty()) << Dump(FilesOf(fB->Task().TempFolder()));
    EXPECT_TRUE(QDir(fB->Task().TempFolder()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A password task tells a damaged archive from a plain one: one cut to half by an interrupted
// copy, or with its bytes after the signature changed, is damaged ("está danificado"), not
// taken for one without the password; one whose encrypted header opens and whose member, named
// like 7zz's word for a missing method, does not read is damaged too. Each goes aside, and the
// genuine archive after them is read.
TEST_P(ExchangeRoadPlaces, ACutOrDamagedArchiveIsDamagedAndNotPlain)
{
    const QString password = u"s3nha partilhada"_s;
    MakeSites(Place(), password);
    const QStringList exported = ExportRow(1, u"USD"_s);
    ASSERT_EQ(exported.size(), 1);
    const QByteArray whole = ReadFile(InboxFile(exported[0]));
    ASSERT_TRUE(QFile::remove(InboxFile(exported[0])));
    const QString cut = u"00000000_000000001-1-LJ1-cortado.7z"_s;
    const QString changed = u"00000000_000000002-1-LJ1-alterado.7z"_s;
    const QString named = u"00000000_000000003-1-LJ1-metodo.7z"_s;
    ASSERT_TRUE(WriteFile(InboxFile(cut), whole.left(whole.size() / 2)));
    QByteArray bytes = whole;
    for (qsizetype i = 40; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ 0xA5);
    ASSERT_TRUE(WriteFile(InboxFile(changed), bytes));
    QTemporaryDir source;
    QByteArray rows;
    for (int i = 0; i < 5000; ++i)
        rows += QByteArray::number(i * 7919 % 100003) + ';';
    ASSERT_TRUE(WriteFile(source.filePath(u"Unsupported Method.xsv"_s), rows));
    PackIntoInbox(named, {source.filePath(u"Unsupported Method.xsv"_s)},
                  {u"-m0=LZMA"_s, u"-p"_s + password, u"-mhe=on"_s});
    bytes = ReadFile(InboxFile(named));
    bytes[40] = char(bytes[40] ^ 0x55); // in the packed content, which comes first
    ASSERT_TRUE(WriteFile(InboxFile(named), bytes));
    ExportRow(2, u"EUR"_s);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"2"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), (QStringList{cut, changed, named}));
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    for (const QString &name : {cut, changed}) {
        EXPECT_TRUE(InOrder(fB->Errors(), {u"O arquivo %1 está danificado."_s.arg(name), SetAsideLine(u"LJ2"_s, name)}))
            << Dump(fB->Errors());
        EXPECT_EQ(Starting(fB->Events(), u"O arquivo %1 não se lê: o cabeçalho do arquivo está danificado ("_s.arg(name))
                      .size(),
                  1)
            << Dump(fB->Events());
    }
    EXPECT_EQ(Starting(fB->Errors(), u"O arquivo %1 está danificado (abre com a senha da tarefa"_s.arg(named)).size(), 1)
        << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().filter(u"não vem cifrado"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().filter(u"método de compressão"_s).isEmpty()) << Dump(fB->Errors());
}

// Archives forged without the password, each with an AES coder that its member's bytes do not
// pass through (7zz opens them with any password), write nothing at a password task: each goes
// aside with its reason and the run fails, and the genuine archive after them is read.
TEST_P(ExchangeRoadPlaces, AnArchiveForgedWithAnAesCoderThatEncryptsNothingWritesNothing)
{
    MakeSites(Place(), u"s3nha partilhada"_s);
    // The rows a forger would send: a bare file, as a sender that does not pack makes it.
    QTemporaryDir taken;
    QString bare;
    ASSERT_NO_FATAL_FAILURE(TakeBareExport(1, u"USD"_s, u"forjado"_s, taken.path(), bare));
    const QByteArray rows = ReadFile(taken.filePath(bare));
    // Nothing BCJ2 would convert (its call and jump opcodes).
    ASSERT_FALSE(rows.contains('\xE8') || rows.contains('\xE9') || rows.contains('\x0F')) << rows.toStdString();
    QStringList forged;
    const TForgedSevenZip forms[] = {TForgedSevenZip::CallStreamThroughAes, TForgedSevenZip::HeaderThroughDummyAes,
                                     TForgedSevenZip::SideStreamThroughAes};
    for (const TForgedSevenZip form : forms) {
        forged << QString(bare).replace(u".xsv"_s, u".%1.7z"_s.arg(forged.size()));
        ASSERT_TRUE(WriteFile(InboxFile(forged.last()), ForgedSevenZip(form, bare, rows)));
    }
    ExportRow(2, u"EUR"_s);

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
    EXPECT_EQ(Ids(*fB), u"2"_s) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), forged);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    for (const QString &name : std::as_const(forged)) {
        EXPECT_EQ(Starting(fB->Errors(), u"O arquivo %1 não vem cifrado com a senha da tarefa: "_s.arg(name)).size(), 1)
            << Dump(fB->Errors());
        EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, name))) << Dump(fB->Errors());
    }
}

// An archive of a few KB that unpacks to exactly the ceiling (256 MiB of zeros) is refused and
// set aside; the run never reads it.
TEST_F(ExchangeRoad, ABombGoesAsideUnread)
{
    MakeSites(SharedFolder());
    QTemporaryDir source;
    QFile zeros(source.filePath(u"bomba.xsv"_s));
    ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
    ASSERT_TRUE(zeros.resize(268435456));
    zeros.close();
    const QString bomb = u"20240105_090000000-0-LJ1-Envio_LJ1.7z"_s;
    ASSERT_NO_FATAL_FAILURE(PackIntoInbox(bomb, {zeros.fileName()}, {u"-m0=LZMA"_s, u"-mx=1"_s}));
    fB->Run(tlttImport);
    EXPECT_FALSE(Starting(fB->Errors(), u"O arquivo "_s).filter(u"268435456 bytes"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(fB->Errors().contains(SetAsideLine(u"LJ2"_s, bomb))) << Dump(fB->Errors());
    EXPECT_EQ(Refused(u"LJ2"_s), QStringList{bomb});
    EXPECT_TRUE(Starting(fB->Events(), u"A importar o ficheiro"_s).isEmpty()) << Dump(fB->Events());
}

// ---------------------------------------------------------------- applied once, never older over newer

// An archive applied once and copied into the inbox again (a resend, anyone holding a copy of
// the encrypted file) goes from the inbox unwritten: the receiver's later change stands.
TEST_P(ExchangeRoadPlaces, AnArchiveAppliedBeforeAndCopiedIntoTheInboxAgainIsDeletedUnwritten)
{
    MakeSites(Place(), u"s3nha"_s);
    const QStringList sent = ExportRow(1, u"USD"_s, u"enviado"_s);
    ASSERT_EQ(sent.size(), 1);
    const QString path = InboxFile(sent[0]);
    const QByteArray copy = ReadFile(path);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'mudado em B' WHERE ID = 1"_s);

    ASSERT_TRUE(WriteFile(path, copy));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"mudado em B"_s);
    const QStringList events = fB->Events();
    ASSERT_EQ(Starting(events, u"A sincronização %1 já foi importada a "_s.arg(sent[0])).size(), 1) << Dump(events);
    EXPECT_TRUE(InOrder(events, {Starting(events, u"A sincronização "_s).value(0),
                                 u"Eliminado o ficheiro: "_s + sent[0] + u'.', u"Tarefa concluída com sucesso."_s}))
        << Dump(events);
    EXPECT_EQ(Starting(events, u"Importados ["_s).size(), 1) << "the first import's only: " << Dump(events);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
}

// Late is not wrong: an older archive that comes after a newer one (held up on its way, or put
// back by anyone) is read, its rows newer than the receiver's written, the others left with one
// line; nothing goes aside and the run succeeds.
TEST_P(ExchangeRoadPlaces, ALateOlderArchiveWritesOnlyItsNewerRows)
{
    MakeSites(Place());
    Insert(*fA, 1, u"USD"_s, u"v8"_s);
    Insert(*fA, 2, u"EUR"_s, u"só no v8"_s);
    fA->Run(tlttExport);
    const QStringList older = Inbox(u"LJ2"_s);
    ASSERT_EQ(older.size(), 1);
    QTemporaryDir held;
    ASSERT_TRUE(QFile::copy(fPlace.Inbox(u"LJ2"_s) + u'/' + older[0], held.filePath(older[0])));
    ASSERT_TRUE(QFile::remove(fPlace.Inbox(u"LJ2"_s) + u'/' + older[0]));
    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'v9' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    ASSERT_EQ(Ids(*fB), u"1"_s);

    ASSERT_TRUE(QFile::copy(held.filePath(older[0]), fPlace.Inbox(u"LJ2"_s) + u'/' + older[0]));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT LIST(ID || '=' || NOME, ',') FROM (SELECT * FROM TAB_CAMBIOS ORDER BY ID)"_s)
                  .toString(),
              u"1=v9,2=só no v8"_s);
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
    EXPECT_EQ(Starting(fB->Events(), u"Da tabela [TAB_CAMBIOS], [1] registos recebidos não foram escritos: esta base "
                                     "de dados tem uma alteração mais recente de cada um"_s)
                  .size(),
              1)
        << Dump(fB->Events());
}

// An archive is what it holds, whatever its name: a genuine exchange renamed as another site's,
// or into the far future, is read by its files (their names say their sender); its copies
// under other names write nothing, and the far-future name holds back no later exchange.
TEST_P(ExchangeRoadPlaces, AnArchiveIsWhatItHoldsWhateverItsName)
{
    MakeSites(Place());
    Insert(*fA, 1, u"USD"_s, u"v1"_s);
    fA->Run(tlttExport);
    const QStringList sent = Inbox(u"LJ2"_s);
    ASSERT_EQ(sent.size(), 1) << Dump(sent);
    const QString inbox = fPlace.Inbox(u"LJ2"_s) + u'/';
    const QByteArray bytes = ReadFile(inbox + sent[0]);
    ASSERT_TRUE(QFile::remove(inbox + sent[0]));
    // Named "<stamp>-N-LJ1-Envio_LJ1.7z" by its sender.
    ASSERT_TRUE(sent[0].contains(u"-LJ1-"_s)) << sent[0].toStdString();
    QStringList renamed{QString(sent[0]).replace(u"-LJ1-"_s, u"-LJ3-"_s), u"99991231_235959999"_s + sent[0].mid(18)};
    renamed.sort();
    for (const QString &name : std::as_const(renamed))
        ASSERT_TRUE(WriteFile(inbox + name, bytes));

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v1"_s);
    EXPECT_EQ(Starting(fB->Events(), u"A sincronização %1 já foi importada a "_s.arg(renamed[1])).size(), 1)
        << Dump(fB->Events());
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());

    fA->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'v2' WHERE ID = 1"_s);
    fA->Run(tlttExport);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v2"_s);
}

// Copies under other names, over the folder and FTP, with and without a password.
struct TCopyCase
{
    const char *Name;
    TtlTransportKind Kind;
    const char *Password;
};

class ExchangeRoadCopies : public ExchangeRoad, public ::testing::WithParamInterface<TCopyCase>
{};

// An archive's name is anybody's to change: what it holds tells the exchange. Copies of an
// applied archive under another name, as a file manager names a second copy, or under its own
// name with a later or a far-future stamp go from the inbox unwritten; an older archive never
// applied, renamed after the newest or into the far future, is read and writes nothing older:
// the receiver's later change stands, nothing goes aside, and the next genuine exchange applies.
TEST_P(ExchangeRoadCopies, ACopyUnderAnyNameWritesNothingAndTheNextExchangeApplies)
{
    const TCopyCase &c = GetParam();
    MakeSites(c.Kind == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder(), QString::fromUtf8(c.Password));
    const QString inbox = fPlace.Inbox(u"LJ2"_s) + u'/';
    const auto exportAs = [&](const QString &ANome) {
        fA->Db().Execute(u"UPDATE OR INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME) VALUES (1, 'USD', ?)"_s, {ANome});
        fA->Run(tlttExport);
        const QStringList sent = Inbox(u"LJ2"_s);
        EXPECT_EQ(sent.size(), 1) << Dump(sent);
        return sent.value(0);
    };
    const QString v1 = exportAs(u"v1"_s);
    const QByteArray applied = ReadFile(inbox + v1);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    const QString v2 = exportAs(u"v2"_s);
    const QByteArray held = ReadFile(inbox + v2);
    ASSERT_TRUE(QFile::remove(inbox + v2));
    const QString v3 = exportAs(u"v3"_s);
    fB->Run(tlttImport);
    ASSERT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v3"_s) << Dump(fB->Errors());
    fB->Db().Execute(u"UPDATE TAB_CAMBIOS SET NOME = 'mudado em B' WHERE ID = 1"_s);

    // Named as the sender names its exchanges ("<stamp>-N-LJ1-Envio_LJ1.7z"), stamped anew.
    const auto restamped = [](const QString &AName, const QString &AStamp) { return AStamp + AName.mid(18); };
    const auto after = [&](int ASeconds) {
        return QDateTime::fromString(v3.left(18), u"yyyyMMdd_HHmmsszzz"_s)
            .addSecs(ASeconds)
            .toString(u"yyyyMMdd_HHmmsszzz"_s);
    };
    const QString later = after(1);
    const QStringList copies{u"s11_copy.7z"_s, v1.chopped(3) + u" (1).7z"_s, restamped(v1, later),
                             restamped(v1, u"99991231_235959999"_s)};
    for (const QString &copy : copies)
        ASSERT_TRUE(WriteFile(inbox + copy, applied));
    const QStringList olders{restamped(v2, after(2)), restamped(v2, u"99991231_235959998"_s)};
    for (const QString &older : olders)
        ASSERT_TRUE(WriteFile(inbox + older, held));
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"mudado em B"_s)
        << Dump(fB->Errors());
    const QStringList events = fB->Events();
    for (const QString &copy : copies)
        EXPECT_EQ(Starting(events, u"A sincronização %1 já foi importada a "_s.arg(copy)).size(), 1) << Dump(events);
    // The first of the older ones is read, its row standing aside; the second is its copy.
    EXPECT_EQ(Starting(events, u"A sincronização %1 já foi importada a "_s.arg(olders[1])).size(), 1) << Dump(events);
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));

    exportAs(u"v4"_s);
    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_EQ(fB->Value(u"SELECT NOME FROM TAB_CAMBIOS WHERE ID = 1"_s).toString(), u"v4"_s);
}

INSTANTIATE_TEST_SUITE_P(Names, ExchangeRoadCopies,
                         ::testing::Values(TCopyCase{"SharedFolder", tltkNetwork, ""},
                                           TCopyCase{"SharedFolderWithAPassword", tltkNetwork, "s3nha"},
                                           TCopyCase{"Ftp", tltkFtp, ""},
                                           TCopyCase{"FtpWithAPassword", tltkFtp, "s3nha"}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

// Two archives that hold a file of one name: each is read from its own folder, both import.
TEST_F(ExchangeRoad, TwoArchivesHoldingAFileOfOneNameBothImport)
{
    MakeSites(SharedFolder());
    fA->Task().SetZipActive(false);
    QTemporaryDir source;
    QStringList archives;
    for (int id = 1; id <= 2; ++id) {
        ExportRow(id, u"C%1"_s.arg(id));
        const QStringList sent = Inbox(u"LJ2"_s, u"*.xsv"_s);
        ASSERT_EQ(sent.size(), 1);
        const QString bare = InboxFile(sent[0]);
        QDir().mkpath(source.filePath(QString::number(id)));
        const QString same = source.filePath(u"%1/same.xsv"_s.arg(id));
        ASSERT_TRUE(QFile::rename(bare, same));
        archives << u"20240105_09000000%1-0-LJ1-Envio_LJ1.7z"_s.arg(id);
        ASSERT_NO_FATAL_FAILURE(PackIntoInbox(archives.last(), {same}));
    }
    fB->Run(tlttImport);
    EXPECT_TRUE(fB->Errors().isEmpty()) << Dump(fB->Errors());
    EXPECT_EQ(Ids(*fB), u"1,2"_s);
    EXPECT_EQ(Starting(fB->Events(), u"Eliminado o ficheiro: "_s).size(), 2) << Dump(fB->Events());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty());
}

} // namespace
