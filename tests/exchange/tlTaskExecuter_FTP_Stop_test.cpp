// The program's end while an exchange file is read into the run's tables or written from them
// (ExchangeRoadSupport.h): the run stops between two blocks of an XSV file or two records of an
// XML one, fails with the one line that says so, and leaves everything for its next run. An
// import leaves the exchange in the inbox, unread: nothing written, nothing set aside, nothing of
// its files in the run's folder; an export sends nothing and leaves no file of it. The next run
// does it whole. The files go in blocks of 64 bytes here (the program's are 1 MiB), so that a few
// rows make many blocks; 7zz and the transports are the real ones.

#include "tests/exchange/ExchangeRoadSupport.h"

#include "engine/tlRunContext.h"
#include "engine/tlRunTables.h"
#include "exchange/tlConverterRegistry.h"
#include "exchange/tlTaskConverter_XSV.h"
#include "exchange/tlTaskExecuter_FTP.h"
#include "platform/core/tlScopeGuard.h"
#include "platform/firebird/pFIBDatabase.h"
#include "platform/memtable/MemTable.h"

#include <QTemporaryDir>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace tltest;

namespace {

constexpr qsizetype kBlockSize = 64;

// The request to end, as SIGTERM makes it, at a point of the run the test chooses: once the
// run's in-memory rates hold a row read (Reading), or once the export has written the 50th value
// of its XSV file (Writing). It stays asked once it was; what the run's table held then is kept.
struct TStopAt
{
    enum TPoint : int { Never, Reading, Writing };
    static inline std::atomic<int> Point{Never};
    static inline std::atomic<bool> Asked{false};
    static inline int RowsRead = -1;
    static inline int ValuesWritten = 0;
    static inline TtlRunTables *Tables = nullptr;

    static bool Check() noexcept
    {
        if (!Asked && Point == Reading && Tables)
            if (TkbmMemTable *rates = Tables->FindMemDataSet(u"TAB_CAMBIOS"_s);
                rates && rates->Active() && rates->RecordCount() > 0) {
                RowsRead = rates->RecordCount();
                Asked = true;
            }
        return Asked;
    }
};

// The program's XSV converter in small blocks, counting the values it writes.
class TSmallBlocksXSV : public TtlXSVConverter
{
public:
    explicit TSmallBlocksXSV(TtlConverterRun ARun) : TtlXSVConverter(std::move(ARun))
    {
        XSV().SetBlockSize(kBlockSize);
        XSV().OnExportFieldEvent = [own = std::move(XSV().OnExportFieldEvent)](TField &AField, QByteArray &AData,
                                                                               bool &ADone) {
            if (TStopAt::Point == TStopAt::Writing && ++TStopAt::ValuesWritten == 50)
                TStopAt::Asked = true;
            own(AField, AData, ADone);
        };
    }
};

const TtlConverterRegistry &SmallBlocks()
{
    // The program's formats, its XSV converter replaced.
    static const TtlConverterRegistry registry = [] {
        TtlConverterRegistry r = TtlConverterRegistry::Default();
        r.Register(u".xsv"_s, [](const TtlConverterRun &ARun) -> std::unique_ptr<TtlTaskConverter> {
            return std::make_unique<TSmallBlocksXSV>(ARun);
        });
        return r;
    }();
    return registry;
}

// The executer of the program with those converters, its run's tables and folder shown to the
// stop check.
class TStoppableExecuter : public TtlFTPExecuter
{
public:
    explicit TStoppableExecuter(TtlSyncTask &ATask) : TtlFTPExecuter(ATask)
    {
        SetConverters(SmallBlocks());
        TStopAt::Tables = &RunTables();
    }
    ~TStoppableExecuter() override { TStopAt::Tables = nullptr; }

    std::optional<QStringList> ExportConvertTask() override
    {
        TSmallBlocksXSV converter(TtlConverterRun::Of(*this));
        std::optional<QStringList> files = converter.ExecuteExport(TtlTaskConverter::MemDataSetList(RunTables()));
        if (files)
            fTaskResults.Include(tltrConverted);
        return files;
    }
};

struct TStopCase
{
    const char *Name;
    TtlTransportKind Kind;
    TStopAt::TPoint Point;
    bool Xml; // an archive of an XML file, as a peer that writes XML sends it; else the XSV of an export
};

class ExchangeRoadStops : public ExchangeRoad, public ::testing::WithParamInterface<TStopCase>
{
protected:
    void SetUp() override
    {
        TStopAt::Point = TStopAt::Never;
        TStopAt::Asked = false;
        TStopAt::RowsRead = -1;
        TStopAt::ValuesWritten = 0;
        SetRunStopCheck(&TStopAt::Check);
    }
    void TearDown() override { SetRunStopCheck(nullptr); }

    // Forty rates at A, some with notes, as many XSV blocks.
    void WriteRates()
    {
        for (int id = 1; id <= kRates; ++id)
            fA->Db().Execute(u"INSERT INTO TAB_CAMBIOS (ID, CODIGO, NOME, TAXA, NOTAS) VALUES (?, ?, ?, ?, ?)"_s,
                             {id, u"C%1"_s.arg(id), u"Moeda número %1"_s.arg(id), 1.25 * id,
                              id % 3 == 0 ? QVariant(u"Notas | da moeda; %1\\"_s.arg(id)) : QVariant()});
    }
    static constexpr int kRates = 40;
};

TEST_P(ExchangeRoadStops, AStopBetweenTwoBlocksOrRecordsLeavesItAllForTheNextRun)
{
    const TStopCase &c = GetParam();
    MakeSites(c.Kind == tltkFtp ? Ftp(tltest::SharedFtpServer(false)) : SharedFolder());
    UseExecuter<TStoppableExecuter>(*fA, {u"NET"_s, u"FTP"_s});
    UseExecuter<TStoppableExecuter>(*fB, {u"NET"_s, u"FTP"_s});
    const QString columns = u"ID, CODIGO, NOME, TAXA, NOTAS"_s;
    int rows = 3;
    if (c.Xml) {
        QTemporaryDir source;
        const QString xml = source.filePath(u"câmbios.xml"_s);
        ASSERT_TRUE(WriteFile(xml, tltest::ThreeRatesXml()));
        ASSERT_NO_FATAL_FAILURE(PackIntoInbox(u"20240105_090000000-0-LJ1-Envio_LJ1.7z"_s, {xml}));
    } else {
        WriteRates();
        rows = kRates;
    }

    if (c.Point == TStopAt::Writing) {
        TStopAt::Point = TStopAt::Writing;
        fA->Run(tlttExport);
        EXPECT_TRUE(TStopAt::Asked);
        EXPECT_LT(TStopAt::ValuesWritten, kRates * 10) << "the file was written to its end";
        EXPECT_EQ(fA->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_EQ(fA->Task().LastOutcome().Reason, ExportStoppedText());
        EXPECT_EQ(fA->Errors(), QStringList{ExportStoppedText()}) << Dump(fA->Errors());
        EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << "something was sent: " << Dump(Inbox(u"LJ2"_s));
        EXPECT_EQ(FolderEntries(fA->Task().TempFolder()), QStringList()) << "a file of the export was left";
        EXPECT_EQ(fA->Task().LastTimeStamp(), 0) << "the window moved";
        TStopAt::Point = TStopAt::Never;
        TStopAt::Asked = false;
    }
    if (!c.Xml)
        fA->Run(tlttExport);
    const QStringList waiting = Inbox(u"LJ2"_s);
    ASSERT_EQ(waiting.size(), 1) << Dump(fA->Errors());

    if (c.Point == TStopAt::Reading) {
        TStopAt::Point = TStopAt::Reading;
        fB->Run(tlttImport);
        EXPECT_TRUE(TStopAt::Asked);
        EXPECT_GT(TStopAt::RowsRead, 0);
        EXPECT_LT(TStopAt::RowsRead, rows) << "the read went on to the end of the file";
        EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Failed);
        EXPECT_EQ(fB->Task().LastOutcome().Reason, ImportReadStoppedText());
        EXPECT_EQ(fB->Errors(),
                  (QStringList{u"O ficheiro %1 fica na pasta de entrada para a próxima execução."_s.arg(waiting[0]),
                               ImportReadStoppedText()}))
            << Dump(fB->Errors());
        EXPECT_EQ(Inbox(u"LJ2"_s), waiting);
        EXPECT_TRUE(Refused(u"LJ2"_s).isEmpty()) << Dump(Refused(u"LJ2"_s));
        EXPECT_EQ(FolderEntries(fB->Task().TempFolder()), QStringList()) << "the files of the exchange were left";
        EXPECT_EQ(Ids(*fB), QString());
        TStopAt::Point = TStopAt::Never;
        TStopAt::Asked = false;
    }

    fB->Run(tlttImport);
    EXPECT_EQ(fB->Task().LastOutcome().Result, TtlRunResult::Succeeded) << Dump(fB->Errors());
    EXPECT_TRUE(Inbox(u"LJ2"_s).isEmpty()) << Dump(Inbox(u"LJ2"_s));
    if (c.Xml)
        EXPECT_EQ(Ids(*fB), u"1,2,3"_s);
    else
        EXPECT_EQ(Rows(*fB, columns), Rows(*fA, columns));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ExchangeRoadStops,
    ::testing::Values(TStopCase{"ReadingXsvFromASharedFolder", tltkNetwork, TStopAt::Reading, false},
                      TStopCase{"ReadingXmlFromFtp", tltkFtp, TStopAt::Reading, true},
                      TStopCase{"WritingXsvToASharedFolder", tltkNetwork, TStopAt::Writing, false}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
