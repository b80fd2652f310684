// Entry point of the interface tests: a real QApplication on the offscreen platform, so the
// widgets, dialogs and the event loop behave as they do on a desktop without needing a display.
// The setting store lives in a folder of the run's own: no test reads or changes the user's
// settings (the lock minutes, the recent vaults).
#include <gtest/gtest.h>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const QTemporaryDir settings_folder;
    if (!settings_folder.isValid()) {
        return 2;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_folder.path());
    return RUN_ALL_TESTS();
}
