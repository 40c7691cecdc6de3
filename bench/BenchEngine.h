#pragma once

// What the benches of the engine's row loops share besides BenchSupport.h: a log sink that
// counts the run's lines, a connection of the Firebird layer to the private server, the forced
// writes of the databases a bench times (set and checked), and the raw side they are set
// against: a bare OO API attachment, statements prepared once with their input message, and a
// loop of one transaction a key over such statements.

#include "bench/BenchSupport.h"
#include "engine/tlRunContext.h"
#include "platform/firebird/pFIBDatabase.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlbench {

// Counts the lines and stores none: the run log's own database is not what is measured. A sink
// without AShowsProgress drops the progress lines, so the row loops do not build them.
class TCountingLog : public ItlLogSink
{
public:
    explicit TCountingLog(bool AShowsProgress) : fShowsProgress(AShowsProgress) {}
    void WriteEventLog(const QString &) override { ++Events; }
    void WriteErrorLog(const QString &AText) override
    {
        ++Errors;
        std::fprintf(stderr, "error: %s\n", AText.toUtf8().constData());
    }
    bool ShowsProgress() const override { return fShowsProgress; }
    long Events = 0, Errors = 0;

private:
    const bool fShowsProgress;
};

// ADb opened on ADBName ("server:path") as SYSDBA, as the program's connections are made.
inline void OpenDatabase(TpFIBDatabase &ADb, const QString &ADBName)
{
    ADb.SetDBName(ADBName);
    ADb.DBParams() = {QStringLiteral("lc_ctype=ISO8859_1"), QStringLiteral("user_name=SYSDBA"),
                      QStringLiteral("password=") + FbPassword()};
    ADb.Open();
}

// A run without forced writes (TROVELINK_BENCH_ASYNC set): a commit waits for no disk, and what
// is left is the work of the code. Otherwise every database a bench times has them on.
inline bool WithoutForcedWrites()
{
    return qEnvironmentVariableIsSet("TROVELINK_BENCH_ASYNC");
}

// Each database ("server:path") as MON$DATABASE.MON$FORCED_WRITES gives it: forced writes on in
// a run with them, off in one without; a std::runtime_error otherwise (the run's figures would
// not be what they say: a copy of a database made without them keeps its setting). Prints the
// setting found, with the databases' file names.
inline void CheckForcedWrites(const QStringList &ADBNames)
{
    const int wanted = WithoutForcedWrites() ? 0 : 1;
    QStringList names;
    for (const QString &name : ADBNames) {
        TpFIBDatabase db;
        OpenDatabase(db, name);
        const int forced = db.QueryValue(QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")).toInt();
        db.Close();
        if (forced != wanted)
            throw std::runtime_error(std::string("forced writes are ") + (forced ? "on" : "off") + " on "
                                     + name.toStdString() + ", in a run " + (wanted ? "with" : "without") + " them");
        names << name.section(u'/', -1);
    }
    std::printf("forced writes %s: %s\n", wanted ? "on" : "off", names.join(QStringLiteral(", ")).toUtf8().constData());
}

// Forced writes of each database set as the run asks (gfix -write sync, or async without
// them); CheckForcedWrites then reads them back once the bench's databases are all made.
inline void SetForcedWrites(const QStringList &ADBNames)
{
    for (const QString &name : ADBNames)
        if (QProcess::execute(
                QStringLiteral("gfix"),
                {QStringLiteral("-write"), WithoutForcedWrites() ? QStringLiteral("async") : QStringLiteral("sync"),
                 QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"), FbPassword(), name})
            != 0)
            throw std::runtime_error("gfix could not set the forced writes of " + name.toStdString());
}

// Throws, with the status's text, when AStatus holds an error.
inline void Check(Firebird::IStatus *AStatus, const char *AWhat)
{
    if (AStatus->getState() & Firebird::IStatus::STATE_ERRORS) {
        char text[512];
        Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, AStatus);
        throw std::runtime_error(std::string(AWhat) + ": " + text);
    }
}

// A bare attachment through the server to ADBName ("server:path"), as the program's connections
// are made.
struct TRawAttachment
{
    Firebird::IMaster *Master = Firebird::fb_get_master_interface();
    Firebird::IStatus *St = Master->getStatus();
    Firebird::CheckStatusWrapper Status{St};
    Firebird::IProvider *Prov = Master->getDispatcher();
    Firebird::IAttachment *Att = nullptr;

    explicit TRawAttachment(const QString &ADBName)
    {
        const QByteArray name = ADBName.toLocal8Bit();
        Firebird::IXpbBuilder *dpb = Master->getUtilInterface()->getXpbBuilder(&Status, Firebird::IXpbBuilder::DPB,
                                                                               nullptr, 0);
        dpb->insertString(&Status, isc_dpb_lc_ctype, "ISO8859_1");
        dpb->insertString(&Status, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&Status, isc_dpb_password, FbPassword().toUtf8().constData());
        Att = Prov->attachDatabase(&Status, name.constData(), dpb->getBufferLength(&Status), dpb->getBuffer(&Status));
        dpb->dispose();
        Check(St, "attach");
    }
    ~TRawAttachment()
    {
        if (Att)
            Att->detach(&Status);
        Prov->release();
        St->dispose();
    }
    TRawAttachment(const TRawAttachment &) = delete;
    TRawAttachment &operator=(const TRawAttachment &) = delete;

    // Read committed, waiting, as the program's write transactions.
    Firebird::ITransaction *Start()
    {
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_wait, isc_tpb_rec_version,
                                     isc_tpb_read_committed};
        Firebird::ITransaction *tr = Att->startTransaction(&Status, sizeof tpb, tpb);
        Check(St, "start");
        return tr;
    }
};

// One statement prepared on an attachment, with its input message: integers (as the column's
// SMALLINT, INTEGER, BIGINT or DOUBLE) and VARCHAR texts bound by position. The message's layout
// is public for a bench that fills it itself. The attachment outlives the statement.
class TRawStatement
{
public:
    TRawStatement(TRawAttachment &AAtt, Firebird::ITransaction *ATr, const char *ASQL) : fStatus(AAtt.Status)
    {
        Stmt = AAtt.Att->prepare(&fStatus, ATr, 0, ASQL, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        Check(&fStatus, "prepare");
        In = Stmt->getInputMetadata(&fStatus);
        Buffer.resize(In->getMessageLength(&fStatus));
        for (unsigned i = 0, n = In->getCount(&fStatus); i < n; ++i) {
            Offsets.push_back(In->getOffset(&fStatus, i));
            Nulls.push_back(In->getNullOffset(&fStatus, i));
            Types.push_back(In->getType(&fStatus, i) & ~1u);
            Lengths.push_back(In->getLength(&fStatus, i));
        }
    }
    ~TRawStatement()
    {
        In->release();
        Stmt->free(&fStatus);
    }
    TRawStatement(const TRawStatement &) = delete;
    TRawStatement &operator=(const TRawStatement &) = delete;

    // Every parameter null, as the import leaves the columns that did not arrive.
    void Clear()
    {
        for (unsigned offset : Nulls)
            *reinterpret_cast<short *>(Buffer.data() + offset) = -1;
    }
    void Int(std::size_t AParam, qint64 AValue)
    {
        unsigned char *at = Buffer.data() + Offsets[AParam];
        switch (Types[AParam]) {
        case SQL_SHORT: {
            const auto v = static_cast<qint16>(AValue);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case SQL_LONG: {
            const auto v = static_cast<qint32>(AValue);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case SQL_DOUBLE: {
            const auto v = static_cast<double>(AValue);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        default: std::memcpy(at, &AValue, sizeof AValue);
        }
        *reinterpret_cast<short *>(Buffer.data() + Nulls[AParam]) = 0;
    }
    void Text(std::size_t AParam, const QByteArray &AValue)
    {
        unsigned char *at = Buffer.data() + Offsets[AParam];
        const quint16 len = static_cast<quint16>(qMin<qsizetype>(AValue.size(), qsizetype(Lengths[AParam])));
        std::memcpy(at, &len, sizeof len);
        std::memcpy(at + 2, AValue.constData(), len);
        *reinterpret_cast<short *>(Buffer.data() + Nulls[AParam]) = 0;
    }
    void Execute(Firebird::ITransaction *ATr)
    {
        Stmt->execute(&fStatus, ATr, In, Buffer.data(), nullptr, nullptr);
        Check(&fStatus, "execute");
    }

    Firebird::IStatement *Stmt = nullptr;
    Firebird::IMessageMetadata *In = nullptr;
    std::vector<unsigned char> Buffer;
    std::vector<unsigned> Offsets, Nulls, Types, Lengths;

private:
    Firebird::CheckStatusWrapper &fStatus;
};

// The raw write loop: an attachment to ADBName with ASQL prepared once, then per key one
// transaction in which AWrite fills and runs the statements, and a commit.
class TRawWriter
{
public:
    using TStatements = std::vector<std::unique_ptr<TRawStatement>>;
    using TWrite = std::function<void(int AKey, Firebird::ITransaction *ATr, TStatements &AStatements)>;

    TRawWriter(const QString &ADBName, const std::vector<const char *> &ASQL, TWrite AWrite)
        : fRaw(ADBName), fWrite(std::move(AWrite))
    {
        Firebird::ITransaction *tr = fRaw.Start();
        for (const char *sql : ASQL)
            fStatements.push_back(std::make_unique<TRawStatement>(fRaw, tr, sql));
        tr->commit(&fRaw.Status);
        Check(fRaw.St, "commit");
    }

    // Keys [AFrom, ATo), one transaction each; the seconds taken.
    double Write(int AFrom, int ATo)
    {
        QElapsedTimer timer;
        timer.start();
        for (int key = AFrom; key < ATo; ++key) {
            Firebird::ITransaction *tr = fRaw.Start();
            fWrite(key, tr, fStatements);
            tr->commit(&fRaw.Status);
            Check(fRaw.St, "commit");
        }
        return Seconds(timer);
    }

private:
    TRawAttachment fRaw;
    TWrite fWrite;
    // After the attachment, so they are freed before it detaches.
    TStatements fStatements;
};

} // namespace tlbench
