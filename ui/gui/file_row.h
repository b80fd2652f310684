#pragma once
// One row of the vault file view: a check box carrying the row's vault path and tick state,
// the file's name, its size text and its modification date.

#include <QFrame>
#include <QString>
#include <functional>

class QCheckBox;
class QLabel;

namespace dolbrix {

class FileRow : public QFrame {
  public:
    FileRow(const QString& file_path, const QString& name, const QString& size_text,
            const QString& modified, QWidget* parent = nullptr);

    // The row's vault path, as the list holds it.
    const QString& file_path() const { return file_path_; }
    bool is_ticked() const;
    void set_ticked(bool ticked);

    QCheckBox* check_box = nullptr;
    QLabel* name_label = nullptr;
    QLabel* size_label = nullptr;
    QLabel* modified_label = nullptr;

    // Runs on every write to the tick state, by a click or by select all / deselect all.
    std::function<void()> on_tick_written;

  private:
    void _tick_written();

    QString file_path_;
};

}  // namespace dolbrix
