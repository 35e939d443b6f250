// main() for the application's GoogleTest programs: one QApplication for the
// whole run (offscreen unless the environment says otherwise), and a helper
// that runs what deleteLater() scheduled.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vxtest {

// Deletes the objects whose deleteLater() ran, like the event loop would.
inline void drainDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace vxtest

#define VX_QT_TEST_MAIN()                                                                                          \
    int main(int argc, char **argv)                                                                               \
    {                                                                                                             \
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)                                                            \
            setenv("QT_QPA_PLATFORM", "offscreen", 1);                                                            \
        QApplication app(argc, argv);                                                                             \
        ::testing::InitGoogleTest(&argc, argv);                                                                   \
        return RUN_ALL_TESTS();                                                                                   \
    }
