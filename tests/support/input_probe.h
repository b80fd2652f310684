#pragma once
// Whether a window takes the user's input right now: a click on a button and a key typed into
// a field placed in it for the probe, both sent the way the window system delivers them.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace dolbrix::testing {

inline bool takes_input(QWidget* window) {
    QPushButton button(QStringLiteral("probe"), window);
    QLineEdit field(window);
    button.move(0, 0);
    field.move(0, 40);
    button.show();
    field.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::keyClick(&field, Qt::Key_A);
    return clicks == 1 && field.text() == QStringLiteral("a");
}

}  // namespace dolbrix::testing
