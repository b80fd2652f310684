#pragma once
// The program's texts about a number of things, right for one as for many: Swedish says
// "1 minuts inaktivitet" but "10 minuters inaktivitet". (The "fil(er)" texts of the status lines
// stay as they are: the bracket is the program's way of being right for every number.)

#include <QString>
#include <cstddef>

namespace dolbrix::counted {

// `one` or `many` as n asks, each with %1 for n.
QString text(long long n, const QString& one, const QString& many);

// The login screen after a lock for lack of input: "Låst efter 10 minuters inaktivitet".
QString idle_lock(int minutes);
// The offer to delete the originals after an add: "Vill du säkerhetsradera de 5 originalfilerna
// från systemet?".
QString secure_delete_question(std::size_t files);

}  // namespace dolbrix::counted
