#pragma once

// The exchange executer of the two file-based transports, a shared folder ("NET") and an FTP
// server ("FTP"): the inbox is FTPPath + IDLocal, the destinations FTPPath + each entry of
// FTPFolderList (see tlExchangeExecuter.h for the steps and the unit loop).

#include "exchange/tlExchangeExecuter.h"

class TtlFTPExecuter : public TtlExchangeExecuter
{
public:
    using TtlExchangeExecuter::TtlExchangeExecuter;

    // Under "FTP" and "NET".
    static void Register(TtlTaskExecuterRegistry &ARegistry);
    static void UnRegister(TtlTaskExecuterRegistry &ARegistry);

protected:
    // The FTP transport for an FTP task (made with the task's server settings), the folder
    // transport otherwise.
    std::unique_ptr<TtlExchangeTransport> MakeTransport() override;
};
