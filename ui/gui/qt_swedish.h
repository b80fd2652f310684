#pragma once
// Swedish for Qt's own texts that Qt's Swedish catalogue lacks or words otherwise than the
// program does: the widget file dialog ("Computer", "New Folder", the type names "Folder" and
// "File", "Look in:"), the standard buttons of message boxes and button boxes ("Yes", "No",
// "Cancel"), and the context menus of text views and spin boxes. Installed after Qt's
// catalogue, so that it is asked first; a text it does not hold goes on to Qt's.

#include <QTranslator>

namespace dolbrix {

class QtSwedish : public QTranslator {
  public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source_text,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

}  // namespace dolbrix
