#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

// The executable itself starts on the offscreen platform and ends on its own, with success.
TEST(Startup, ProgramStartsAndExitsCleanly)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TROVELINK_EXECUTABLE), {});
    program.closeWriteChannel();
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}
