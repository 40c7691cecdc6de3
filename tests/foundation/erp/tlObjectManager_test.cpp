/*
 * Checks the object manager and the entity mappings against a Firebird test database. A
 * parameterised suite takes the classes of both mapping units, compares their columns with the
 * system tables, then saves a filled row through one manager and loads it through another. A
 * fixture on TAB_IVAS covers identity, change tracking, transactions, error kinds and criteria; it
 * logs updates with a trigger and reads the table by plain queries, past the manager. The test
 * database object is declared before its connection, so the connection is destroyed first.
 */
#include "platform/orm/tlObjectManager.h"
#include "foundation/erp/uArtigos.h"
#include "foundation/erp/uTabelas.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/firebird/pFIBQuery.h"
#include "tests/common/ErpDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// Test names and failure lines show the class, not the pointer.
void PrintTo(const TEntityClass *AClass, std::ostream *AOut)
{
    *AOut << AClass->ClassName.toStdString();
}

namespace {

// Each call opens a separate connection owned by the caller, so a test can also act as a second
// user of the same database. Name and parameters are set before Open. The ISO8859_1 character set
// covers the accented letters used in the test texts.
std::unique_ptr<TpFIBDatabase> OpenErp(const QString &APath)
{
    auto db = std::make_unique<TpFIBDatabase>();
    db->SetDBName(APath);
    db->DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA")};
    db->Open();
    return db;
}

// The parameter list of the EntityTable suite; a class has to be in one of these two lists to be
// tested there.
QList<const TEntityClass *> AllClasses()
{
    return TabelasEntityClasses() + ArtigosEntityClasses();
}

// A text of exactly ASize characters, Latin-1 letters included.
QString TextOfSize(int ASize, int ASeed)
{
    // With seed 3 the pattern is "Ção3é", five characters, so a size of 7 gives "Ção3éÇã". A size
    // of 0 gives an empty text.
    const QString pattern = QStringLiteral("Ção%1é").arg(ASeed);
    QString text;
    while (text.size() < ASize)
        text += pattern;
    return text.left(ASize);
}

// A value for every writable column of the entity: texts at their full length, numbers at
// their full scale, all 256 bytes in binary blobs.
void FillRow(TEntity &AEntity, int ASeed)
{
    const TEntityClass &info = AEntity.EntityClass();
    for (size_t i = 0; i < info.Columns.size(); ++i) {
        const TEntityColumn &column = info.Columns[i];
        if (!column.IsWritable())
            continue;
        // The column index shifts the seed, so two integer columns of one row hold different
        // values and a mix-up between them shows.
        const int n = ASeed + int(i);
        QVariant value;
        switch (column.Type) {
        case TColumnType::ctString: value = TextOfSize(column.Size, n); break;
        case TColumnType::ctInteger: value = 1000 + n; break;
        // Above 32 bits, so a value cut to an int on the way would be noticed.
        case TColumnType::ctLargeInt: value = (qint64(1) << 40) + n; break;
        case TColumnType::ctBoolean: value = n % 2 == 0; break;
        case TColumnType::ctFloat:
            // A fixed-decimal column gets 12 plus one unit of its last decimal, for example 12.01
            // at scale 2, so a lost digit shows. Other floats get a negative number whose
            // fraction, 1/16, is exact in binary: n = 3 gives -1237.0625.
            value = column.Precision > 0 ? 12.0 + 1.0 / std::pow(10.0, column.Scale) : -1234.0625 - n;
            break;
        // A leap day, with the milliseconds taken from n, so dropped fractions of a second are
        // noticed too.
        case TColumnType::ctDateTime: value = QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15, n % 1000)); break;
        // The remainder keeps the day between 1 and 28, so the date is valid for any seed that is
        // not negative.
        case TColumnType::ctDate: value = QDate(2023, 12, 1 + n % 28); break;
        case TColumnType::ctBlob:
            if (column.Name == u"PDF_PFX_FILE_DATA") {
                QByteArray bytes;
                // The zero byte is among them, so data treated as a zero-terminated text would
                // come back short.
                for (int b = 0; b < 256; ++b)
                    bytes.append(char(b));
                value = bytes;
            } else {
                // Bytes in Latin-1, not UTF-8, with a carriage return and line feed that must
                // survive the round trip.
                value = QByteArray("Linha 1\r\nLinha 2 \xE7\xE3o");
            }
            break;
        case TColumnType::ctGuid: value = QUuid::createUuid(); break;
        }
        // A fatal assertion leaves only this helper, not the test that called it, so the caller
        // checks HasFailure afterwards.
        ASSERT_TRUE(column.Write(AEntity, value)) << qPrintable(column.Name);
    }
}

void ExpectSameRow(const TEntity &AExpected, const TEntity &AActual)
{
    const TEntityClass &info = AExpected.EntityClass();
    for (const TEntityColumn &column : info.Columns) {
        const QVariant expected = column.Read(AExpected);
        const QVariant actual = column.Read(AActual);
        // Floats are compared with a tolerance only when both sides have a value. If either is
        // null, the pair goes on to SameValue, so null is not mistaken for 0.
        if (column.Type == TColumnType::ctFloat && expected.isValid() && actual.isValid()) {
            EXPECT_NEAR(actual.toDouble(), expected.toDouble(), 1e-9) << qPrintable(column.Name);
            continue;
        }
        EXPECT_TRUE(tlentity::SameValue(column.Type, expected, actual))
            << qPrintable(info.ClassName + u'.' + column.Name) << ": " << qPrintable(expected.toString()) << " / "
            << qPrintable(actual.toString());
    }
}

// ---------------------------------------------------------------------------------------------
// The stand-in database has every mapped column with the type the mapping declares.

class EntityTable : public testing::TestWithParam<const TEntityClass *>
{};

TEST_P(EntityTable, FixtureHasEveryColumnWithItsType)
{
    const TEntityClass &info = *GetParam();
    tltest::TErpDatabase erp;
    auto db = OpenErp(erp.path());
    TpFIBTransaction transaction;
    // The transaction needs its database before it can start, and the query below needs both.
    transaction.SetDefaultDatabase(db.get());
    transaction.StartTransaction();
    TpFIBQuery query;
    query.SetDatabase(db.get());
    query.SetTransaction(&transaction);
    // Firebird pads names in its system tables with blanks, hence the TRIM; without it the lookups
    // by column name would fail. COALESCE turns attributes that do not apply to a type into 0. For
    // NOT NULL, the column's own flag is taken before that of its domain.
    query.SetSQL(
        QStringLiteral("SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SUB_TYPE, 0), "
                       "COALESCE(F.RDB$FIELD_PRECISION, 0), COALESCE(F.RDB$FIELD_SCALE, 0), "
                       "COALESCE(F.RDB$CHARACTER_LENGTH, 0), COALESCE(F.RDB$CHARACTER_SET_ID, 0), "
                       "COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) "
                       "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                       "WHERE RF.RDB$RELATION_NAME = :T"));
    query.ParamByName(QStringLiteral("T"))->SetValue(info.TableName);
    query.ExecQuery();
    struct TDbColumn
    {
        int Type, SubType, Precision, Scale, Length, CharSet;
        bool NotNull;
    };
    QHash<QString, TDbColumn> columns;
    for (; !query.Eof(); query.Next())
        columns.insert(query.Fields()[0]->AsString(),
                       {query.Fields()[1]->AsInteger(), query.Fields()[2]->AsInteger(), query.Fields()[3]->AsInteger(),
                        query.Fields()[4]->AsInteger(), query.Fields()[5]->AsInteger(), query.Fields()[6]->AsInteger(),
                        query.Fields()[7]->AsInteger() != 0});
    query.Close();
    // An unknown table gives no rows rather than an error, so it is caught here.
    ASSERT_FALSE(columns.isEmpty()) << "no table " << qPrintable(info.TableName);

    for (const TEntityColumn &column : info.Columns) {
        SCOPED_TRACE(qPrintable(info.TableName + u'.' + column.Name));
        ASSERT_TRUE(columns.contains(column.Name));
        const TDbColumn c = columns.value(column.Name);
        // The numbers compared with c.Type are Firebird's own RDB$FIELD_TYPE codes, as the query
        // returns them.
        switch (column.Type) {
        case TColumnType::ctString:
            EXPECT_TRUE(c.Type == 37 || c.Type == 14);
            EXPECT_EQ(c.Length, column.Size);
            break;
        case TColumnType::ctInteger:
            EXPECT_EQ(c.Type, 8);
            EXPECT_EQ(c.Scale, 0);
            break;
        case TColumnType::ctLargeInt:
            EXPECT_EQ(c.Type, 16);
            EXPECT_EQ(c.Scale, 0);
            break;
        case TColumnType::ctBoolean: EXPECT_TRUE(c.Type == 7 || c.Type == 23); break;
        case TColumnType::ctFloat:
            // A precision above 0 marks a fixed-decimal column, which Firebird keeps as a scaled
            // integer. Its scale is stored as a negative number: two decimals are -2 in the system
            // table and 2 in the mapping, hence the minus sign below.
            if (column.Precision > 0) {
                EXPECT_TRUE(c.Type == 7 || c.Type == 8 || c.Type == 16);
                EXPECT_EQ(c.Precision, column.Precision);
                EXPECT_EQ(-c.Scale, column.Scale);
            } else {
                EXPECT_EQ(c.Type, 27);
            }
            break;
        case TColumnType::ctDateTime: EXPECT_EQ(c.Type, 35); break;
        case TColumnType::ctDate: EXPECT_EQ(c.Type, 12); break;
        case TColumnType::ctBlob: EXPECT_EQ(c.Type, 261); break;
        case TColumnType::ctGuid:
            EXPECT_EQ(c.Type, 14);
            EXPECT_EQ(c.Length, 16);
            EXPECT_EQ(c.CharSet, 1); // OCTETS
            break;
        }
        // Checked in one direction only: a NOT NULL column that the mapping does not call required
        // is accepted.
        if (column.Has(cfRequired) || column.IsKey()) {
            EXPECT_TRUE(c.NotNull);
        }
    }

    // The generator must exist under the mapped name; classes without a sequence skip this.
    if (!info.SequenceName.isEmpty()) {
        EXPECT_EQ(db->QueryValue(QStringLiteral("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = :G"),
                                 {info.SequenceName}, &transaction)
                      .toInt(),
                  1)
            << qPrintable(info.SequenceName);
    }
    transaction.Commit();
}

// Every entity class writes a full row of its table and reads it back unchanged; what the
// database fills comes back with the insert.
TEST_P(EntityTable, FullRowSavesAndLoads)
{
    const TEntityClass &info = *GetParam();
    tltest::TErpDatabase erp;
    auto db = OpenErp(erp.path());

    std::unique_ptr<TEntity> original = info.Create();
    FillRow(*original, 3);
    // Stops here if FillRow gave up half way, before an incomplete row is saved.
    ASSERT_FALSE(HasFailure());
    // Released from the unique_ptr because the writer takes charge of the object with Save. It
    // returns to the test with Evict.
    TEntity *saved = original.release();
    {
        TObjectManager writer(db.get());
        writer.Save(saved);
        EXPECT_TRUE(writer.IsAttached(saved));
        // FillRow left these columns alone, so a valid value can only have come from the database
        // during the insert.
        for (const TEntityColumn &column : info.Columns)
            if (!column.IsWritable()) {
                EXPECT_TRUE(column.Read(*saved).isValid()) << qPrintable(column.Name) << " not read back";
            }
        // Saved and unchanged: nothing more to write.
        const qint64 statements = writer.StatementCount();
        writer.Flush();
        EXPECT_EQ(writer.StatementCount(), statements);

        // A second manager has an empty identity map, so its Find must read the table instead of
        // handing back the saved object.
        TObjectManager reader(db.get());
        TEntity *loaded = reader.Find(info, saved->KeyValues());
        ASSERT_TRUE(loaded);
        EXPECT_NE(loaded, saved);
        ExpectSameRow(*saved, *loaded);
        // Takes the entity out of the writer before the writer is destroyed, so the delete below
        // is the only one.
        writer.Evict(saved);
    }
    delete saved;
}

// GoogleTest needs unique names of letters, digits and underscores within a suite; the class names
// serve as such.
INSTANTIATE_TEST_SUITE_P(AllEntities, EntityTable, testing::ValuesIn(AllClasses()),
                         [](const testing::TestParamInfo<const TEntityClass *> &AInfo) {
                             return AInfo.param->ClassName.toStdString();
                         });

// ---------------------------------------------------------------------------------------------
// Identity map, change tracking and writes, on VAT rates.

class ObjectManager : public testing::Test
{
protected:
    // Gives each test three rates: 1 and 2 active, 3 inactive. REGIAO is left null, which the
    // tests on failed writes and on criteria rely on.
    void SetUp() override
    {
        fDb = OpenErp(fErp.path());
        fDb->Execute(
            QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INACTIVO) VALUES (1, 'Normal', 23, 0)"));
        fDb->Execute(
            QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INACTIVO) VALUES (2, 'Intermédia', 13, 0)"));
        fDb->Execute(
            QStringLiteral("INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INACTIVO) VALUES (3, 'Reduzida', 6, 1)"));
        // Counts the UPDATEs that reach the table, as the change-tracking trigger would see them.
        fDb->Execute(QStringLiteral("CREATE TABLE TL_TEST_UPDATES (ID INTEGER)"));
        // The trigger fires for each updated row even when no value differs, so a needless UPDATE
        // is counted as well.
        fDb->Execute(QStringLiteral("CREATE TRIGGER TAB_IVAS_TL_TEST FOR TAB_IVAS AFTER UPDATE AS "
                                    "BEGIN INSERT INTO TL_TEST_UPDATES (ID) VALUES (NEW.ID); END"));
    }

    int UpdatesSeen() { return fDb->QueryValue(QStringLiteral("SELECT COUNT(*) FROM TL_TEST_UPDATES")).toInt(); }
    // Reads what the table holds, past the manager's objects and its statement count. The column
    // name is joined into the text because an identifier cannot be a parameter; the ID is bound. A
    // null comes back as an invalid QVariant.
    QVariant Stored(const QString &AColumn, int AId)
    {
        return fDb->QueryValue(QStringLiteral("SELECT ") + AColumn + QStringLiteral(" FROM TAB_IVAS WHERE ID = :ID"),
                               {AId});
    }

    // Declared before fDb, so the connection is destroyed before the database it uses.
    tltest::TErpDatabase fErp;
    std::unique_ptr<TpFIBDatabase> fDb;
};

TEST_F(ObjectManager, FindGivesOneObjectPerKeyAndAsksOnce)
{
    TObjectManager manager(fDb.get());
    TTAB_IVAS *first = manager.Find<TTAB_IVAS>(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->DESIGNACAO(), u"Normal"_qs);
    EXPECT_EQ(first->TAXA(), 23.0);
    EXPECT_EQ(first->INACTIVO(), false);
    // Taken after the first read, so the three lookups below, by number, by text and by list, must
    // be answered from memory.
    const qint64 statements = manager.StatementCount();
    EXPECT_EQ(manager.Find<TTAB_IVAS>(1), first);
    EXPECT_EQ(manager.Find<TTAB_IVAS>(u"1"_qs), first); // the key takes the member's type
    EXPECT_EQ(manager.Find<TTAB_IVAS>(QVariantList{1}), first);
    EXPECT_EQ(manager.StatementCount(), statements);

    // A listing hands out the managed object, with its unsaved change kept.
    first->SetDESIGNACAO(u"Alterada"_qs);
    // The listing reads all three rows, but row 1 is matched by key to the object already held.
    // Its stored name does not overwrite the unsaved one.
    const QList<TTAB_IVAS *> all = manager.List<TTAB_IVAS>(TCriteria().OrderBy(u"ID"_qs));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], first);
    EXPECT_EQ(first->DESIGNACAO(), u"Alterada"_qs);
    EXPECT_EQ(manager.Find<TTAB_IVAS>(2), all[1]);

    // A usable key without a row gives nullptr. A key that cannot be used throws: here a text that
    // is no number, a null, and two values for a single key column.
    EXPECT_EQ(manager.Find<TTAB_IVAS>(99), nullptr);
    EXPECT_THROW(manager.Find<TTAB_IVAS>(u"um"_qs), EObjectManagerError);
    EXPECT_THROW(manager.Find<TTAB_IVAS>(QVariant()), EObjectManagerError);
    EXPECT_THROW(manager.Find<TTAB_IVAS>(QVariantList{1, 2}), EObjectManagerError);

    // After Evict the next Find reads a new object.
    manager.Evict(first);
    TTAB_IVAS *again = manager.Find<TTAB_IVAS>(1);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->DESIGNACAO(), u"Normal"_qs);
    // Since Evict the manager no longer frees this object, so the test does; the manager still
    // owns the second one.
    delete first;
}

TEST_F(ObjectManager, UnchangedEntitySendsNoStatement)
{
    TObjectManager manager(fDb.get());
    TTAB_IVAS *iva = manager.Find<TTAB_IVAS>(1);
    ASSERT_TRUE(iva);
    const qint64 statements = manager.StatementCount();
    // Calling a setter does not in itself make a change: values are compared with those loaded,
    // and 23 equals the stored rate.
    iva->SetDESIGNACAO(u"Normal"_qs); // the same value again
    iva->SetTAXA(23);
    manager.SaveOrUpdate(iva);
    manager.Flush();
    manager.Flush(iva);
    EXPECT_TRUE(manager.ChangedColumns(iva).isEmpty());
    EXPECT_EQ(manager.StatementCount(), statements);
    EXPECT_EQ(UpdatesSeen(), 0);
}

TEST_F(ObjectManager, ChangedEntityWritesOnlyItsChangedColumns)
{
    TObjectManager manager(fDb.get());
    TTAB_IVAS *iva = manager.Find<TTAB_IVAS>(1);
    ASSERT_TRUE(iva);

    // Another connection changes another column meanwhile.
    auto other = OpenErp(fErp.path());
    // The manager's object still holds 'Normal'. An UPDATE of every column would put that old name
    // back, which the check on DESIGNACAO below would reveal.
    other->Execute(QStringLiteral("UPDATE TAB_IVAS SET DESIGNACAO = 'Taxa normal' WHERE ID = 1"));
    // The other connection's UPDATE fired the trigger too, so the count starts after it.
    const int updatesBefore = UpdatesSeen();

    iva->SetTAXA(22.5);
    iva->SetINACTIVO(true);
    // TAXA was set first but is listed second, so the order of this list is not that of the setter
    // calls.
    EXPECT_EQ(manager.ChangedColumns(iva), QStringList({u"INACTIVO"_qs, u"TAXA"_qs}));
    manager.Flush();
    EXPECT_EQ(UpdatesSeen(), updatesBefore + 1);
    EXPECT_TRUE(manager.ChangedColumns(iva).isEmpty());
    EXPECT_EQ(Stored(u"DESIGNACAO"_qs, 1).toString(), u"Taxa normal"_qs);
    EXPECT_DOUBLE_EQ(Stored(u"TAXA"_qs, 1).toDouble(), 22.5);
    EXPECT_EQ(Stored(u"INACTIVO"_qs, 1).toInt(), 1);

    // Flushed once, the next Flush has nothing to write.
    const qint64 statements = manager.StatementCount();
    manager.Flush();
    EXPECT_EQ(manager.StatementCount(), statements);

    // Refresh reads the other connection's change and drops local ones.
    iva->SetTAXA(1);
    // The local rate of 1 was never flushed, so the row still holds 22.5 and the entity returns to
    // it.
    manager.Refresh(iva);
    EXPECT_EQ(iva->DESIGNACAO(), u"Taxa normal"_qs);
    EXPECT_EQ(iva->TAXA(), 22.5);
    EXPECT_TRUE(manager.ChangedColumns(iva).isEmpty());

    // Null is a change like any other.
    iva->SetDESIGNACAO(std::nullopt);
    manager.Flush();
    EXPECT_FALSE(Stored(u"DESIGNACAO"_qs, 1).isValid());
}

TEST_F(ObjectManager, FailedWriteRollsBackAndKeepsTheChange)
{
    TObjectManager manager(fDb.get());
    TTAB_IVAS *iva = manager.Find<TTAB_IVAS>(1);
    TTAB_IVAS *second = manager.Find<TTAB_IVAS>(2);
    ASSERT_TRUE(iva && second);
    // A valid change, pending beside the one that will fail, to show that both share one
    // transaction.
    second->SetTAXA(12);
    iva->SetREGIAO(u"PT-CONTINENTE"_qs); // longer than the column's 5 characters
    EXPECT_THROW(manager.Flush(), EDatabaseError);
    // Neither write stands: the transaction was rolled back, and both stay pending.
    EXPECT_DOUBLE_EQ(Stored(u"TAXA"_qs, 2).toDouble(), 13);
    EXPECT_FALSE(Stored(u"REGIAO"_qs, 1).isValid());
    // The changes have to stay listed after the failure, or the next Flush would leave them out
    // without a word.
    EXPECT_EQ(manager.ChangedColumns(second), QStringList{u"TAXA"_qs});
    EXPECT_EQ(manager.ChangedColumns(iva), QStringList{u"REGIAO"_qs});

    iva->SetREGIAO(u"PT"_qs);
    // Only the region was corrected. The rate of 12 was not set again, yet it is written now
    // because it had stayed pending.
    manager.Flush();
    EXPECT_DOUBLE_EQ(Stored(u"TAXA"_qs, 2).toDouble(), 12);
    EXPECT_EQ(Stored(u"REGIAO"_qs, 1).toString(), u"PT"_qs);
}

TEST_F(ObjectManager, JoinsATransactionTheCallerStarted)
{
    TpFIBTransaction write;
    write.SetDefaultDatabase(fDb.get());
    // The manager is given the caller's transaction for its writes. Whether that is already active
    // decides who ends it.
    TObjectManager manager(fDb.get(), nullptr, &write);
    TTAB_IVAS *iva = manager.Find<TTAB_IVAS>(1);
    ASSERT_TRUE(iva);
    write.StartTransaction();
    iva->SetTAXA(21);
    manager.Flush();
    EXPECT_TRUE(write.Active()); // left to the caller
    // Undoes the flushed 21 in the table, which shows that Flush had not committed it.
    write.Rollback();
    EXPECT_DOUBLE_EQ(Stored(u"TAXA"_qs, 1).toDouble(), 23);

    // Idle, the manager's write runs in a transaction of its own, committed at once.
    iva->SetTAXA(20);
    // 20 differs both from the 21 flushed before and from the 23 in the table, so it is a change
    // whichever of the two the manager compares with.
    manager.Flush();
    EXPECT_FALSE(write.Active());
    EXPECT_DOUBLE_EQ(Stored(u"TAXA"_qs, 1).toDouble(), 20);
}

TEST_F(ObjectManager, RowGoneIsAnError)
{
    TObjectManager manager(fDb.get());
    TTAB_IVAS *iva = manager.Find<TTAB_IVAS>(3);
    ASSERT_TRUE(iva);
    // Deleted past the manager, which still holds the entity as attached.
    fDb->Execute(QStringLiteral("DELETE FROM TAB_IVAS WHERE ID = 3"));
    // The change is needed: for an unchanged entity Flush sends no statement and could not notice
    // that the row is gone.
    iva->SetTAXA(7);
    EXPECT_THROW(manager.Flush(), EObjectManagerError);
    EXPECT_THROW(manager.Refresh(iva), EObjectManagerError);
    // An object that no manager loaded or saved is refused by both calls.
    TTAB_IVAS detached;
    EXPECT_THROW(manager.Refresh(&detached), EObjectManagerError);
    EXPECT_THROW(manager.Flush(&detached), EObjectManagerError);
}

// The controllers answer a missing row with False and let every other fault of the manager
// through, so the two must never be mixed up.
TEST_F(ObjectManager, MissingRowsAreToldApartFromFaultsOfTheProgram)
{
    enum TKind { kNotFound, kProgramFault };
    // One fault to provoke: Run is given a fresh manager and has to throw, and Kind says which
    // handler must catch it.
    struct TCase
    {
        const char *Name;
        std::function<void(TObjectManager &)> Run;
        TKind Kind;
    };
    // Loads row 3, deletes it past the manager and then changes the entity, so that a Flush has an
    // UPDATE to send and finds no row for it.
    auto deletedAndChanged = [this](TObjectManager &AManager) {
        TTAB_IVAS *iva = AManager.Find<TTAB_IVAS>(3);
        fDb->Execute(QStringLiteral("DELETE FROM TAB_IVAS WHERE ID = 3"));
        iva->SetTAXA(7);
        return iva;
    };
    const TCase cases[] = {
        {"key of another type", [](TObjectManager &m) { m.Find<TTAB_IVAS>(u"um"_qs); }, kNotFound},
        {"flush of a deleted row",
         [&](TObjectManager &m) {
             deletedAndChanged(m);
             m.Flush();
         },
         kNotFound},
        {"refresh of a deleted row", [&](TObjectManager &m) { m.Refresh(deletedAndChanged(m)); }, kNotFound},
        {"null key", [](TObjectManager &m) { m.Find<TTAB_IVAS>(QVariant()); }, kProgramFault},
        {"key of two values for one column",
         [](TObjectManager &m) {
             m.Find<TTAB_IVAS>(QVariantList{1, 2});
         },
         kProgramFault},
        {"refresh of an entity not managed",
         [](TObjectManager &m) {
             TTAB_IVAS loose;
             m.Refresh(&loose);
         },
         kProgramFault},
        {"second object for a managed key",
         [](TObjectManager &m) {
             m.Find<TTAB_IVAS>(1);
             TTAB_IVAS twin;
             // With row 1 already loaded, this gives the twin a key that the manager holds for
             // another object.
             twin.SetID(1);
             m.SaveOrUpdate(&twin);
         },
         kProgramFault},
        {"listing by a column not mapped",
         [](TObjectManager &m) { m.List<TTAB_IVAS>(TCriteria().Add(u"NO_SUCH_COLUMN"_qs, 1)); }, kProgramFault},
    };
    for (const TCase &c : cases) {
        // Some cases delete row 3, so it is put back before each one. UPDATE OR INSERT works
        // whether or not the row is there.
        fDb->Execute(QStringLiteral("UPDATE OR INSERT INTO TAB_IVAS (ID, DESIGNACAO, TAXA, INACTIVO) "
                                    "VALUES (3, 'Reduzida', 6, 1) MATCHING (ID)"));
        // A new manager for each case, so that no entity or pending change carries over from the
        // one before.
        TObjectManager manager(fDb.get());
        // The handler for EObjectNotFound has to come first. A missing row can also be caught as
        // EObjectManagerError, as RowGoneIsAnError does, so in the other order the general handler
        // would take both kinds.
        try {
            c.Run(manager);
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EObjectNotFound &) {
            EXPECT_EQ(c.Kind, kNotFound) << c.Name;
        } catch (const EObjectManagerError &) {
            EXPECT_EQ(c.Kind, kProgramFault) << c.Name;
        }
    }
}

TEST_F(ObjectManager, ListsByCriteria)
{
    TObjectManager manager(fDb.get());
    auto ids = [](const QList<TTAB_IVAS *> &AList) {
        QList<int> result;
        for (const TTAB_IVAS *iva : AList)
            result.append(iva->ID());
        return result;
    };
    // The column name is accepted in lower case. Rows 1 and 2 are active, and sorting by rate from
    // high to low puts 23 before 13.
    EXPECT_EQ(ids(manager.List<TTAB_IVAS>(TCriteria().Add(u"inactivo"_qs, false).OrderBy(u"TAXA"_qs, true))),
              QList<int>({1, 2}));
    // A null value matches rows whose column is null, here all three. The free condition then
    // keeps the rates below 20, which are 13 and 6, so rows 2 and 3 remain.
    EXPECT_EQ(ids(manager.List<TTAB_IVAS>(TCriteria()
                                              .Add(u"REGIAO"_qs, QVariant())
                                              .Where(u"TAXA < :LIMITE"_qs, {{u"LIMITE"_qs, 20}})
                                              .OrderBy(u"ID"_qs))),
              QList<int>({2, 3}));
    EXPECT_EQ(ids(manager.List<TTAB_IVAS>(TCriteria().Add(u"DESIGNACAO"_qs, u"Intermédia"_qs))), QList<int>({2}));
    // The value is taken as plain text to compare with, quote included, so no row matches.
    EXPECT_TRUE(manager.List<TTAB_IVAS>(TCriteria().Add(u"DESIGNACAO"_qs, u"x' OR 1=1 --"_qs)).isEmpty());

    // Names outside the mapping never reach the database.
    const qint64 statements = manager.StatementCount();
    EXPECT_THROW(manager.List<TTAB_IVAS>(TCriteria().Add(u"ID = 1 OR 1"_qs, 1)), EObjectManagerError);
    EXPECT_THROW(manager.List<TTAB_IVAS>(TCriteria().OrderBy(u"ID; DROP TABLE TAB_IVAS"_qs)), EObjectManagerError);
    EXPECT_EQ(manager.StatementCount(), statements);
}

TEST_F(ObjectManager, InsertReadsGeneratedKeyBack)
{
    TObjectManager manager(fDb.get());
    // The next number drawn from the generator is 41, which the checks below expect as the key.
    fDb->Execute(QStringLiteral("SET GENERATOR GEN_TAB_IVAS_ID TO 40"));
    auto *iva = new TTAB_IVAS;
    iva->SetDESIGNACAO(u"Isenta"_qs);
    iva->SetTAXA(0);
    manager.SaveOrUpdate(iva); // no key yet: a new row
    EXPECT_EQ(iva->ID(), 41);
    // The test never sets LASTCHANGE, so a value here was read back with the insert.
    ASSERT_TRUE(iva->LASTCHANGE().has_value());
    EXPECT_EQ(manager.Find<TTAB_IVAS>(41), iva);
    EXPECT_EQ(Stored(u"DESIGNACAO"_qs, 41).toString(), u"Isenta"_qs);
    // Save is for new rows; the entity is already managed after SaveOrUpdate and is refused.
    EXPECT_THROW(manager.Save(iva), EObjectManagerError);

    // A GUID-keyed movement gets its GUID and ID from the database.
    auto *movimento = new TSTOCK_MOVIMENTOS;
    movimento->SetTIPO_DOC(u"FT"_qs);
    movimento->SetSERIE(u"A"_qs);
    movimento->SetANO(2024);
    movimento->SetNUMERO(7);
    manager.Save(movimento);
    EXPECT_FALSE(movimento->GUID().isNull());
    EXPECT_GT(movimento->ID(), 0);
    // The column holds the GUID as 16 raw bytes, so it is bound in that form and not as text.
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT NUMERO FROM STOCK_MOVIMENTOS WHERE GUID = :G"),
                              {movimento->GUID().toRfc4122()})
                  .toInt(),
              7);
    // The object was registered under the key that the database gave it, not under the empty one
    // it had before the insert.
    EXPECT_EQ(manager.Find<TSTOCK_MOVIMENTOS>(movimento->GUID()), movimento);
}

TEST_F(ObjectManager, SaveOrUpdateOfADetachedEntityWritesOnlyWhereItDiffers)
{
    TObjectManager manager(fDb.get());
    {
        TObjectManager loader(fDb.get());
        // A copy made with the copy constructor belongs to no manager. The loader keeps and frees
        // its own object, while the copy passes to the manager that saves it.
        auto *copy = new TTAB_IVAS(*loader.Find<TTAB_IVAS>(2));
        copy->SetTAXA(12);
        manager.SaveOrUpdate(copy); // the row exists: taken as loaded
        EXPECT_TRUE(manager.IsAttached(copy));
        // Only the rate differs from the row in the table, so only that column is pending,
        // although the entity came with every column filled.
        EXPECT_EQ(manager.ChangedColumns(copy), QStringList{u"TAXA"_qs});
        EXPECT_EQ(manager.Find<TTAB_IVAS>(2), copy);
        manager.Flush();
    }
    EXPECT_DOUBLE_EQ(Stored(u"TAXA"_qs, 2).toDouble(), 12);
    // The single UPDATE is the one from Flush; SaveOrUpdate itself sent none for the existing row.
    EXPECT_EQ(UpdatesSeen(), 1);

    // A program-keyed entity whose key has no row is inserted.
    auto *geral = new TTAB_GERAL;
    geral->SetFILIAL(u"-"_qs);
    geral->SetEMPRESA_NOME(u"Empresa"_qs);
    // The program supplies this key, so having one does not prove that a row exists. The row is
    // missing here, which leads to an insert.
    manager.SaveOrUpdate(geral);
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT EMPRESA_NOME FROM TAB_GERAL WHERE FILIAL = '-'")).toString(),
              u"Empresa"_qs);
    // A second object for a managed key is refused.
    TTAB_GERAL twin;
    twin.SetFILIAL(u"-"_qs);
    EXPECT_THROW(manager.SaveOrUpdate(&twin), EObjectManagerError);
    // The refused object must stay outside the manager, which would otherwise keep a pointer to a
    // local variable.
    EXPECT_FALSE(manager.IsAttached(&twin));
}

TEST_F(ObjectManager, SettingsPasswordsAreStoredInTheErpForm)
{
    {
        // This manager ends with the block, so the Find further down uses a new one and has to
        // read and decode the stored text.
        TObjectManager manager(fDb.get());
        auto *geral = new TTAB_GERAL;
        geral->SetFILIAL(u"-"_qs);
        geral->SetROW_VERSION(1);
        geral->SetMAIL_POP_PASSWORD(u"abc"_qs);
        geral->SetAT_WS_PASSWORD(u"p\u00E1ss"_qs);
        manager.Save(geral);
    }
    // A plain query shows the stored form, not the decoded one. The letters abc are the bytes 61
    // 62 63; written as 616263 and reversed digit by digit they give 362616.
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT MAIL_POP_PASSWORD FROM TAB_GERAL WHERE FILIAL = '-'")).toString(),
              u"362616"_qs);
    EXPECT_EQ(fDb->QueryValue(QStringLiteral("SELECT AT_WS_PASSWORD FROM TAB_GERAL WHERE FILIAL = '-'")).toString(),
              u"37371E07"_qs); // 70 E1 73 73, reversed

    TObjectManager manager(fDb.get());
    TTAB_GERAL *geral = manager.Find<TTAB_GERAL>(u"-"_qs);
    ASSERT_TRUE(geral);
    EXPECT_EQ(geral->MAIL_POP_PASSWORD(), u"abc"_qs);
    EXPECT_EQ(geral->AT_WS_PASSWORD(), u"p\u00E1ss"_qs);
    // A password that was never set reads back as an empty text.
    EXPECT_EQ(geral->SMS_PASSWORD(), QString());
}

TEST_F(ObjectManager, CompositeKeysAndOwnership)
{
    fDb->Execute(QStringLiteral("INSERT INTO STOCK_ARMAZENS (ARTIGO_ID, CODIGO, ARMAZEM_ID, IS_NUMSERIE, "
                                "IS_REFERENCIA, IS_LOTE, STOCK) VALUES ('A1', 'A1', 1, 0, 0, 0, 5)"));
    TObjectManager manager(fDb.get());
    // The values of a composite key go in one list, in the order of the key columns.
    TSTOCK_ARMAZENS *row = manager.Find<TSTOCK_ARMAZENS>(QVariantList{u"A1"_qs, u"A1"_qs, 1, false, false, false});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->STOCK(), 5.0);
    // 0 and false are the same key value once converted to the member's type, so the object
    // already held is found.
    EXPECT_EQ(manager.Find<TSTOCK_ARMAZENS>(QVariantList{u"A1"_qs, u"A1"_qs, 1, 0, 0, 0}), row);
    // Only the last part differs, and that is enough to make it another key, one without a row.
    EXPECT_EQ(manager.Find<TSTOCK_ARMAZENS>(QVariantList{u"A1"_qs, u"A1"_qs, 1, 0, 0, 1}), nullptr);

    // Has to come before Clear, which would otherwise free the row that is still read below.
    manager.SetOwnsObjects(false);
    manager.Clear();
    EXPECT_FALSE(manager.IsAttached(row));
    EXPECT_EQ(row->STOCK(), 5.0); // still alive: the manager did not own it
    // With ownership switched off, freeing the entity is left to the test.
    delete row;
}

} // namespace
