#pragma once

// The exchange of the engine's run tests (tests/engine/ExchangeTestSupport.h) carried through
// the program's one import loop: a source of one unit a run whose one file a format of the
// tests reads into the run's in-memory tables. The unit's file is new each run, so that the
// record of applied units never takes a run for a copy of an earlier one.

#include "exchange/tlConverterRegistry.h"
#include "exchange/tlExchangeExecuter.h"
#include "tests/engine/ExchangeTestSupport.h"

#include <memory>

namespace tltest {

class TExchangeLoopExecuter : public TtlExchangeExecuter
{
public:
    TExchangeLoopExecuter(TtlSyncTask &ATask, TExchange &AExchange);
    ~TExchangeLoopExecuter() override;
    std::optional<QStringList> ExportConvertTask() override;

protected:
    TtlUnitSource &UnitSource() override;

private:
    TExchange &fExchange;
    TtlConverterRegistry fConverters;
    std::unique_ptr<TtlUnitSource> fSource;
};

} // namespace tltest
