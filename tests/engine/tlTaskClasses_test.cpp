// The task model in memory: table list, linked tables, identifiers, folders and the stored
// forms of passwords and lists.

#include "engine/tlTaskClasses.h"

#include "foundation/util/StrUnit.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using tltest::TTempFolder;

// Add compares names without regard to case and stores them in upper case, so "Clientes" gives
// back the item made for "clientes". Comparing addresses proves that it is the very same item and
// not an equal copy.
TEST(TableCollection, AddUpperCasesAndNeverAddsANameTwice)
{
    TtlSyncTask task;
    TtlTableCollection &tables = task.Tables();
    TtlTableItem &first = tables.Add(QStringLiteral("clientes"));
    EXPECT_EQ(first.Name(), QStringLiteral("CLIENTES"));
    EXPECT_EQ(&tables.Add(QStringLiteral("Clientes")), &first);
    EXPECT_EQ(tables.Count(), 1);
    // Defaults of a new item.
    EXPECT_FALSE(first.Active());
    EXPECT_TRUE(first.AllowImport());
    EXPECT_TRUE(first.AllowExport());
    EXPECT_EQ(first.UpdateRules(), tlurUpdateAlways);
    EXPECT_EQ(first.Index(), 0);
    // The reference first is used again below, so an item has to keep its address while the
    // collection grows.
    EXPECT_EQ(tables.Add(QStringLiteral("artigos")).Index(), 1);
    EXPECT_EQ(tables.Level(), 0);
    // A collection can also belong to a table item. Level is 0 for the task's own collection and 1
    // for one whose parent is that collection. nested is declared last, so it is destroyed before
    // the task, item and parent it was given.
    TtlTableCollection nested(&task, &first, &tables);
    EXPECT_EQ(nested.Level(), 1);
    EXPECT_EQ(nested.GetOwner(), &first);
}

// The cache pairs the text of a successful look-up with its item and compares that text exactly,
// case included. SetName leaves the cache alone, so a renamed item can still be found under its
// old name. The order of the look-ups matters, because each answer depends on what the cache holds
// at that point.
TEST(TableCollection, FindItemByNameCachesTheNameAsPassed)
{
    TtlSyncTask task;
    TtlTableCollection &tables = task.Tables();
    TtlTableItem &clientes = tables.Add(QStringLiteral("CLIENTES"));
    EXPECT_EQ(tables.FindItemByName(QStringLiteral("clientes")), &clientes);
    // Rename behind the cache's back: only a look-up under the cached text is answered from it.
    clientes.SetName(QStringLiteral("FORNECEDORES"));
    EXPECT_EQ(tables.FindItemByName(QStringLiteral("clientes")), &clientes) << "answered from the cache";
    // Differing from the cached "clientes" in case is enough to force a search, and no item is
    // called CLIENTES any more.
    EXPECT_EQ(tables.FindItemByName(QStringLiteral("CLIENTES")), nullptr) << "another text searches again";
    EXPECT_EQ(tables.FindItemByName(QStringLiteral("clientes")), &clientes) << "a miss leaves the cache as it was";
    EXPECT_EQ(tables.FindItemByName(QStringLiteral("fornecedores")), &clientes);
}

TEST(TableCollection, TheCacheForgetsRemovedItems)
{
    TtlSyncTask task;
    TtlTableCollection &tables = task.Tables();
    tables.Add(QStringLiteral("A"));
    TtlTableItem &b = tables.Add(QStringLiteral("B"));
    // This look-up puts "b" in the cache; without it the Delete would have nothing to forget and
    // the test would prove nothing. After the Delete, b refers to a removed item and is not used
    // again.
    ASSERT_EQ(tables.FindItemByName(QStringLiteral("b")), &b);
    tables.Delete(1);
    EXPECT_EQ(tables.FindItemByName(QStringLiteral("b")), nullptr);
    // Caches the remaining item in turn, so that Clear also meets a filled cache.
    ASSERT_NE(tables.FindItemByName(QStringLiteral("a")), nullptr);
    tables.Clear();
    EXPECT_EQ(tables.FindItemByName(QStringLiteral("a")), nullptr);
    EXPECT_THROW(tables.Items(0), EListError);
    // Insert takes a position and no name, so unlike Add it leaves an unnamed item in the list.
    TtlTableItem &inserted = tables.Insert(0);
    EXPECT_TRUE(inserted.Name().isEmpty());
}

// The add methods return the position of the new entry, or -1 when the name is already there. The
// first spelling is kept: "preco" stays in lower case, whereas table names are turned to upper
// case. Removing ignores case too, and a name that is not in the list changes nothing.
TEST(TableItem, FieldListsIgnoreANameAlreadyThereWhateverItsCase)
{
    TtlSyncTask task;
    TtlTableItem &item = task.Tables().Add(QStringLiteral("ARTIGOS"));
    EXPECT_EQ(item.AddDontExportField(QStringLiteral("preco")), 0);
    EXPECT_EQ(item.AddDontExportField(QStringLiteral("PRECO")), -1);
    EXPECT_EQ(item.DontExportFields(), QStringList{QStringLiteral("preco")});
    EXPECT_EQ(item.AddDontImportField(QStringLiteral("NOME")), 0);
    EXPECT_EQ(item.AddDontImportField(QStringLiteral("CUSTO")), 1);
    item.DelDontImportField(QStringLiteral("nome"));
    EXPECT_EQ(item.DontImportFields(), QStringList{QStringLiteral("CUSTO")});
    item.DelDontImportField(QStringLiteral("NADA"));
    EXPECT_EQ(item.DontImportFields().size(), 1);
}

TEST(TableItem, CopyFromKeepsIdentityAndAppendsFieldLists)
{
    TtlSyncTask task;
    TtlTableItem &source = task.Tables().Add(QStringLiteral("ARTIGOS"));
    source.SetPrimaryKey(QStringLiteral("CODIGO"));
    source.SetExportFilter(QStringLiteral("INACTIVO=0"));
    // Active, the update rules and AllowImport are set away from the defaults of a new item
    // (false, tlurUpdateAlways, true), so a setting that CopyFrom left out would show on the
    // target.
    source.SetActive(true);
    source.SetUpdateRules(tlurDeleteFirst);
    source.SetAllowImport(false);
    source.AddDontExportField(QStringLiteral("PRECO"));
    TtlTableItem &target = task.Tables().Add(QStringLiteral("ARTIGOS_PRECOS"));
    target.SetPrimaryKey(QStringLiteral("CODIGO;ID"));
    target.AddDontExportField(QStringLiteral("PRECO"));
    EXPECT_TRUE(target.CopyFrom(source));
    EXPECT_EQ(target.Name(), QStringLiteral("ARTIGOS_PRECOS"));
    EXPECT_EQ(target.PrimaryKey(), QStringLiteral("CODIGO;ID"));
    EXPECT_EQ(target.ExportFilter(), QStringLiteral("INACTIVO=0"));
    EXPECT_TRUE(target.Active());
    EXPECT_EQ(target.UpdateRules(), tlurDeleteFirst);
    EXPECT_FALSE(target.AllowImport());
    // AddDontExportField would have answered -1 to a second PRECO. CopyFrom appends the source's
    // list without that check, so an entry that both items have ends up there twice.
    EXPECT_EQ(target.DontExportFields(), (QStringList{QStringLiteral("PRECO"), QStringLiteral("PRECO")}));
}

// Add returns the entry's position, or -1 when master and detail are the same table. Names are
// stored in upper case without trailing blanks, and two links count as the same when their tables
// and fields agree, whatever the constraint is called.
TEST(LinkedTableList, AddKeepsOneEntryPerLinkAndNoSelfReference)
{
    TtlLinkedTableList links;
    EXPECT_EQ(links.Add(QStringLiteral("FK_SELF"), QStringLiteral("ARTIGOS"), QStringLiteral("ARTIGOS"),
                        QStringLiteral("PAI"), QStringLiteral("CODIGO")),
              -1);
    EXPECT_EQ(links.Add(QStringLiteral("fk_precos"), QStringLiteral("artigos_precos   "), QStringLiteral("ARTIGOS"),
                        QStringLiteral("codigo "), QStringLiteral("CODIGO")),
              0);
    EXPECT_EQ(links.Names(0), QStringLiteral("FK_PRECOS"));
    EXPECT_EQ(links.Info(0)->MasterTable, QStringLiteral("ARTIGOS_PRECOS"));
    EXPECT_EQ(links.Info(0)->MasterFields, QStringLiteral("CODIGO"));
    EXPECT_EQ(links.Add(QStringLiteral("FK_OUTRO"), QStringLiteral("ARTIGOS_PRECOS"), QStringLiteral("ARTIGOS"),
                        QStringLiteral("CODIGO"), QStringLiteral("CODIGO")),
              0)
        << "the same link under another name is the first entry";
    EXPECT_EQ(links.Add(QStringLiteral("FK_STOCK"), QStringLiteral("STOCK_ARMAZENS"), QStringLiteral("ARTIGOS"),
                        QStringLiteral("CODIGO"), QStringLiteral("CODIGO")),
              1);
    // Same master as FK_STOCK but another detail table, so this is an entry of its own.
    EXPECT_EQ(links.Add(QStringLiteral("FK_ARM"), QStringLiteral("STOCK_ARMAZENS"), QStringLiteral("TAB_ARMAZENS"),
                        QStringLiteral("ARMAZEM_ID"), QStringLiteral("ID")),
              2);
    // The search goes by master table, ignoring case, and returns the entries in the order they
    // were added. ARTIGOS occurs here as a detail table and never as a master, so its result is
    // empty.
    const TtlLinkedTableArray stock = links.GetLinkedTables(QStringLiteral("stock_armazens"));
    ASSERT_EQ(stock.size(), 2u);
    EXPECT_EQ(stock[0]->DetailTable, QStringLiteral("ARTIGOS"));
    EXPECT_EQ(stock[1]->DetailTable, QStringLiteral("TAB_ARMAZENS"));
    EXPECT_TRUE(links.GetLinkedTables(QStringLiteral("ARTIGOS")).empty());
    // Removes FK_STOCK and leaves FK_PRECOS and FK_ARM, so one link of STOCK_ARMAZENS remains. The
    // stock array points to entries of this list and is not read after this.
    links.Delete(1);
    EXPECT_EQ(links.Count(), 2);
    EXPECT_EQ(links.GetLinkedTables(QStringLiteral("STOCK_ARMAZENS")).size(), 1u);
    links.Clear();
    EXPECT_EQ(links.Count(), 0);
}

TEST(SyncTask, DefaultsOfANewTask)
{
    TtlSyncTask task;
    // 38 is the text of a GUID, 32 hexadecimal digits and 4 hyphens, plus the two braces;
    // IDWithoutBraces gives the 36 characters between them.
    EXPECT_EQ(task.ID().size(), 38);
    EXPECT_TRUE(task.ID().startsWith(QLatin1Char('{')));
    EXPECT_EQ(task.ID(), task.ID().toUpper());
    EXPECT_EQ(task.IDWithoutBraces().size(), 36);
    EXPECT_TRUE(task.Active());
    EXPECT_EQ(task.TransportKind(), tltkNetwork);
    EXPECT_EQ(task.TaskType(), tlttImport);
    EXPECT_TRUE(task.ZipActive());
    EXPECT_EQ(task.ZipLevel(), 2);
    EXPECT_FALSE(task.FTPPassive());
    EXPECT_FALSE(task.IsRunning());
    EXPECT_TRUE(task.TempFolder().endsWith(QStringLiteral("/Temp/")));
    EXPECT_NE(TtlSyncTask().ID(), task.ID());
}

// SetID looks for an opening brace anywhere in the text, so "x{y" is stored as it is. Without one
// it adds both braces and does not look at the end: "ABC}" becomes "{ABC}}" and an empty text
// becomes "{}".
TEST(SyncTask, SetIDAddsBracesUnlessThereIsAnOpeningOne)
{
    const struct
    {
        const char *value, *stored;
    } cases[] = {
        {"", "{}"},         {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"},
        {"x{y", "x{y"},     {"{ABC}", "{ABC}"},
        {"ABC}", "{ABC}}"},
    };
    for (const auto &c : cases) {
        TtlSyncTask task;
        task.SetID(QString::fromLatin1(c.value));
        EXPECT_EQ(task.ID(), QString::fromLatin1(c.stored)) << c.value;
    }
}

TEST(SyncTask, AnEmptyServerNameReadsAsLocalhostFromThenOn)
{
    TtlSyncTask task;
    EXPECT_EQ(task.GetLocalDBServerName(), QStringLiteral("localhost"));
    EXPECT_EQ(task.GetRemoteDBServerName(), QStringLiteral("localhost"));
    task.SetLocalDBServerName(QStringLiteral("servidor"));
    EXPECT_EQ(task.GetLocalDBServerName(), QStringLiteral("servidor"));
}

TEST(SyncTask, TransportNames)
{
    const struct
    {
        TtlTransportKind kind;
        const char *name;
    } cases[] = {{tltkNetwork, "NET"}, {tltkFtp, "FTP"}, {tltkEmail, "EMAIL"}, {static_cast<TtlTransportKind>(7), ""}};
    // The last case casts 7, which is none of the three kinds above it, and gets an empty name
    // instead of an error.
    for (const auto &c : cases) {
        TtlSyncTask task;
        task.SetTransportKind(c.kind);
        EXPECT_EQ(task.GetTransportName(), QString::fromLatin1(c.name));
    }
}

// The folder name is the identifier without braces and hyphens. It is appended to the base as
// plain text, so a base ending in "/tmp_" gives "/tmp_0F1E...", a sibling and not a subfolder.
// SetTempFolder also creates the folder on disk.
TEST(SyncTask, TempFolderIsTheIdentifierDigitsUnderTheBaseWithGroupAccessOnly)
{
    TTempFolder temp;
    TtlSyncTask task;
    task.SetID(QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
    const QString digits = QStringLiteral("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    // A base with a separator, one without it (joined directly), one with dots and blanks.
    const QString bases[] = {temp.path() + QStringLiteral("/Temp/"), temp.path() + QStringLiteral("/tmp_"),
                             temp.path() + QStringLiteral("/Pasta v1.2 de teste/")};
    for (const QString &base : bases) {
        task.SetTempFolder(base);
        EXPECT_EQ(task.TempFolder(), base + digits + QLatin1Char('/'));
        struct stat st
        {};
        // Qt's permission flags have no set-group-ID bit, so the mode is read with stat.
        ASSERT_EQ(::stat(QFile::encodeName(task.TempFolder()).constData(), &st), 0) << base.toStdString();
        // 02770 is the set-group-ID bit plus full access for owner and group. The exact comparison
        // also catches a mode cut by the umask: with 022, group write would be lost and 02750
        // would remain.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(02770)) << "group access, nothing for others";
    }
    // An existing folder is left as it is.
    const QString mine = temp.path() + QStringLiteral("/own/") + digits;
    // This is the path SetTempFolder derives from the base "/own/", made beforehand with access
    // for its owner alone.
    ASSERT_TRUE(QDir().mkpath(mine));
    ASSERT_TRUE(QFile::setPermissions(mine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    task.SetTempFolder(temp.path() + QStringLiteral("/own/"));
    EXPECT_EQ(QFileInfo(mine).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST(SyncTask, AnIdentifierThatIsNoFolderNameMakesNoFolder)
{
    TTempFolder temp;
    TtlSyncTask task;
    // SetID accepts this text unchanged because it has an opening brace. The refusal comes later,
    // from each method that would build a path from the identifier.
    task.SetID(QStringLiteral("{../../fora}"));
    EXPECT_THROW(task.SetTempFolder(temp.path() + QStringLiteral("/Temp/")), EtlTaskError);
    EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/fora")));
    EXPECT_THROW(task.SaveToINI(temp.path()), EtlTaskError);
    EXPECT_THROW(task.DeleteINI(temp.path()), EtlTaskError);
}

TEST(SyncTask, ExchangeFoldersStayBelowTheirRoot)
{
    const struct
    {
        const char *name;
        bool below;
    } cases[] = {{"loja1", true}, {"lojas/norte", true}, {"", true},           {"v1.2 loja", true},
                 {"..", false},   {"../outro", false},   {"a/../../b", false}, {"..\\outro", false},
                 {"/etc", false}, {"\\\\srv\\x", false}, {"C:\\dados", false}, {"a/..", false}};
    // A backslash counts as a separator and drive letters are refused on any platform. "a/../../b"
    // fails because it climbs above the root on the way, and "a/.." because it ends at the root
    // itself, although an empty name is accepted.
    for (const auto &c : cases)
        EXPECT_EQ(TtlSyncTask::IsFolderBelowRoot(QString::fromLatin1(c.name)), c.below) << c.name;

    TtlSyncTask task;
    task.SetFTPPath(QStringLiteral("/trovelink/"));
    task.FTPFolderList() = {QStringLiteral("sede"), QStringLiteral("lj1")};
    task.SetIDLocal(QStringLiteral("lj2"));
    EXPECT_EQ(task.GetFullFTPFolderList(),
              (QStringList{QStringLiteral("/trovelink/sede"), QStringLiteral("/trovelink/lj1")}));
    EXPECT_EQ(task.GetLocalFolder(), QStringLiteral("/trovelink/lj2"));
    // FTPFolderList gives access to the task's own list, so this adds to the two names set above.
    // One bad name makes the whole call throw; the good ones are not returned.
    task.FTPFolderList() << QStringLiteral("../../etc");
    EXPECT_THROW(task.GetFullFTPFolderList(), EtlTaskError);
    task.SetIDLocal(QStringLiteral(".."));
    EXPECT_THROW(task.GetLocalFolder(), EtlTaskError);
}

// An item with a blank, a comma or a quote is put in quotes, and quotes inside it are doubled. A
// single empty item is written as two quotes to tell it from an empty list, whereas in "a," the
// comma already shows the second item.
TEST(StoredForms, CommaTextQuotesWhatWouldSplitAndReadsBack)
{
    const struct
    {
        QStringList items;
        const char *text;
    } cases[] = {
        {{}, ""},
        {{QStringLiteral("a@x.pt"), QStringLiteral("b@x.pt")}, "a@x.pt,b@x.pt"},
        {{QStringLiteral("Loja Sul <b@x.pt>")}, "\"Loja Sul <b@x.pt>\""},
        {{QStringLiteral("a,b"), QStringLiteral("diz \"olá\"")}, "\"a,b\",\"diz \"\"olá\"\"\""},
        {{QString()}, "\"\""},
        {{QStringLiteral("a"), QString()}, "a,"},
    };
    for (const auto &c : cases) {
        const QString text = ToCommaText(c.items);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        EXPECT_EQ(SplitCommaText(text), c.items) << c.text;
    }
}

TEST(StoredForms, PasswordsScrambleInTheCodePageAndReadBack)
{
    // The shift of byte i is 2 x i: "abc" -> "cfi"; "zzz" reaches the code page's upper half.
    EXPECT_EQ(ScramblePassword(QStringLiteral("abc"), QStringLiteral("K")), QStringLiteral("cfi"));
    EXPECT_EQ(ScramblePassword(QString(), QStringLiteral("K")), QString());
    EXPECT_EQ(UnscramblePassword(QString()), QString());
    // The eleventh z gives 0x7A + 22 = 0x90, to which Windows-1252 assigns no character, and it
    // still has to read back. The final blank of the last password is byte 18 and is stored as
    // 0x20 + 36 = 0x44, the letter D, so trimming cannot lose it.
    const QString passwords[] = {QStringLiteral("abc"), QStringLiteral("zzzzzzzzzzzzzz"), QStringLiteral("€uro ção"),
                                 QStringLiteral("com espaço no fim ")};
    for (const QString &p : passwords) {
        const QString stored = ScramblePassword(p, QStringLiteral("K"));
        EXPECT_NE(stored, p);
        EXPECT_EQ(UnscramblePassword(stored), p) << p.toStdString();
    }
    EXPECT_EQ(ScramblePassword(QStringLiteral("zz"), QStringLiteral("K")), QStringLiteral("|~"));
    // Counting from 1, the third z gives 0x7A + 6 = 0x80, which is the euro sign in Windows-1252.
    EXPECT_EQ(ScramblePassword(QStringLiteral("zzz"), QStringLiteral("K")), QStringLiteral("|~€"));
}

TEST(StoredForms, APasswordThatCannotBeStoredIsRefused)
{
    // A character outside Windows-1252.
    EXPECT_THROW(ScramblePassword(QStringLiteral("Łódź"), QStringLiteral("ZipPassword")), EtlTaskError);
    // A last byte that scrambles to a no-break space (0x70 + 2 x 24 = 0xA0) would be cut off
    // when the INI text is read back.
    const QString endsInBlank = QString(23, QLatin1Char('a')) + QLatin1Char('p');
    EXPECT_THROW(ScramblePassword(endsInBlank, QStringLiteral("ZipPassword")), EtlTaskError);
    // A byte that scrambles to a line break (0xB0 + 2 x 45 = 0x10A).
    const QString breaksTheLine = QString(44, QLatin1Char('a')) + QChar(0xB0) + QLatin1Char('b');
    // Only the low byte of 0x10A is kept, which is 0x0A, a line feed. The b after it keeps that
    // byte away from the end, so the refusal is not about a trailing blank. The a's are harmless
    // filler: 0x61 plus an even shift is odd and never gives 0x0A or 0xA0.
    EXPECT_THROW(ScramblePassword(breaksTheLine, QStringLiteral("ZipPassword")), EtlTaskError);
}

TEST(StoredForms, TasksColumnsTakeOnlyCodePageText)
{
    // The euro sign and Œ are in Windows-1252 but not in Latin-1, so they show which of the two
    // sets the check uses.
    const QString text = QStringLiteral("Envio diário € «Œ»");
    EXPECT_EQ(CheckedColumnText(text, QStringLiteral("NAME")), text);
    EXPECT_THROW(CheckedColumnText(QStringLiteral("Łódź"), QStringLiteral("NAME")), EtlTaskError);
}

TEST(TaskResults, OneBitPerValue)
{
    TtlTaskResults r;
    r.Include(tltrExported);
    r.Include(tltrImported);
    // 0x18 is 0x08 for exported plus 0x10 for imported; excluding exported clears its own bit and
    // leaves 0x10.
    EXPECT_EQ(r.Bits(), 0x18);
    EXPECT_TRUE(r.Contains(tltrExported));
    EXPECT_FALSE(r.Contains(tltrProcessed));
    r.Exclude(tltrExported);
    EXPECT_EQ(r.Bits(), 0x10);
}

} // namespace
