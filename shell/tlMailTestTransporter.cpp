/*
 * Forwards the editor's mail test calls to a curl transporter that each object owns. Only
 * SendMessage does work of its own, building the message from the typed fields.
 */
#include "shell/tlMailTestTransporter.h"

#include "exchange/tlMailTransporter_Curl.h"

#include <QRegularExpression>

TtlMailTestTransporter::TtlMailTestTransporter() : fTransporter(std::make_unique<TtlCurlMailTransporter>()) {}

// Defined here, where TtlCurlMailTransporter is complete, because the unique_ptr must be able to
// delete it.
TtlMailTestTransporter::~TtlMailTestTransporter() = default;

void TtlMailTestTransporter::SetSMTPInfo(const QString &AServer, const QString &AUserName, const QString &APassword,
                                         int APort, int ASsl)
{
    fTransporter->SetSMTPInfo(AServer, AUserName, APassword, APort, ASsl);
}

void TtlMailTestTransporter::SetPOP3Info(const QString &AServer, const QString &AUserName, const QString &APassword,
                                         int APort, int ASsl)
{
    fTransporter->SetPOP3Info(AServer, AUserName, APassword, APort, ASsl);
}

bool TtlMailTestTransporter::SMTPConnect()
{
    return fTransporter->SMTPConnect();
}

bool TtlMailTestTransporter::POP3Connect()
{
    return fTransporter->POP3Connect();
}

bool TtlMailTestTransporter::SendMessage(const QString &AFrom, const QStringList &AToList, const QString &ASubject,
                                         const QString &ABody)
{
    TtlMailMessage message;
    message.From = AFrom.trimmed();
    for (const QString &address : AToList)
        message.ToList << address.trimmed();
    message.Subject = ASubject;
    // The pair "\r\n" comes first so that it counts as one break: "a\r\n\r\nb" gives "a", an empty
    // line and "b", not extra empty lines.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    message.Body = ABody.split(lineBreak);
    // The message lives on this stack frame and is gone once the call returns.
    return fTransporter->SendMessage(&message, false);
}

void TtlMailTestTransporter::CloseSMTPConnection()
{
    fTransporter->CloseSMTPConnection();
}

void TtlMailTestTransporter::ClosePOP3Connection()
{
    fTransporter->ClosePOP3Connection();
}

QString TtlMailTestTransporter::LastErrorText() const
{
    return fTransporter->LastErrorText();
}

void InstallMailTestTransporter()
{
    // Every call of the factory makes a new object, so one test's server settings do not carry
    // over to the next.
    SetMailTestTransporterFactory([] { return std::make_unique<TtlMailTestTransporter>(); });
}
