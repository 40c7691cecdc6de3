// vCard import and export of customer rows, with files in the shapes that phones, desktop and
// web mail, office suites and newer address books export.

#include "tests/foundation/datamodule/DataModuleTestSupport.h"

#include "foundation/db/MyDBUtils.h"
#include "foundation/vcard/vCard.h"
#include "tests/common/ErpDatabase.h"

#include <map>

using dmtest::TDataModuleTest;

namespace {

// Imports vCard files into the CLIENTES table, saves a row back as a vCard, and compares the
// result column by column. The fixture opens the data module's WorkDatabase on its own ERP
// database and hands the loader an open dataset that names its update table. The file name has to
// be queued in fDialogs before an import or a save, because the data module asks for it through a
// dialog. Results are read through connections other than the module's, so a row left uncommitted
// would be missing from them. This list drives both the reading and the comparison: a column
// absent from it is neither read nor checked.
const QStringList kColumns{QStringLiteral("NOME"),      QStringLiteral("CONTACTO"),   QStringLiteral("MORADA"),
                           QStringLiteral("CODPOSTAL"), QStringLiteral("LOCALIDADE"), QStringLiteral("DISTRITO"),
                           QStringLiteral("PAIS"),      QStringLiteral("EMAIL"),      QStringLiteral("WEB"),
                           QStringLiteral("TELEFONE1"), QStringLiteral("TELEFONE2"),  QStringLiteral("TELEFONE3"),
                           QStringLiteral("TELEFONE4"), QStringLiteral("TELEFONE5"),  QStringLiteral("OBS")};

using TRow = std::map<QString, QString>; // column -> value; NULL columns are left out

class VCardTest : public TDataModuleTest
{
protected:
    // The base set-up has to run first, since the rest works on fDM. Three things then point at
    // the same database file: fDb for the tests' own statements, WorkDatabase for the module, and
    // fCustomers, the dataset passed to the import and the export. The dataset is opened here
    // while the table still holds whatever fErp starts with, so a test that changes rows through
    // fDb calls FullRefresh before it uses fCustomers.
    void SetUp() override
    {
        TDataModuleTest::SetUp();
        fDb.reset(tltest::ConnectErpDatabase(fErp.path()));
        fDM->WorkDatabase->SetDBName(fErp.path());
        fDM->WorkDatabase->Open();
        fCustomers.reset(CreateFIBDataSet(fDM->WorkDatabase, nullptr, nullptr));
        fCustomers->SetSelectSQL(QStringLiteral("SELECT * FROM CLIENTES ORDER BY ID"));
        // The import writes to the table named here. With the name cleared it returns before it
        // asks for a file, which NothingHappensWithoutAFileOrAnUpdateTable relies on.
        fCustomers->AutoUpdateOptions().UpdateTableName = QStringLiteral("CLIENTES");
        fCustomers->Open();
    }
    // Queues the fixture's path as the answer to the file dialog, then runs the loader, which asks
    // for that file. The order matters: without a queued answer the loader takes the dialog as
    // cancelled and writes nothing.
    TVCardImportResult Import(const QString &AFixture)
    {
        fDialogs.AnswerFileName(dmtest::FixturePath(QStringLiteral("vcard/") + AFixture));
        return fDM->LoadEntidadeFromVCard(fCustomers.get());
    }
    // The stored rows, read through a connection of their own, by name.
    std::map<QString, TRow> StoredRows()
    {
        std::unique_ptr<TpFIBDatabase> db(tltest::ConnectErpDatabase(fErp.path()));
        std::unique_ptr<TpFIBTransaction> tr(CreateFIBReadTransaction(db.get(), TACommit));
        std::unique_ptr<TpFIBDataSet> ds(CreateFIBDataSet(db.get(), tr.get(), tr.get()));
        ds->SetSelectSQL(QStringLiteral("SELECT * FROM CLIENTES"));
        ds->Open();
        std::map<QString, TRow> rows;
        // A NULL column gets no entry in the row, while a column holding an empty text gets an
        // entry with an empty value. ExpectRow depends on that difference to tell a column that
        // was written empty from one that was not written.
        for (; !ds->Eof(); ds->Next()) {
            TRow row;
            for (const QString &column : kColumns)
                if (!ds->FieldByName(column)->IsNull())
                    row[column] = ds->FieldByName(column)->AsString();
            rows[ds->FieldByName(QStringLiteral("NOME"))->AsString()] = row;
        }
        return rows;
    }
    // Counts in SQL through fDb, so rows sharing a name are each counted, unlike in the map of
    // StoredRows.
    int StoredCount() { return fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM CLIENTES")).toInt(); }

    // Members are destroyed in reverse order: the dataset goes first, then the fDb connection, and
    // the holder of the database file last. Moving fErp below the other two would remove the
    // file's holder while they still exist.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
    std::unique_ptr<TpFIBDataSet> fCustomers;
};

// Every column of a stored row, as the contact had it. Empty texts stand for columns written
// empty.
void ExpectRow(const std::map<QString, TRow> &ARows, const QString &AName, const TRow &AExpected)
{
    // The assertion returns from ExpectRow alone. When a row is missing, the calling test goes on
    // and still checks its other rows.
    const auto found = ARows.find(AName);
    ASSERT_NE(found, ARows.end()) << "no row " << AName.toStdString();
    // The loop runs over kColumns and not over the expected entries, so a column left out of
    // AExpected is required to be NULL. An expected entry whose key is not in kColumns would go
    // unnoticed.
    for (const QString &column : kColumns) {
        const auto want = AExpected.find(column);
        const auto got = found->second.find(column);
        // The marker makes NULL and empty compare as different texts. If WEB is expected as
        // QString() and the stored column is NULL, the comparison is "" against "(null)" and
        // fails; if both sides lack the column, both become "(null)" and it passes.
        const QString wantText = want == AExpected.end() ? QStringLiteral("(null)") : want->second;
        const QString gotText = got == found->second.end() ? QStringLiteral("(null)") : got->second;
        EXPECT_EQ(gotText, wantText) << AName.toStdString() << " " << column.toStdString();
    }
}

// Three cards in one file cover a full contact, one with more numbers than columns and one without
// a formatted name. The rows also fix which columns stay NULL: Marta Sousa has no address entries,
// so MORADA to PAIS must be NULL, while CONTACTO, WEB and OBS must be present and empty. Unused
// phone columns stay NULL too, such as TELEFONE3 to TELEFONE5 of João Conceição.
TEST_F(VCardTest, PhoneExportWithQuotedPrintableUtf8Names)
{
    const TVCardImportResult result = Import(QStringLiteral("phone-21.vcf"));
    EXPECT_EQ(result.Written, 3);
    EXPECT_TRUE(result.Errors.isEmpty()) << result.Errors.join(QLatin1Char('\n')).toStdString();
    const auto rows = StoredRows();
    ExpectRow(rows, QStringLiteral("João Conceição"),
              {{QStringLiteral("NOME"), QStringLiteral("João Conceição")},
               {QStringLiteral("CONTACTO"), QStringLiteral("Padaria São João")},
               {QStringLiteral("MORADA"), QStringLiteral("Rua de Santo António 25")},
               {QStringLiteral("CODPOSTAL"), QStringLiteral("4700-001")},
               {QStringLiteral("LOCALIDADE"), QStringLiteral("Braga")},
               {QStringLiteral("DISTRITO"), QStringLiteral("Braga")},
               {QStringLiteral("PAIS"), QStringLiteral("Portugal")},
               {QStringLiteral("EMAIL"), QStringLiteral("joao.conceicao@example.pt")},
               {QStringLiteral("WEB"), QStringLiteral("https://padaria.example.pt")},
               {QStringLiteral("TELEFONE1"), QStringLiteral("+351 912 345 678")},
               {QStringLiteral("TELEFONE2"), QStringLiteral("+351 253 000 111")},
               {QStringLiteral("OBS"), QStringLiteral("Cliente desde 2019.\r\nLigar de manhã, antes das 11h.")}});
    // Seven numbers fill the five phone columns; an empty address adds no separator.
    ExpectRow(rows, QStringLiteral("Marta Sousa"),
              {{QStringLiteral("NOME"), QStringLiteral("Marta Sousa")},
               {QStringLiteral("CONTACTO"), QString()},
               {QStringLiteral("EMAIL"), QStringLiteral("marta.sousa@example.com")},
               {QStringLiteral("WEB"), QString()},
               {QStringLiteral("TELEFONE1"), QStringLiteral("911 000 001")},
               {QStringLiteral("TELEFONE2"), QStringLiteral("911 000 002")},
               {QStringLiteral("TELEFONE3"), QStringLiteral("222 000 003")},
               {QStringLiteral("TELEFONE4"), QStringLiteral("222 000 004")},
               {QStringLiteral("TELEFONE5"), QStringLiteral("222 000 005")},
               {QStringLiteral("OBS"), QString()}});
    // A card without a formatted name is named from its structured name.
    ExpectRow(rows, QStringLiteral("Luís Gonçalves"),
              {{QStringLiteral("NOME"), QStringLiteral("Luís Gonçalves")},
               {QStringLiteral("CONTACTO"), QString()},
               {QStringLiteral("EMAIL"), QString()},
               {QStringLiteral("WEB"), QString()},
               {QStringLiteral("TELEFONE1"), QStringLiteral("933 111 222")},
               {QStringLiteral("OBS"), QString()}});
}

// Several addresses of one contact end up in the single EMAIL column, joined with "; " in the
// order expected here. Commas inside a company, street or note must arrive as plain text, and a
// note of two lines is stored with CR LF between them.
TEST_F(VCardTest, DesktopAndWebMailExportWithGroupsAndEscapes)
{
    const TVCardImportResult result = Import(QStringLiteral("mail-30.vcf"));
    EXPECT_EQ(result.Written, 2);
    const auto rows = StoredRows();
    ExpectRow(rows, QStringLiteral("Rui Pedro Lopes"),
              {{QStringLiteral("NOME"), QStringLiteral("Rui Pedro Lopes")},
               {QStringLiteral("CONTACTO"), QStringLiteral("Lopes, Irmãos & C.ª, Lda.")},
               {QStringLiteral("MORADA"), QStringLiteral("Avenida da Boavista 1234, Edifício B")},
               {QStringLiteral("CODPOSTAL"), QStringLiteral("4100-111")},
               {QStringLiteral("LOCALIDADE"), QStringLiteral("Porto")},
               {QStringLiteral("DISTRITO"), QStringLiteral("Porto")},
               {QStringLiteral("PAIS"), QStringLiteral("Portugal")},
               {QStringLiteral("EMAIL"), QStringLiteral("rui.lopes@example.pt; rui@example.net")},
               {QStringLiteral("WEB"), QStringLiteral("https://www.lopes.example.pt/")},
               {QStringLiteral("TELEFONE1"), QStringLiteral("+351 913 000 222")},
               {QStringLiteral("TELEFONE2"), QStringLiteral("+351 220 000 333")},
               {QStringLiteral("OBS"), QStringLiteral("Reunião mensal na primeira segunda-feira.\r\n"
                                                      "Ligar antes das 10h, depois das 14h.")}});
    ExpectRow(rows, QStringLiteral("Ana Rita Ferreira"),
              {{QStringLiteral("NOME"), QStringLiteral("Ana Rita Ferreira")},
               {QStringLiteral("CONTACTO"), QStringLiteral("Ferreira & Associados")},
               {QStringLiteral("MORADA"), QStringLiteral("Rua do Ouro 25")},
               {QStringLiteral("CODPOSTAL"), QStringLiteral("1100-060")},
               {QStringLiteral("LOCALIDADE"), QStringLiteral("Lisboa")},
               {QStringLiteral("DISTRITO"), QStringLiteral("Lisboa")},
               {QStringLiteral("PAIS"), QStringLiteral("Portugal")},
               {QStringLiteral("EMAIL"), QStringLiteral("ana.ferreira@example.com; a.ferreira@empresa.example.pt")},
               {QStringLiteral("WEB"), QString()},
               {QStringLiteral("TELEFONE1"), QStringLiteral("+351 934 567 890")},
               {QStringLiteral("OBS"), QStringLiteral("Prefere contacto por email, não por telefone.")}});
}

// Accented letters from a file that is not UTF-8 must reach the table as the same characters.
// DISTRITO of the first contact is expected empty and not NULL: once a contact has an address, a
// part it lacks is written as an empty text. The second contact has no phone entries, so all five
// phone columns must be NULL.
TEST_F(VCardTest, OfficeSuiteExportInWindows1252)
{
    const TVCardImportResult result = Import(QStringLiteral("office-21.vcf"));
    EXPECT_EQ(result.Written, 2);
    const auto rows = StoredRows();
    ExpectRow(
        rows, QStringLiteral("Helena Simões"),
        {{QStringLiteral("NOME"), QStringLiteral("Helena Simões")},
         {QStringLiteral("CONTACTO"), QStringLiteral("Simões & Filhos, S.A.")},
         {QStringLiteral("MORADA"), QStringLiteral("Praça do Comércio, 10")},
         {QStringLiteral("CODPOSTAL"), QStringLiteral("1100-148")},
         {QStringLiteral("LOCALIDADE"), QStringLiteral("Lisboa")},
         {QStringLiteral("DISTRITO"), QString()},
         {QStringLiteral("PAIS"), QStringLiteral("Portugal")},
         {QStringLiteral("EMAIL"), QStringLiteral("helena.simoes@simoes.example.pt")},
         {QStringLiteral("WEB"), QStringLiteral("http://www.simoes.example.pt")},
         {QStringLiteral("TELEFONE1"), QStringLiteral("+351 21 000 4567")},
         {QStringLiteral("TELEFONE2"), QStringLiteral("+351 96 000 1234")},
         {QStringLiteral("OBS"), QStringLiteral("Contacto principal para faturação.\r\nEnviar extratos ao mês.")}});
    // A street typed on two lines keeps them.
    ExpectRow(rows, QStringLiteral("Jorge Matos"),
              {{QStringLiteral("NOME"), QStringLiteral("Jorge Matos")},
               {QStringLiteral("CONTACTO"), QString()},
               {QStringLiteral("MORADA"), QStringLiteral("Rua Direita, 5\r\n2.º Esq.")},
               {QStringLiteral("CODPOSTAL"), QStringLiteral("3500-116")},
               {QStringLiteral("LOCALIDADE"), QStringLiteral("Viseu")},
               {QStringLiteral("DISTRITO"), QStringLiteral("Viseu")},
               {QStringLiteral("PAIS"), QStringLiteral("Portugal")},
               {QStringLiteral("EMAIL"), QStringLiteral("jorge.matos@example.pt")},
               {QStringLiteral("WEB"), QString()},
               {QStringLiteral("OBS"), QString()}});
}

// The numbers are stored with their hyphens and with no URI scheme in front, so "+351-917-000-555"
// goes into TELEFONE1 exactly in that form.
TEST_F(VCardTest, Version4WithTelephoneUris)
{
    EXPECT_EQ(Import(QStringLiteral("contacts-40.vcf")).Written, 1);
    ExpectRow(StoredRows(), QStringLiteral("Tiago Martins"),
              {{QStringLiteral("NOME"), QStringLiteral("Tiago Martins")},
               {QStringLiteral("CONTACTO"), QStringLiteral("Martins Informática")},
               {QStringLiteral("MORADA"), QStringLiteral("Rua da Sofia 100")},
               {QStringLiteral("CODPOSTAL"), QStringLiteral("3000-389")},
               {QStringLiteral("LOCALIDADE"), QStringLiteral("Coimbra")},
               {QStringLiteral("DISTRITO"), QStringLiteral("Coimbra")},
               {QStringLiteral("PAIS"), QStringLiteral("Portugal")},
               {QStringLiteral("EMAIL"), QStringLiteral("tiago@martins.example.pt")},
               {QStringLiteral("WEB"), QStringLiteral("https://martins.example.pt")},
               {QStringLiteral("TELEFONE1"), QStringLiteral("+351-917-000-555")},
               {QStringLiteral("TELEFONE2"), QStringLiteral("+351-239-000-666")},
               {QStringLiteral("OBS"), QStringLiteral("Assistência técnica às segundas.")}});
}

// Looks at two columns, not at the whole row. The break inside the street is expected as a bare
// line feed here, unlike the CR LF of the two-line street in OfficeSuiteExportInWindows1252, so
// the comparison must not normalise line ends.
TEST_F(VCardTest, WebMailEscapesInTheStreetAndTheWebSite)
{
    EXPECT_EQ(Import(QStringLiteral("webmail-30-escapes.vcf")).Written, 1);
    const auto rows = StoredRows();
    // The row has to be known to exist before it is fetched, because at() throws on a missing key.
    // The same holds for the two columns below: a NULL one has no entry and would end the test
    // with an exception.
    ASSERT_EQ(rows.count(QStringLiteral("Carla Pinto")), 1u);
    const TRow &row = rows.at(QStringLiteral("Carla Pinto"));
    EXPECT_EQ(row.at(QStringLiteral("MORADA")), QStringLiteral("Rua do Ouro, 25\n3.º Dto"));
    EXPECT_EQ(row.at(QStringLiteral("WEB")), QStringLiteral("http://www.pinto.example.pt"));
}

// The contact whose name has a character the connection cannot carry is not written (no "?"
// in its place); the next one is.
TEST_F(VCardTest, ANameTheConnectionCannotCarryIsRefusedNotMangled)
{
    // The refused contact is reported by its position in the file, counted from 1, and does not
    // stop the import. One contact is written and one error is listed, so the counts cover both
    // cards.
    const TVCardImportResult result = Import(QStringLiteral("phone-21-emoji.vcf"));
    EXPECT_EQ(result.Written, 1);
    ASSERT_EQ(result.Errors.size(), 1);
    EXPECT_TRUE(result.Errors[0].startsWith(QStringLiteral("Contacto 1")));
    // Searches the names for a question mark, the character a lossy conversion would put in place
    // of the one that cannot be carried. The count of one below shows that the refused contact
    // left no row of another kind either.
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM CLIENTES WHERE NOME CONTAINING '?'")).toInt(), 0);
    EXPECT_EQ(StoredCount(), 1);
}

// The stored name is in capitals and the card's is in mixed case, so the match must ignore case,
// accented letters included. The identifier is read while the table holds this single row, and it
// later proves that the same row was changed. Three contacts over one existing row must give three
// rows: one updated and two added. A failed match would give four.
TEST_F(VCardTest, AContactWhoseNameMatchesARowUpdatesIt)
{
    fDb->Execute(
        QStringLiteral("INSERT INTO CLIENTES (NOME, TELEFONE5, OBS) VALUES ('JOÃO CONCEIÇÃO', '999', 'antes')"));
    const qint64 id = fDb->QueryValue(QStringLiteral("SELECT ID FROM CLIENTES")).toLongLong();
    // The row was inserted through fDb after fCustomers had been opened, so the dataset has to be
    // read again before the import works with it.
    fCustomers->FullRefresh();
    EXPECT_EQ(Import(QStringLiteral("phone-21.vcf")).Written, 3);
    EXPECT_EQ(StoredCount(), 3);
    // NOME takes the spelling of the card, so an update rewrites the very column that was used for
    // the match.
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT NOME FROM CLIENTES WHERE ID = %1").arg(id)).toString(),
              QStringLiteral("João Conceição"));
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT TELEFONE5 FROM CLIENTES WHERE ID = %1").arg(id)).toString(),
              QStringLiteral("999"))
        << "columns the contact does not fill are kept";

    // A second import of the same file adds nothing.
    EXPECT_EQ(Import(QStringLiteral("phone-21.vcf")).Written, 3);
    EXPECT_EQ(StoredCount(), 3);
}

// The file is built in the test so that the first card has a street of 101 characters, which the
// import must refuse, and the second has the short "Rua 1". The street is the third part of ADR,
// followed by the city, the region, the postal code and the country, hence the two leading
// semicolons. The file name contains a blank.
TEST_F(VCardTest, AContactThatDoesNotFitIsSkippedAndTheOthersAreWritten)
{
    const QString file = fProg.filePath(QStringLiteral("longa morada.vcf"));
    ASSERT_TRUE(tltest::WriteFileBytes(
        file, (QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Morada Longa\r\nADR:;;%1;Faro;;8000-001;Portugal\r\n"
                              "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Morada Curta\r\nADR:;;Rua 1;Faro;;;\r\n"
                              "END:VCARD\r\n")
                   .arg(QString(101, QLatin1Char('x'))))
                  .toUtf8()));
    fDialogs.AnswerFileName(file);
    const TVCardImportResult result = fDM->LoadEntidadeFromVCard(fCustomers.get());
    EXPECT_EQ(result.Written, 1);
    ASSERT_EQ(result.Errors.size(), 1);
    // The error gives the position and, in brackets, the name of the contact, so the operator can
    // find it in the file.
    EXPECT_TRUE(result.Errors[0].startsWith(QStringLiteral("Contacto 1 (Morada Longa)")))
        << result.Errors[0].toStdString();
    // The refused record must not leave the dataset in insert or edit state. The second contact is
    // written through the same dataset, and the caller goes on using it afterwards.
    EXPECT_EQ(fCustomers->State(), dsBrowse);
    const auto rows = StoredRows();
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.count(QStringLiteral("Morada Curta")), 1u);
}

// The two reasons to do nothing are told apart by the dialogs asked. With no answer queued, the
// file dialog appears once and counts as cancelled. With no update table, the loader gives up
// before the dialog, so the count stays at 1.
TEST_F(VCardTest, NothingHappensWithoutAFileOrAnUpdateTable)
{
    EXPECT_EQ(fDM->LoadEntidadeFromVCard(fCustomers.get()).Written, 0) << "the operator cancelled";
    ASSERT_EQ(fDialogs.Asked().size(), 1);
    EXPECT_EQ(fDialogs.Asked()[0].Caption, QStringLiteral("Abrir ficheiro vCard"));
    EXPECT_EQ(fDialogs.Asked()[0].Text, QStringLiteral("Ficheiros vCard (*.vcf)|*.vcf"));

    fCustomers->AutoUpdateOptions().UpdateTableName.clear();
    EXPECT_EQ(fDM->LoadEntidadeFromVCard(fCustomers.get()).Written, 0);
    EXPECT_EQ(fDialogs.Asked().size(), 1) << "no file is asked for";
    EXPECT_EQ(StoredCount(), 0);
}

// Saves a row, checks the raw text, reads the card with TvCard directly, and then imports it into
// an emptied table. Reading it in two ways keeps an error that the module makes both on writing
// and on reading from cancelling itself out. The values contain commas, semicolons, an ampersand,
// an equals sign and line breaks, which must survive the escaping of the format.
TEST_F(VCardTest, ARowIsSavedAsAContactThatReadsBackTheSame)
{
    // ASCII_CHAR(13) and ASCII_CHAR(10) put real line breaks into MORADA and OBS. TELEFONE2 is an
    // empty text between two filled numbers, and TELEFONE4 is filled although the export leaves it
    // out.
    fDb->Execute(QStringLiteral(
        "INSERT INTO CLIENTES (NOME, CONTACTO, MORADA, CODPOSTAL, LOCALIDADE, DISTRITO, PAIS, EMAIL, WEB, "
        "TELEFONE1, TELEFONE2, TELEFONE3, TELEFONE4, OBS) VALUES ('Conceição & Filhos, Lda.', 'Ana; Rui', "
        "'Rua Direita, 5' || ASCII_CHAR(13) || ASCII_CHAR(10) || '2.º Esq.', '3500-116', 'Viseu', 'Viseu', 'Portugal', "
        "'geral@cf.example.pt; vendas@cf.example.pt', 'https://cf.example.pt/loja?id=7&v=2', '232 000 001', '', '960 "
        "000 003', "
        "'960 000 004', 'Linha um' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'Linha dois; com ponto e vírgula')"));
    fCustomers->FullRefresh();
    fCustomers->First();
    const QString file = fProg.filePath(QStringLiteral("Exportação v2.vcf"));
    fDialogs.AnswerFileName(file);
    ASSERT_TRUE(fDM->SaveEntidadeToVCard(fCustomers.get()));
    EXPECT_EQ(fDialogs.Asked().last().Caption, QStringLiteral("Guardar ficheiros vCard"));

    const QString text = QString::fromUtf8(tltest::ReadFileBytes(file));
    // The leading line feed in the searched texts ties them to the start of a line, so the same
    // letters inside a value are not counted. TELEFONE1 to TELEFONE3 give three TEL lines, and the
    // two addresses in EMAIL give two.
    EXPECT_TRUE(text.startsWith(QStringLiteral("BEGIN:VCARD"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nVERSION:3.0"))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("\nTEL")), 3) << "three phone lines, the empty one too";
    EXPECT_EQ(text.count(QStringLiteral("\nEMAIL")), 2) << "one line per address";

    TvCard card;
    card.LoadFromFile(file);
    ASSERT_EQ(card.vContacts().Count(), 1);
    const TvContact &c = *card.vContacts().GetvContact(0);
    EXPECT_EQ(c.FullName(), QStringLiteral("Conceição & Filhos, Lda."));
    // A semicolon in CONTACTO is part of the text and must come back as one company, whereas the
    // one in EMAIL separates two addresses.
    EXPECT_EQ(c.Company(), QStringLiteral("Ana; Rui"));
    ASSERT_EQ(c.Addresses().Count(), 1);
    EXPECT_EQ(c.Addresses().GetItem(0)->Street(), QStringLiteral("Rua Direita, 5\r\n2.º Esq."));
    EXPECT_EQ(c.Addresses().GetItem(0)->PostCode(), QStringLiteral("3500-116"));
    EXPECT_EQ(c.Addresses().GetItem(0)->City(), QStringLiteral("Viseu"));
    EXPECT_EQ(c.Addresses().GetItem(0)->Region(), QStringLiteral("Viseu"));
    EXPECT_EQ(c.Addresses().GetItem(0)->Country(), QStringLiteral("Portugal"));
    ASSERT_EQ(c.Emails().Count(), 2);
    EXPECT_EQ(c.Emails().GetEmail(0)->EmailAddress(), QStringLiteral("geral@cf.example.pt"));
    EXPECT_EQ(c.Emails().GetEmail(1)->EmailAddress(), QStringLiteral("vendas@cf.example.pt"));
    EXPECT_EQ(c.WebsiteURL(), QStringLiteral("https://cf.example.pt/loja?id=7&v=2"));
    ASSERT_EQ(c.PhoneNumbers().Count(), 3);
    EXPECT_EQ(c.PhoneNumbers().GetItem(0)->PhoneNumber(), QStringLiteral("232 000 001"));
    // Index 2 holds the third number because the empty TELEFONE2 keeps its place at index 1 in the
    // card.
    EXPECT_EQ(c.PhoneNumbers().GetItem(2)->PhoneNumber(), QStringLiteral("960 000 003"));
    EXPECT_EQ(c.Note(), (QStringList{QStringLiteral("Linha um"), QStringLiteral("Linha dois; com ponto e vírgula")}));

    // Imported again into an empty table, the row comes back as it was (but TELEFONE4, which
    // the card does not carry).
    fDb->Execute(QStringLiteral("DELETE FROM CLIENTES"));
    // The rows were deleted through fDb, so the dataset has to drop the old row before the import.
    // Otherwise it would still show a contact with this name.
    fCustomers->FullRefresh();
    fDialogs.AnswerFileName(file);
    EXPECT_EQ(fDM->LoadEntidadeFromVCard(fCustomers.get()).Written, 1);
    // The import passes over the empty number, so "960 000 003" moves from TELEFONE3 to TELEFONE2,
    // and TELEFONE3 to TELEFONE5 are expected to be NULL.
    ExpectRow(StoredRows(), QStringLiteral("Conceição & Filhos, Lda."),
              {{QStringLiteral("NOME"), QStringLiteral("Conceição & Filhos, Lda.")},
               {QStringLiteral("CONTACTO"), QStringLiteral("Ana; Rui")},
               {QStringLiteral("MORADA"), QStringLiteral("Rua Direita, 5\r\n2.º Esq.")},
               {QStringLiteral("CODPOSTAL"), QStringLiteral("3500-116")},
               {QStringLiteral("LOCALIDADE"), QStringLiteral("Viseu")},
               {QStringLiteral("DISTRITO"), QStringLiteral("Viseu")},
               {QStringLiteral("PAIS"), QStringLiteral("Portugal")},
               {QStringLiteral("EMAIL"), QStringLiteral("geral@cf.example.pt; vendas@cf.example.pt")},
               {QStringLiteral("WEB"), QStringLiteral("https://cf.example.pt/loja?id=7&v=2")},
               {QStringLiteral("TELEFONE1"), QStringLiteral("232 000 001")},
               {QStringLiteral("TELEFONE2"), QStringLiteral("960 000 003")},
               {QStringLiteral("OBS"), QStringLiteral("Linha um\r\nLinha dois; com ponto e vírgula")}});
}

// A row is present and current, so the false result comes from the dialog without an answer and
// not from an empty dataset.
TEST_F(VCardTest, SavingIsCancelledWithoutAFileName)
{
    fDb->Execute(QStringLiteral("INSERT INTO CLIENTES (NOME) VALUES ('X')"));
    fCustomers->FullRefresh();
    fCustomers->First();
    EXPECT_FALSE(fDM->SaveEntidadeToVCard(fCustomers.get()));
}

} // namespace
