/*
 * Stands in for the real dialogs: a call first appends its kind and texts to `calls` and then
 * takes its answer from the queue of its own kind, so nothing waits for a user. The parent widgets
 * are ignored. The queues are independent of each other, so order matters only among answers of
 * the same kind. The guard at the end puts such an object in place through Dialogs::install and
 * takes it out again.
 */
#include "support/scripted_dialogs.h"

namespace dolbrix::testing {
namespace {

// Answers leave from the front: a queue holding true and false gives true, then false, then the
// fallback. The queue comes by reference because a used answer must be gone before the next call.
template <class T>
T take(std::deque<T>& queue, T fallback) {
    if (queue.empty()) {
        return fallback;
    }
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

}  // namespace

QString ScriptedDialogs::open_file(QWidget*, const QString& title,
                                   const QList<FileFilter>& filters) {
    calls.append({"open_file", title, {}, false, filters, {}});
    return take(open_file_answers, QString());
}

QStringList ScriptedDialogs::open_files(QWidget*, const QString& title,
                                        const QList<FileFilter>& filters) {
    calls.append({"open_files", title, {}, false, filters, {}});
    return take(open_files_answers, QStringList());
}

QString ScriptedDialogs::save_file(QWidget*, const QString& title, const QList<FileFilter>& filters,
                                   const QString& default_extension) {
    calls.append({"save_file", title, {}, false, filters, default_extension});
    return take(save_file_answers, QString());
}

QString ScriptedDialogs::choose_folder(QWidget*, const QString& title) {
    calls.append({"choose_folder", title, {}, false, {}, {}});
    return take(folder_answers, QString());
}

void ScriptedDialogs::information(QWidget*, const QString& title, const QString& text) {
    calls.append({"information", title, text, false, {}, {}});
}

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text) {
    calls.append({"warning", title, text, false, {}, {}});
}

void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text) {
    calls.append({"error", title, text, false, {}, {}});
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text,
                                 bool warning_icon) {
    calls.append({"ask_yes_no", title, text, warning_icon, {}, {}});
    return take(yes_no_answers, false);
}

OverwriteAnswer ScriptedDialogs::ask_overwrite(QWidget*, const QString& title,
                                               const QString& text) {
    calls.append({"ask_overwrite", title, text, false, {}, {}});
    return take(overwrite_answers, OverwriteAnswer::cancel);
}

Dialogs::Answer ScriptedDialogs::ask_yes_no_cancel(QWidget*, const QString& title,
                                                   const QString& text) {
    calls.append({"ask_yes_no_cancel", title, text, false, {}, {}});
    return take(yes_no_cancel_answers, Answer::Cancel);
}

int ScriptedDialogs::ask_choice(QWidget*, const QString& title, const QString& text,
                                const QStringList& buttons, int default_index) {
    // This call has no icon parameter, so the flag is recorded as true. The labels and the default
    // go to choice_calls, as DialogCall has no fields for them.
    calls.append({"ask_choice", title, text, true, {}, {}});
    choice_calls.append({buttons, default_index});
    return take(choice_answers, default_index);
}

AddClashAnswer ScriptedDialogs::ask_add_clash(QWidget*, const QString& title, const QString& text) {
    calls.append({"ask_add_clash", title, text, false, {}, {}});
    return take(add_clash_answers, AddClashAnswer::cancel);
}

QList<DialogCall> ScriptedDialogs::calls_of(const QString& kind) const {
    QList<DialogCall> out;
    for (const DialogCall& c : calls) {
        if (c.kind == kind) {
            // Copies, so the result does not change when later calls are recorded.
            out.append(c);
        }
    }
    return out;
}

ScopedScriptedDialogs::ScopedScriptedDialogs() {
    auto owned = std::make_unique<ScriptedDialogs>();
    // Taken before the move, which hands the object over; the guard itself owns nothing and keeps
    // only this pointer for access.
    dialogs_ = owned.get();
    Dialogs::install(std::move(owned));
}

ScopedScriptedDialogs::~ScopedScriptedDialogs() {
    // `dialogs_` must not be used after this, as its object is given up here.
    Dialogs::install(nullptr);
}

}  // namespace dolbrix::testing
