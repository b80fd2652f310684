// The "Alla filer" choice of the program's file choosers, run through a real Qt file dialog over
// a folder: every file must be listed, also those whose names have no dot.
#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <fstream>

#include "support/event_loop.h"
#include "support/fake_screen_controller.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "ui/async_ops/async_operations.h"
#include "ui/dialogs.h"
#include "ui/gui/login_screen.h"

namespace dolbrix {
namespace {

using testing::ScopedScriptedDialogs;
using testing::TempDir;

// The names that a non-native file dialog lists in `folder` with `filters`, the entry named
// `chosen` selected.
QSet<QString> listed_names(const std::filesystem::path& folder, const QList<FileFilter>& filters,
                           const QString& chosen, int expected) {
    QFileDialog dialog(nullptr, QStringLiteral("test"), QString::fromStdString(folder.string()),
                       filter_string(filters));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    for (const FileFilter& f : filters) {
        if (f.name == chosen) {
            dialog.selectNameFilter(QStringLiteral("%1 (%2)").arg(f.name, f.pattern));
        }
    }
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    EXPECT_NE(view, nullptr);
    if (view == nullptr) {
        return {};
    }
    QSet<QString> names;
    // The folder is read on a thread of the dialog's model: wait until all have arrived.
    testing::spin_until([&] {
        names.clear();
        const QAbstractItemModel* model = view->model();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < model->rowCount(root); ++row) {
            names.insert(model->index(row, 0, root).data().toString());
        }
        return names.size() >= expected;
    });
    return names;
}

class AllFilesFilter : public ::testing::Test {
  protected:
    AllFilesFilter() {
        for (const char* name : {"README", "LICENS", "rapport.txt", "arkiv.vault"}) {
            std::ofstream(dir / name) << "x";
        }
    }
    const QSet<QString> every_file{"README", "LICENS", "rapport.txt", "arkiv.vault"};
    TempDir dir;
    ScopedScriptedDialogs dialogs;
};

TEST_F(AllFilesFilter, TheChooserOfFilesToAddListsFilesWithoutADot) {
    QWidget window;
    AsyncOperations ops(&window);
    ops.show_multiple_files_dialog(QStringLiteral("Välj filer att lägga till"));
    const auto calls = dialogs->calls_of(QStringLiteral("open_files"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(listed_names(dir.path(), calls[0].filters, QStringLiteral("Alla filer"), 4),
              every_file);
}

TEST_F(AllFilesFilter, TheVaultChoosersListEveryFileUnderAllFiles) {
    testing::FakeScreenController app;
    LoginScreen screen(nullptr, app);
    QTest::mouseClick(screen.open_vault_button, Qt::LeftButton);
    QTest::mouseClick(screen.create_vault_button, Qt::LeftButton);
    ASSERT_EQ(dialogs->calls.size(), 2);
    for (const auto& call : dialogs->calls) {
        EXPECT_EQ(listed_names(dir.path(), call.filters, QStringLiteral("Alla filer"), 4),
                  every_file)
            << call.title.toStdString();
        // The vault files' own entry still shows only vaults.
        EXPECT_EQ(listed_names(dir.path(), call.filters, QStringLiteral("Valvfiler"), 1),
                  QSet<QString>{"arkiv.vault"})
            << call.title.toStdString();
    }
}

}  // namespace
}  // namespace dolbrix
