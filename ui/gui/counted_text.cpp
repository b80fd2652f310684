/*
 * Picks the singular or plural wording by the number and fills it in.
 */
#include "ui/gui/counted_text.h"

namespace dolbrix::counted {

// Exactly 1 takes `one`; 0 and negative numbers take `many`.
QString text(long long n, const QString& one, const QString& many) {
    return (n == 1 ? one : many).arg(n);
}

QString idle_lock(int minutes) {
    return text(minutes, QStringLiteral("Låst efter %1 minuts inaktivitet"),
                QStringLiteral("Låst efter %1 minuters inaktivitet"));
}

// The singular sentence has no %1, so it returns before arg() is reached.
QString secure_delete_question(std::size_t files) {
    if (files == 1) {
        return QStringLiteral("Vill du säkerhetsradera originalfilen från systemet?");
    }
    return QStringLiteral("Vill du säkerhetsradera de %1 originalfilerna från systemet?")
        .arg(files);
}

}  // namespace dolbrix::counted
