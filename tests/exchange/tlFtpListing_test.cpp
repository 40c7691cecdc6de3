// What servers list: MLSD lines and the time texts of LIST lines.

#include "exchange/tlFtpListing.h"

#include "tests/exchange/ExchangeTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(FtpListing, MlsdLines)
{
    const QList<TtlFtpListEntry> entries = ParseMlsdListing(
        "type=cdir;modify=20240105093015; .\r\n"
        "Type=File;Size=6;Modify=20240105093015.5;perm=r; a b.7z\r\n"
        "type=dir;modify=20240105093015; LJ 1\r\n"
        "type=OS.unix=slink:/etc;modify=20240105093015; ligacao\r\n"
        "size=12;type=file;create=20231231235959;modify=2024010509301x; ; = .xsv\r\n"
        "type=file;size=-4; negativo\r\n"
        "sem factos\r\n"
        "type=file;size=1;\r\n"
        "\r\n");
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[0].Name, u"."_s);
    EXPECT_FALSE(entries[0].IsFile || entries[0].IsDirectory);
    EXPECT_EQ(entries[1].Name, u"a b.7z"_s);
    EXPECT_TRUE(entries[1].IsFile);
    EXPECT_EQ(entries[1].Size, 6);
    EXPECT_EQ(entries[1].ModifiedAt, QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15, 500), Qt::UTC));
    EXPECT_TRUE(entries[2].IsDirectory);
    EXPECT_EQ(entries[2].Name, u"LJ 1"_s);
    EXPECT_FALSE(entries[3].IsFile || entries[3].IsDirectory);
    EXPECT_EQ(entries[4].Name, u"; = .xsv"_s);
    EXPECT_EQ(entries[4].CreatedAt, QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_FALSE(entries[4].ModifiedAt.isValid());
    EXPECT_EQ(entries[5].Size, -1);
}

TEST(FtpListing, ListTimes)
{
    const QDateTime now(QDate(2024, 1, 5), QTime(9, 30));
    struct TCase
    {
        QString Text;
        QDateTime Expected;
    };
    const TCase cases[] = {
        {u"Jan 05 09:00"_s, QDateTime(QDate(2024, 1, 5), QTime(9, 0))},
        {u"Jan  6 09:00"_s, QDateTime(QDate(2024, 1, 6), QTime(9, 0))},
        {u"Dec 31 23:59"_s, QDateTime(QDate(2023, 12, 31), QTime(23, 59))},
        {u"Feb 29 10:00"_s, QDateTime()}, // ahead of now, so 2023, which has no 29 February
        {u"Mar 15  2019"_s, QDateTime(QDate(2019, 3, 15), QTime(0, 0))},
        {u"01-05-24  09:30AM"_s, QDateTime(QDate(2024, 1, 5), QTime(9, 30))},
        {u"01-05-24  12:05AM"_s, QDateTime(QDate(2024, 1, 5), QTime(0, 5))},
        {u"12-31-99  12:05PM"_s, QDateTime(QDate(1999, 12, 31), QTime(12, 5))},
        {u"01-05-2024  21:30"_s, QDateTime(QDate(2024, 1, 5), QTime(21, 30))},
        {u"13-05-24  09:30AM"_s, QDateTime()},
        {u"Foo 05 09:00"_s, QDateTime()},
        {u"Jan 32 09:00"_s, QDateTime()},
        {u"Jan 05 25:00"_s, QDateTime()},
        {QString(), QDateTime()},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(ParseListTime(c.Text, now), c.Expected) << c.Text.toStdString();
}

TEST(FtpListing, ListLines)
{
    const QDateTime now(QDate(2024, 1, 5), QTime(9, 30));
    const QList<TtlFtpListEntry> entries = ParseListListing(
        "total 24\r\n"
        "-rw-r--r--   1 root     root            6 Jan 05 09:00 a b.7z\r\n"
        "-rw-r--r--    1 0        0         123456 Mar 15  2019 20240105_093015123-0-LJ_2-Envio.7z\r\n"
        "-rw-r--r-- 1 dono 42 Dec 31 23:59 sem grupo.xsv\r\n"
        "drwxr-xr-x   2 root     root         4096 Jan 04 10:00 LJ 1\r\n"
        "lrwxrwxrwx   1 root     root           11 Jan 04 10:00 ligacao -> /etc/passwd\r\n"
        "-rw-r--r--   1 root     root            1 Jan 04 10:00  espaço à frente\r\n"
        "01-05-24  09:30AM       <DIR>          Pasta Windows\r\n"
        "01-05-24  09:30PM                  789 ficheiro windows.7z\r\n"
        "-rw-r--r--   1 root     root            6 Jan 05 09:00\r\n"
        "lixo sem sentido nenhum aqui\r\n",
        now);
    ASSERT_EQ(entries.size(), 8);
    EXPECT_EQ(entries[0].Name, u"a b.7z"_s);
    EXPECT_TRUE(entries[0].IsFile);
    EXPECT_EQ(entries[0].Size, 6);
    EXPECT_EQ(entries[0].ModifiedAt, QDateTime(QDate(2024, 1, 5), QTime(9, 0)));
    EXPECT_EQ(entries[1].Name, u"20240105_093015123-0-LJ_2-Envio.7z"_s);
    EXPECT_EQ(entries[1].Size, 123456);
    EXPECT_EQ(entries[1].ModifiedAt, QDateTime(QDate(2019, 3, 15), QTime(0, 0)));
    EXPECT_EQ(entries[2].Name, u"sem grupo.xsv"_s);
    EXPECT_EQ(entries[2].Size, 42);
    EXPECT_EQ(entries[2].ModifiedAt, QDateTime(QDate(2023, 12, 31), QTime(23, 59)));
    EXPECT_TRUE(entries[3].IsDirectory);
    EXPECT_EQ(entries[3].Name, u"LJ 1"_s);
    EXPECT_FALSE(entries[4].IsFile || entries[4].IsDirectory);
    EXPECT_EQ(entries[5].Name, u" espaço à frente"_s);
    EXPECT_TRUE(entries[6].IsDirectory);
    EXPECT_EQ(entries[6].Name, u"Pasta Windows"_s);
    EXPECT_TRUE(entries[7].IsFile);
    EXPECT_EQ(entries[7].Size, 789);
    EXPECT_EQ(entries[7].Name, u"ficheiro windows.7z"_s);
    EXPECT_EQ(entries[7].ModifiedAt, QDateTime(QDate(2024, 1, 5), QTime(21, 30)));
}

// Forms other servers write that name a file all the same: a LIST time of "24:00" (the end of
// that day, the next day's start), an MLSD line with a TAB after its facts' ";", and names
// that hold blanks, ";" and TABs of their own after that separator.
TEST(FtpListing, FormsOfOtherServersGiveTheFilesName)
{
    const QDateTime now(QDate(2024, 1, 5), QTime(9, 30));
    const QList<TtlFtpListEntry> listed = ParseListListing(
        "-rw-r--r--   1 root     other          531 Jan 04 24:00 20240104_235959000-1-LJ1-Envio_LJ1.7z\r\n"
        "-rw-r--r--   1 root     other          531 Dec 31 24:00 fim do ano.7z\r\n"
        "01-04-24  24:00                  789 windows.7z\r\n",
        now);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].Name, u"20240104_235959000-1-LJ1-Envio_LJ1.7z"_s);
    EXPECT_TRUE(listed[0].IsFile);
    EXPECT_EQ(listed[0].Size, 531);
    EXPECT_EQ(listed[0].ModifiedAt, QDateTime(QDate(2024, 1, 5), QTime(0, 0)));
    EXPECT_EQ(listed[1].Name, u"fim do ano.7z"_s);
    EXPECT_EQ(listed[1].ModifiedAt, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    EXPECT_EQ(listed[2].Name, u"windows.7z"_s);
    EXPECT_EQ(listed[2].ModifiedAt, QDateTime(QDate(2024, 1, 5), QTime(0, 0)));
    // Only the end of the day: no other time past 23:59.
    EXPECT_FALSE(ParseListTime(u"Jan 04 24:01"_s, now).isValid());
    EXPECT_FALSE(ParseListTime(u"01-04-24  24:00PM"_s, now).isValid());

    const QList<TtlFtpListEntry> mlsd = ParseMlsdListing("type=file;size=6;modify=20240105093015;\ta b.7z\r\n"
                                                         "type=file;size=7;modify=20240105093015; c\td; e.7z\r\n"
                                                         "type=file;size=8 sem ponto e virgula.7z\r\n");
    ASSERT_EQ(mlsd.size(), 3);
    EXPECT_EQ(mlsd[0].Name, u"a b.7z"_s);
    EXPECT_TRUE(mlsd[0].IsFile);
    EXPECT_EQ(mlsd[0].Size, 6);
    EXPECT_EQ(mlsd[0].ModifiedAt, QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15), Qt::UTC));
    EXPECT_EQ(mlsd[1].Name, u"c\td; e.7z"_s);
    EXPECT_EQ(mlsd[1].Size, 7);
    EXPECT_EQ(mlsd[2].Name, u"sem ponto e virgula.7z"_s);
    EXPECT_EQ(mlsd[2].Size, 8);
}

// Where an MLSD line's facts end and its name begins: at the blank after the facts' last ";",
// or, from a server that leaves that ";" out, at the first blank of the line; a name may hold
// "; " either way. A blank inside the value of a system's own fact ("UNIX.owner=John Smith")
// ends nothing where a "; " follows: the facts' own facts (type, size, ...) hold no blank.
TEST(FtpListing, MlsdFactsEndBeforeTheNameWhateverItHolds)
{
    struct TCase
    {
        const char *Line;
        const char16_t *Name;
        std::int64_t Size;
    };
    const TCase cases[] = {
        {"type=file;size=8 a; b.7z", u"a; b.7z", 8},
        {"type=file;size=8; a; b.7z", u"a; b.7z", 8},
        {"type=file;size=8\ta; b.7z", u"a; b.7z", 8},
        {"type=file;size=8;\ta; b.7z", u"a; b.7z", 8},
        {"type=file;modify=20240105093015;size=8 a;b; c.7z", u"a;b; c.7z", 8},
        {"type=file;size=8;UNIX.owner=John Smith; a.7z", u"a.7z", 8},
        {"type=file;UNIX.owner=John Smith;size=8; a; b.7z", u"a; b.7z", 8},
        {"type=file;UNIX.group=domain users;size=8;\ta b.7z", u"a b.7z", 8},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Line);
        TtlFtpListEntry entry;
        ASSERT_TRUE(ParseMlsdLine(QByteArrayView(c.Line), entry));
        EXPECT_EQ(entry.Name, QString::fromUtf16(c.Name));
        EXPECT_TRUE(entry.IsFile);
        EXPECT_EQ(entry.Size, c.Size);
    }
}

// ---------------------------------------------------------------- a listing as it is kept

namespace {

TtlFtpListEntry Entry(const QString &AName, std::int64_t ASize = 1, bool AIsFile = true)
{
    TtlFtpListEntry entry;
    entry.Name = AName;
    entry.Size = ASize;
    entry.IsFile = AIsFile;
    entry.ModifiedAt = QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15, 500), Qt::UTC);
    return entry;
}

} // namespace

// What is kept of each entry is what the listing gave: names of Latin-1 and of other
// characters side by side (one of odd length before a wide one), sizes, kinds, times.
TEST(FtpFolderListing, KeepsWhatEachEntryGave)
{
    TtlFtpFolderListing listing;
    TtlFtpListEntry folder = Entry(u"LJ 1"_s, -1, false);
    folder.IsDirectory = true;
    TtlFtpListEntry made = Entry(u"€ 日本.xsv"_s, 5000000000);
    made.CreatedAt = QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC);
    TtlFtpListEntry untimed = Entry(u"ação.7z"_s, 7);
    untimed.ModifiedAt = QDateTime();
    for (const TtlFtpListEntry &entry : {Entry(u"a.7z"_s, 6), made, folder, untimed, Entry(u"ligação"_s, 1, false)})
        ASSERT_TRUE(listing.Add(entry));
    ASSERT_EQ(listing.Count(), 5);
    EXPECT_EQ(listing.Name(0).toString(), u"a.7z"_s);
    EXPECT_EQ(listing.Name(1).toString(), u"€ 日本.xsv"_s);
    EXPECT_EQ(listing.Name(2).toString(), u"LJ 1"_s);
    EXPECT_EQ(listing.Name(3).toString(), u"ação.7z"_s);
    EXPECT_EQ(listing.Name(4).toString(), u"ligação"_s);
    EXPECT_EQ(listing.Size(0), 6);
    EXPECT_EQ(listing.Size(1), 5000000000);
    EXPECT_TRUE(listing.IsFile(0));
    EXPECT_TRUE(listing.IsDirectory(2));
    EXPECT_FALSE(listing.IsFile(2));
    EXPECT_FALSE(listing.IsFile(4) || listing.IsDirectory(4));
    EXPECT_EQ(listing.ModifiedAt(0), Entry(u"x"_s).ModifiedAt);
    EXPECT_FALSE(listing.ModifiedAt(3).isValid());
    EXPECT_FALSE(listing.CreatedAt(0).isValid());
    EXPECT_EQ(listing.CreatedAt(1), made.CreatedAt);
    EXPECT_FALSE(listing.CreatedAt(2).isValid());
}

// A name is found exactly or without regard to case as QString::compare has it, in a small
// listing (read entry by entry) and in a large one (through its index) alike; a forgotten
// entry is found no more, and a link is no file or folder.
TEST(FtpFolderListing, FindsANameAsCompareHasIt)
{
    const QStringList names{u"a.7z"_s,    u"B.XSV"_s,     u"k.7z"_s,    u"\u212A2.7z"_s, u"ÇÃO.7z"_s,
                            u"日本.7z"_s, u"Straße.7z"_s, u"ligacao"_s, u"LJ 1"_s,       u"\u00FF.7z"_s};
    const QStringList probes{u"a.7z"_s,    u"A.7Z"_s,   u"b.xsv"_s,     u"K.7z"_s,       u"\u212A.7z"_s,
                             u"k2.7z"_s,   u"ção.7z"_s, u"日本.7Z"_s,   u"STRASSE.7z"_s, u"straße.7z"_s,
                             u"LIGACAO"_s, u"lj 1"_s,   u"\u0178.7z"_s, u"c.7z"_s,       u""_s};
    for (const int padding : {0, 500}) {
        SCOPED_TRACE(padding);
        TtlFtpFolderListing listing;
        for (int i = 0; i < padding; ++i)
            listing.Add(Entry(u"z%1.dat"_s.arg(i)));
        for (const QString &name : names)
            listing.Add(Entry(name, 1, name != u"ligacao"_s));
        for (const QString &probe : probes) {
            SCOPED_TRACE(probe.toStdString());
            const auto matches = [&](Qt::CaseSensitivity ACase, bool AFilesOrFolders) {
                return std::any_of(names.cbegin(), names.cend(), [&](const QString &AName) {
                    return AName.compare(probe, ACase) == 0 && (!AFilesOrFolders || AName != u"ligacao"_s);
                });
            };
            EXPECT_EQ(listing.Contains(probe), matches(Qt::CaseSensitive, false));
            EXPECT_EQ(listing.Contains(probe, Qt::CaseInsensitive), matches(Qt::CaseInsensitive, false));
            EXPECT_EQ(listing.Contains(probe, Qt::CaseInsensitive, true), matches(Qt::CaseInsensitive, true));
        }
        listing.Forget(u"A.7Z"_s); // not exactly a name: nothing
        EXPECT_TRUE(listing.Contains(u"a.7z"_s));
        listing.Forget(u"a.7z"_s);
        EXPECT_FALSE(listing.Contains(u"a.7z"_s, Qt::CaseInsensitive));
        EXPECT_TRUE(listing.IsForgotten(padding));
        EXPECT_EQ(listing.Count(), padding + names.size());
        // Added again, it is found again; and so is a name added after the index was made.
        listing.Add(Entry(u"a.7z"_s));
        listing.Add(Entry(u"novo.7z"_s));
        EXPECT_TRUE(listing.Contains(u"A.7z"_s, Qt::CaseInsensitive));
        EXPECT_TRUE(listing.Contains(u"novo.7z"_s));
    }
}
