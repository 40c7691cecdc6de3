#pragma once

// An in-process stand-in for the mail servers, for tests whose point is the mailer's and the
// executer's bookkeeping (MESSAGES, confirmations, the unit loop, the order of the units):
// mailboxes by address that the transporter below sends into and reads from, with a fault to
// inject where no real server makes one on demand. What the real transporter and servers do
// (TLS, MIME, the POP3 snapshot) is tested against them, not here.

#include "exchange/tlMailTransporter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <map>

namespace tltest {

class TMailHub
{
public:
    struct TMail
    {
        TtlMailMessage Message;
        QList<QPair<QString, QByteArray>> Files; // attachment name, content
        QString UID;
    };

    // Delivers a copy of AMail into the mailbox of AAddress (any case).
    void Deliver(const QString &AAddress, TMail AMail);
    QList<TMail> &Mailbox(const QString &AAddress) { return fBoxes[AAddress.toLower()]; }
    int Count(const QString &AAddress) { return int(Mailbox(AAddress).size()); }

    // The class the task mailer is made with for this hub.
    TtlMailTransporterClass Class();

    // A refusal of the Nth read of a message (1-based, counting every read through the hub;
    // 0 never).
    int FailGetMessageAt = 0;
    int GetMessageCalls = 0;
    // Every send fails with "Erro: [SMTP] ..." while set.
    bool FailSend = false;
    // Called with each message before it goes into a mailbox (to change its Date, say).
    std::function<void(TMail &)> OnDeliver;

private:
    std::map<QString, QList<TMail>> fBoxes;
    int fNextUID = 1;
};

} // namespace tltest
