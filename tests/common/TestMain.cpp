#include <QCoreApplication>

#include <gtest/gtest.h>

// Core tests run inside a QCoreApplication so that timers, events and QObject parents work.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
