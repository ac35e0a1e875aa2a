// Test entry point: the application object the layer under test runs on, so that code
// that needs an event loop, fonts or a paint device can run. The engine's lowest layers
// (os, spool, net) get a QCoreApplication and never see Qt Gui; the page output, print and
// server layers a QGuiApplication, as the service has; the window's layers a QApplication.
#if defined(LPD_TEST_CORE_APPLICATION)
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#elif defined(LPD_TEST_GUI_APPLICATION)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
