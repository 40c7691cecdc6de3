#include "exchange/tlTaskExecuter_FTP.h"

using namespace Qt::StringLiterals;

void TtlFTPExecuter::Register(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Register<TtlFTPExecuter>(RegisteredNamesOf(TaskExecuterNames(), u"TtlFTPExecuter"_s));
}

void TtlFTPExecuter::UnRegister(TtlTaskExecuterRegistry &ARegistry)
{
    ARegistry.Unregister<TtlFTPExecuter>();
}

std::unique_ptr<TtlExchangeTransport> TtlFTPExecuter::MakeTransport()
{
    const TtlSyncTask &task = SyncTask();
    if (task.TransportKind() == tltkFtp)
        return std::make_unique<TtlFtpTransport>(task.FTPServer(), task.FTPPort(), task.FTPUserName(),
                                                 task.FTPPassWord(), task.FTPPassive());
    return std::make_unique<TtlNetTransport>();
}
