#include "exchange/tlMailTransporter_Curl.h"

#include "engine/TrovelinkDM.h"
#include "foundation/util/tlIniFile.h"

using namespace Qt::StringLiterals;

struct TtlCurlMailTransporter::TSmtp
{
};

struct TtlCurlMailTransporter::TPop3
{
};

QString ReadMailCAFile()
{
    return {};
}

TtlCurlMailTransporter::TtlCurlMailTransporter(TtlTaskMailer *ATaskMailer)
    : TtlCustomMailTransporter(ATaskMailer), fCAFile(ReadMailCAFile())
{
}

TtlCurlMailTransporter::~TtlCurlMailTransporter()
{
    Disconnect();
}

TtlMailTransporterClass TtlCurlMailTransporter::Class()
{
    return [](TtlTaskMailer *ATaskMailer) { return std::make_unique<TtlCurlMailTransporter>(ATaskMailer); };
}

bool TtlCurlMailTransporter::CloseSMTPConnection() { return false; }
bool TtlCurlMailTransporter::ClosePOP3Connection() { return false; }
bool TtlCurlMailTransporter::POP3Connect() { return false; }
bool TtlCurlMailTransporter::SMTPConnect() { return false; }
bool TtlCurlMailTransporter::POP3Connect(const QString &, const QString &, const QString &, int, int) { return false; }
bool TtlCurlMailTransporter::SMTPConnect(const QString &, const QString &, const QString &, int, int) { return false; }
int TtlCurlMailTransporter::GetMessageCount() { return 0; }
bool TtlCurlMailTransporter::SendMessage(TtlMailMessage *, bool) { return false; }
bool TtlCurlMailTransporter::GetMessage(int, TtlMailMessage *) { return false; }
bool TtlCurlMailTransporter::DeleteMessage(int) { return false; }
bool TtlCurlMailTransporter::TestSMTPConnect(const QString &, const QString &, const QString &, int, int) { return false; }
bool TtlCurlMailTransporter::TestPOP3Connect(const QString &, const QString &, const QString &, int, int) { return false; }
void TtlCurlMailTransporter::Disconnect() {}
