/*
 * Lets an executer import and export against an exchange held in memory, with no real transport
 * between them. On import the source hands over a freshly named unit, the file's extension leads
 * to the converter registered for it, and the converter fills the run's tables from the exchange.
 * On export the executer takes the run's tables into that same exchange. Converter and executer
 * hold the exchange by reference, so it must outlive both.
 */
#include "tests/exchange/ExchangeLoopSupport.h"

#include "exchange/tlTaskConverter.h"
#include "exchange/tlUnitSource.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace tltest {

namespace {

const QString kExchangeExtension = QStringLiteral(".mem");

// The format of the tests: a unit's one file stands for the exchange, read into the run's
// in-memory tables as FillRunTables reads it.
class TExchangeConverter : public TtlTaskConverter
{
public:
    TExchangeConverter(const TtlConverterRun &ARun, const TExchange &AExchange)
        : TtlTaskConverter(ARun), fExchange(AExchange)
    {}

    bool ReadsKindOf(const QString &AItem) const override { return AItem.endsWith(kExchangeExtension); }

    bool ImportItem(const QString &AItem) override
    {
        if (!ReadsKindOf(AItem))
            return false;
        // The file's content is never read: the rows come from the exchange as it stands at this
        // moment.
        FillRunTables(fExchange, *Run().Tables);
        return true;
    }

private:
    const TExchange &fExchange;
};

// One unit a run, its file made new as it is restored.
class TExchangeSource : public TtlUnitSource
{
public:
    TtlUnitListing ListUnits(bool) override
    {
        TtlUnitListing listing;
        TtlExchangeUnit unit;
        unit.Key = QUuid::createUuid().toString(QUuid::WithoutBraces) + kExchangeExtension;
        unit.Files << unit.Key;
        unit.Peer = QStringLiteral("troca");
        listing.Units.push_back(unit);
        return listing;
    }

    TtlUnitRead Restore(const TtlExchangeUnit &AUnit, const QString &AFolder) override
    {
        QDir().mkpath(AFolder);
        QFile file(QDir(AFolder).filePath(AUnit.Key));
        // The key is never empty, so a count of zero or less means a failed write.
        const bool written = file.open(QIODevice::WriteOnly) && file.write(AUnit.Key.toUtf8()) > 0;
        EXPECT_TRUE(written) << file.fileName().toStdString();
        return written ? TtlUnitRead::Read : TtlUnitRead::Later;
    }

    bool Finish(const TtlExchangeUnit &, const TtlUnitOutcome &) override { return true; }
};

} // namespace

TExchangeLoopExecuter::TExchangeLoopExecuter(TtlSyncTask &ATask, TExchange &AExchange)
    : TtlExchangeExecuter(ATask), fExchange(AExchange), fSource(std::make_unique<TExchangeSource>())
{
    // The captured reference is to the caller's exchange, so the factory stays usable after the
    // constructor returns.
    fConverters.Register(kExchangeExtension, [&AExchange](const TtlConverterRun &ARun) {
        return std::unique_ptr<TtlTaskConverter>(new TExchangeConverter(ARun, AExchange));
    });
    SetConverters(fConverters);
}

TExchangeLoopExecuter::~TExchangeLoopExecuter() = default;

TtlUnitSource &TExchangeLoopExecuter::UnitSource()
{
    return *fSource;
}

std::optional<QStringList> TExchangeLoopExecuter::ExportConvertTask()
{
    TakeRunTables(RunTables(), fExchange);
    fTaskResults.Include(tltrConverted);
    // An empty list, not an absent one: the export succeeded and has no files to name.
    return QStringList();
}

} // namespace tltest
