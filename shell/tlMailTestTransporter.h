/*
 * Declares an adapter that gives the task editor's mail test interface a transporter of its own,
 * and the function that registers it.
 */
#pragma once

// The task editor's e-mail test over the program's mail transporter.

#include "shell/TrovelinkTaskDlg.h"

#include <memory>

// Declared only, so that users of this header do not include the curl transporter's.
class TtlCurlMailTransporter;

class TtlMailTestTransporter : public ItlMailTestTransporter
{
public:
    TtlMailTestTransporter();
    ~TtlMailTestTransporter() override;

    void SetSMTPInfo(const QString &AServer, const QString &AUserName, const QString &APassword, int APort,
                     int ASsl) override;
    void SetPOP3Info(const QString &AServer, const QString &AUserName, const QString &APassword, int APort,
                     int ASsl) override;
    bool SMTPConnect() override;
    bool POP3Connect() override;
    bool SendMessage(const QString &AFrom, const QStringList &AToList, const QString &ASubject,
                     const QString &ABody) override;
    void CloseSMTPConnection() override;
    void ClosePOP3Connection() override;
    QString LastErrorText() const override;

private:
    // Made in the constructor and never replaced, so the methods use it unchecked. Its type is
    // incomplete here, which is why the destructor is defined in the source file.
    std::unique_ptr<TtlCurlMailTransporter> fTransporter;
};

// Makes the editor's e-mail test use TtlMailTestTransporter.
void InstallMailTestTransporter();
