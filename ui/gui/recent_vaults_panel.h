#pragma once
// The login screen's list of recent vaults (recent_vaults.h): one click on a vault goes on to
// its password, as choosing it with "Öppna befintligt valv" does. A vault whose file is gone is
// shown greyed and cannot be opened from here; "✕" takes a vault off the list, "Glöm listan"
// empties it. The rows scroll inside the panel, so a long list never pushes anything else away.

#include <QFrame>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace dolbrix {

class RecentVaultsPanel : public QFrame {
  public:
    using Open = std::function<void(const QString& vault_path)>;

    RecentVaultsPanel(QWidget* parent, Open on_open);

    // Reads the list again; the panel hides itself while it is empty.
    void reload();

    struct Row {
        QString path;
        bool missing = false;
        QPushButton* open_button = nullptr;
        QToolButton* remove_button = nullptr;
    };
    const std::vector<Row>& rows() const { return rows_; }

    QLabel* title_label = nullptr;
    QPushButton* forget_all_button = nullptr;
    QScrollArea* scroll_area = nullptr;

  private:
    void _add_row(const QString& path);

    Open on_open_;
    QWidget* rows_widget_ = nullptr;
    QVBoxLayout* rows_box_ = nullptr;
    std::vector<Row> rows_;
};

}  // namespace dolbrix
